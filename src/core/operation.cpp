#include "core/operation.h"

#include "core/context.h"
#include "core/engine.h"
#include "core/texts.h"

namespace quorvel {

Result OperationFrame::Run(ProgrammingContext& ctx, const std::function<bool()>& body, ChipNeed need) {
  // The running operation owns ctx.result_: a refused one reports on its own.
  if (ctx.running_.exchange(true))
    return Result{Outcome::Busy, ErrorCode::Busy, "Busy", "Busy", std::nullopt, {}};
  ctx.connected_ = false;
  ctx.cancelled_ = false;
  ctx.LastSignature.reset();
  ctx.result_ = Result{};
  ctx.recording_ = true;
  struct Release {
    ProgrammingContext& ctx;
    // A stop that arrives as the operation ends must not reach the next one.
    ~Release() {
      ctx.recording_ = false;
      ctx.running_.store(false);
      ctx.stop_.store(false);
    }
  } release{ctx};

  if (need == kNeedsChip && !(ctx.ChipSelected && ctx.CurrentChip)) {
    ctx.NoteError(ErrorCode::NoChip, txt::kNoChipSelected);
    ShowError(ctx.Port(), ctx.T(txt::kNoChipSelected));
    ctx.result_.outcome = Outcome::NoChip;
    return ctx.result_;
  }
  const bool ok = body();
  if (ctx.connected_) EndOperation(ctx);
  if (ctx.cancelled_) {
    ctx.Port().SetStatus(1, ctx.T(txt::kReady));
    ctx.Port().ProgressVisible(false);
    // A stop is the cause, whatever box the interrupted step showed.
    ctx.result_ = Result{};
    ctx.NoteError(ErrorCode::Cancelled, txt::kOperationCancelled);
    ctx.Port().MessageBox(txt::kCaptionInfo.en, ctx.T(txt::kOperationCancelled), BoxIcon::Information);
    ctx.Port().SetProgramPageEnabled(true);
    ctx.result_.outcome = Outcome::Cancelled;
    return ctx.result_;
  }
  if (ok) {
    // A box shown on the way to success (a question answered, a retried
    // step) is not the operation's error.
    ctx.result_ = Result{};
    ctx.result_.outcome = Outcome::Done;
  } else {
    ctx.result_.outcome = Outcome::Failed;
    if (ctx.result_.code == ErrorCode::None) ctx.result_.code = ErrorCode::Failed;
  }
  return ctx.result_;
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
