// The programmer's utility commands and its boot loader over CUsbhid.
#pragma once

#include <memory>

#include "core/hw/hid_backend.h"
#include "core/programmer_utilities.h"

namespace quorvel::hid {

std::unique_ptr<ProgrammerUtilities> MakeProgrammerUtilities(HidBackend& backend);
// Null when there is no HID access.
inline std::unique_ptr<ProgrammerUtilities> MakeProgrammerUtilities(HidBackend* backend) {
  return backend ? MakeProgrammerUtilities(*backend) : nullptr;
}

}  // namespace quorvel::hid
