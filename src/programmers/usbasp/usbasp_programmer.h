// USBasp-compatible devices behind the one programmer interface.
#pragma once

#include <functional>
#include <memory>

#include "core/driver_table.h"
#include "quorvel/programmer.h"

namespace quorvel::usbasp {

// The maker's USB firmware (kinds 1 and 3) keeps offline images but moves
// only 16 address bits and takes page masks; the genuine firmware (kind 2)
// reaches the whole Flash and keeps no image.
ProgrammerTraits UsbaspTraits(int kind);

// The programmer over a USBasp driver set; `install` gives the set anew for
// every search (it may configure the device access first).
std::unique_ptr<Programmer> MakeUsbaspProgrammer(std::function<ProgrammerOps()> install);

}  // namespace quorvel::usbasp
