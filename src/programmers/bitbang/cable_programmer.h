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

// The programmer of the cable `cableKind` (4 parallel, 5 serial) over its
// driver set for `ctx`: it opens only while the context's options name that
// cable, with the CONFIG page's settings taken in first.
std::unique_ptr<Programmer> MakeCableProgrammer(ProgrammingContext& ctx, int cableKind,
                                                std::function<ProgrammerOps(ProgrammingContext&)> driver);

}  // namespace quorvel::bitbang
