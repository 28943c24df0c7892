#include "core/operation.h"

#include "core/context.h"
#include "core/engine.h"
#include "core/texts.h"

namespace quorvel {

Outcome OperationFrame::Run(ProgrammingContext& ctx, const std::function<bool()>& body, ChipNeed need) {
  if (ctx.running_.exchange(true)) return Outcome::Busy;
  ctx.connected_ = false;
  ctx.cancelled_ = false;
  ctx.LastSignature.reset();
  struct Release {
    ProgrammingContext& ctx;
    // A stop that arrives as the operation ends must not reach the next one.
    ~Release() {
      ctx.running_.store(false);
      ctx.stop_.store(false);
    }
  } release{ctx};

  if (need == kNeedsChip && !(ctx.ChipSelected && ctx.CurrentChip)) {
    ShowError(ctx.Port(), ctx.T(txt::kNoChipSelected));
    return Outcome::NoChip;
  }
  const bool ok = body();
  if (ctx.connected_) EndOperation(ctx);
  if (ctx.cancelled_) {
    ctx.Port().SetStatus(1, ctx.T(txt::kReady));
    ctx.Port().ProgressVisible(false);
    ctx.Port().MessageBox(txt::kCaptionInfo.en, ctx.T(txt::kOperationCancelled), BoxIcon::Information);
    ctx.Port().SetProgramPageEnabled(true);
    return Outcome::Cancelled;
  }
  return ok ? Outcome::Done : Outcome::Failed;
}

bool CancelPoint(ProgrammingContext& ctx) {
  if (ctx.cancelled_) return true;
  if (!ctx.StopRequested()) return false;
  ctx.cancelled_ = true;
  ctx.Port().SetStatus(1, ctx.T(txt::kReady));
  if (ctx.connected_) EndOperation(ctx);
  return true;
}

}  // namespace quorvel
