// Offline image data: the image the maker's programmers keep for programming
// chips on their own (a header with the programming options, then the Flash
// and EEPROM data). Write Image, Erase Image and Read Image, over the HID
// programmer's own store or the paged image store (memory codes 9 and 10, FinishImage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/operation.h"

namespace quorvel {

constexpr size_t kHidImageHeaderSize = 32;
constexpr size_t kDriverImageHeaderSize = 28;
constexpr int32_t kDriverImageCapacity = 65536;

// Fills the header of the HID (32 bytes) or driver-table (28 bytes) format
// in place from the context; clips FlashDataLength and EepromDataLength to
// the chip's sizes, as the download does.
void FillImageHeader(ProgrammingContext& ctx, uint8_t* header, bool hid);

// Appends the data the image carries to `staging` (which holds the header in
// its first `length` bytes) for a store of `capacity` bytes. Returns the
// image's length, or -1 when it would not fit ("too big", nothing shown).
// Flash data above 64 KiB for a 64 KiB store must start with 64 KiB of 0xFF:
// they are then taken from 64 KiB on and FlashDataLength is reduced.
int64_t AppendImageData(ProgrammingContext& ctx, std::vector<uint8_t>& staging, int64_t length, int64_t capacity);

// What ImageModeFor shows: the image controls (the count, its spin edit
// and Read Image) and the captions of the Erase and Start buttons; leaving
// image mode also renames Reload. Empty texts keep the caption as it is.
struct ImageModeView {
  bool imageControlsVisible = false;
  std::string eraseButton, startButton, readImage, reload;
};
ImageModeView ImageModeFor(const ProgrammingContext& ctx, bool checked);

// RunAuto with "Image Data": Write Image.
Result WriteImage(ProgrammingContext& ctx);
// EraseChip with "Image Data": Erase Image.
Result EraseImage(ProgrammingContext& ctx);
// ReadImageClick: the stored image's data into the Flash buffer (Flash data,
// then EEPROM data); FlashDataLength and the files are not changed.
Result ReadImage(ProgrammingContext& ctx);

}  // namespace quorvel
