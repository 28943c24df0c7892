// The system's HID devices through hidapi (hidraw flavour).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hw/hid_backend.h"

namespace quorvel::hid {

// Null when hidapi cannot be initialised.
std::unique_ptr<HidBackend> MakeHidapiBackend();

}  // namespace quorvel::hid
