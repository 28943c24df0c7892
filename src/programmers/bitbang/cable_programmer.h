// The bit-bang cables behind the one programmer interface.
#pragma once

#include <functional>
#include <memory>

#include "core/context.h"
#include "core/driver_table.h"
#include "quorvel/programmer.h"

namespace quorvel::bitbang {

// A cable answers 1 when its port could be had; it reaches every address and
// takes page masks.
ProgrammerTraits CableTraits(int opened);

// The programmer of the cable `cableKind` over its driver set for `ctx`: it
// opens only while the context's cable configuration names that cable and its
// settings could all be read.
std::unique_ptr<Programmer> MakeCableProgrammer(ProgrammingContext& ctx, CableKind cableKind,
                                                std::function<ProgrammerOps(ProgrammingContext&)> driver);

}  // namespace quorvel::bitbang
