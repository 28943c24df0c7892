// The system's HID devices through hidapi (hidraw flavour).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hw/hid_backend.h"

namespace quorvel::hid {

// Null when hidapi cannot be initialised. Any number of backends may live at
// once, in any threads; hidapi is initialised with the first and released
// with the last.
std::unique_ptr<HidBackend> MakeHidapiBackend();

}  // namespace quorvel::hid
