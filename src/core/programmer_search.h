// What "Programmer can not be found." says beyond its first line: where the
// search looked (the HID programmer, USBasp devices, the cable and its port,
// or the one programmer --programmer named) and where to read on.
#pragma once

#include <string>

#include "core/context.h"

namespace quorvel {

// The whole message of a connection that found no programmer, in the
// interface language.
std::string ProgrammerNotFoundMessage(const ProgrammingContext& ctx);

}  // namespace quorvel
