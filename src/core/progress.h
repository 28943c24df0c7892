// Progress of the memory transfers as phases (erase, write, verify, read):
// each phase tells the operator port its bytes done, its total and the time
// it has taken, so a front end can show what is happening and how fast.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace quorvel {

// Starts a phase of `total` bytes: the bar's maximum, shown, at position 0.
void BeginPhase(ProgrammingContext& ctx, ProgressPhase phase, int64_t total);
// `done` bytes of the running phase (clamped to its total).
void PhaseStep(ProgrammingContext& ctx, int64_t done);
// The phase's last step: all of its bytes done.
void EndPhase(ProgrammingContext& ctx);

}  // namespace quorvel
