// Firmware update of the maker's HID programmer through its boot loader: the
// running programmer is asked to restart into the boot loader, the boot
// loader is waited for (10 s), its device information decides how much may
// be written, and the image goes over in 128-byte blocks; the leave report
// starts the new firmware. Runs inside the caller's operation frame; errors
// are shown with the error box, progress on the operator port's gauge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/context.h"
#include "core/programmer_utilities.h"

namespace quorvel {

// The scratch image the firmware file is loaded into (filled with 0xFF first,
// so a last partial block is padded with 0xFF).
constexpr size_t kFirmwareImageSize = 0x1000000;
// How long the boot loader is waited for.
constexpr uint32_t kBootLoaderWaitMs = 10000;

enum class FirmwareUpdateResult {
  Done,              // every block written (a failed leave report has been said)
  NoBootLoader,      // neither the programmer nor its boot loader appeared
  InfoUnreadable,    // "Error during Read Page size"
  TooLarge,          // "Flash Size Over,Can't Update firmware."
  BlockWriteFailed,  // "Error during Write Memory. at: %Xh"
  Cancelled,         // stopped while waiting or between blocks
};

// The bytes the boot loader lets the application have: all but 4 KiB above
// 8 KiB of Flash, all but 2 KiB otherwise.
int64_t UsableFirmwareSize(uint32_t flashSize);

// Uploads the first `length` bytes of `image` (which must hold `length`
// rounded up to 128 bytes). `utilities` may be null (no HID access: the wait
// runs out).
FirmwareUpdateResult UpdateFirmware(ProgrammingContext& ctx, ProgrammerUtilities* utilities,
                                    std::span<const uint8_t> image, size_t length);

}  // namespace quorvel
