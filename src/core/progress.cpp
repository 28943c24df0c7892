/*
 * Tracks one progress phase at a time in the context. BeginPhase records the phase, its total and
 * its start time. PhaseStep and EndPhase report against those values, so BeginPhase must run
 * first.
 */
#include "core/progress.h"

#include <algorithm>

namespace quorvel {
namespace {

ProgressEvent Event(ProgrammingContext& ctx, int64_t done) {
  ProgressEvent e;
  e.phase = ctx.Phase;
  e.total = ctx.PhaseTotal;
  // `done` is clamped to 0 through total, so 1200 bytes reported of 1024 shows as 1024.
  e.done = std::clamp<int64_t>(done, 0, std::max<int64_t>(ctx.PhaseTotal, 0));
  const uint64_t now = ctx.Time().NowNs();
  // A clock that has not moved past the start reports 0 seconds rather than a wrapped unsigned
  // difference.
  e.seconds = now > ctx.PhaseStartNs ? static_cast<double>(now - ctx.PhaseStartNs) / 1e9 : 0.0;
  return e;
}

}  // namespace

void BeginPhase(ProgrammingContext& ctx, ProgressPhase phase, int64_t total) {
  ctx.Phase = phase;
  ctx.PhaseTotal = std::max<int64_t>(total, 0);
  ctx.PhaseStartNs = ctx.Time().NowNs();
  OperatorPort& port = ctx.Port();
  // The bar maximum is capped at INT32_MAX because the port takes an int; the event still carries
  // the full 64-bit total.
  port.ProgressMax(static_cast<int>(std::min<int64_t>(ctx.PhaseTotal, INT32_MAX)));
  port.ProgressVisible(true);
  port.PhaseProgress(Event(ctx, 0));  // position 0
}

void PhaseStep(ProgrammingContext& ctx, int64_t done) { ctx.Port().PhaseProgress(Event(ctx, done)); }

void EndPhase(ProgrammingContext& ctx) { PhaseStep(ctx, ctx.PhaseTotal); }

}  // namespace quorvel
