#include "core/auto_sequence.h"

#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "core/image_data.h"
#include "core/production_texts.h"
#include "core/serial_calib.h"

namespace quorvel {

bool BoxOn(const ProgrammingContext& ctx, bool AutoBoxes::*box) { return ctx.AutoChecked.*box && ctx.AutoEnabled.*box; }

namespace {

class AutoRun {
 public:
  AutoRun(ProgrammingContext& ctx, AutoReport& report) : ctx_(ctx), report_(report) {}

  bool Run() {
    ProgrammingContext& ctx = ctx_;
    bool ok = true;
    std::string& text = report_.steps;
    ctx.StartTime = NowSeconds(ctx);

    if (BoxOn(ctx, &AutoBoxes::Reload) && ctx.ReloadFile) {
      if (ctx.FlashReloadPending) {
        ctx.ReloadFile(ctx, false);
        ctx.FlashReloadPending = 0;
      }
      if (ctx.EepromReloadPending) {
        ctx.ReloadFile(ctx, true);
        ctx.EepromReloadPending = 0;
      }
    }
    ApplySerialNumber(ctx);
    if (ctx.Serial.SerialOn()) {
      report_.serialWritten = true;
      report_.serial = ctx.SerialNumber;
    }
    report_.failedStep = auto_step::kCalibration;
    if (!ApplyCalibration(ctx)) return false;
    for (int i = 0; i < 4; ++i) {
      report_.calibWritten[i] = !ctx.Serial.NoCalibration[i] && (ctx.Serial.CalibFlash[i] || ctx.Serial.CalibEeprom[i]);
      report_.calibValues[i] = ctx.Serial.CalibValues[i];
    }

    if (BoxOn(ctx, &AutoBoxes::SignatBox)) {
      report_.failedStep = auto_step::kSignature;
      if (!ConnectProgrammer(ctx)) return false;
      ok = CheckSignature(ctx);
      EndOperation(ctx);
      if (!ok) return false;
    }
    ctx.Port().SetProgramPageEnabled(false);

    const int32_t chipClass = ctx.CurrentChip->ChipClass;
    // Pre-verify: a chip that already holds the image is neither erased nor
    // written (nor blank-checked and verified again). The steps after it go
    // on over its connection.
    bool& flashHeld = flashHeld_;
    bool stillConnected = false;
    if (BoxOn(ctx, &AutoBoxes::ProgFlBox) && PreverifyApplies(ctx)) {
      report_.failedStep = auto_step::kWriteFlash;
      if (!ConnectProgrammer(ctx)) return false;
      const FlashMatch match = FlashHoldsImage(ctx);
      if (match == FlashMatch::Failed) return false;
      stillConnected = true;
      flashHeld = match == FlashMatch::Same;
      if (flashHeld) LogSuccess(ctx, ctx.T(txt::kFlashAlreadyHeld));
    }
    if (BoxOn(ctx, &AutoBoxes::EraseBox) && ok && !flashHeld) {
      report_.failedStep = auto_step::kErase;
      if (chipClass == 1 && ctx.CurrentChip->SubClass == 0) {
        if (!stillConnected && !ConnectProgrammer(ctx)) return false;
        EraseStep(ctx);
        EndOperation(ctx);
        stillConnected = false;
      }
      if (!stillConnected && !ConnectProgrammer(ctx)) return false;
      stillConnected = false;
      ok = EraseStep(ctx);
      // A serial Flash is programmed over the connection of its erase.
      if (chipClass != 8) EndOperation(ctx);
      else stillConnected = true;
      text += ctx.T(txt::kAutoErase);
    }
    if (!stillConnected) {
      if (ok) report_.failedStep = auto_step::kConnect;
      if (!ConnectProgrammer(ctx)) return false;
    }
    if (BoxOn(ctx, &AutoBoxes::PreProgramFuseBox) && ok) {
      report_.failedStep = auto_step::kPrewriteFuses;
      ok = WriteFuses(ctx, ctx.PreFuseValues);
      text += ctx.T(txt::kAutoPreWriteFuse);
      ctx.Time().DelayMs(20);
      EndOperation(ctx);
      // The fuses were written: a failure now is the reconnect's.
      if (ok) report_.failedStep = auto_step::kConnect;
      if (!ConnectProgrammer(ctx)) return false;
    }
    ok = Step(ok, &AutoBoxes::BlankBox, 20, auto_step::kBlankCheck, txt::kAutoBlank, [&] { return BlankCheckStep(ctx); });
    ok = Step(ok, &AutoBoxes::ProgFlBox, 20, auto_step::kWriteFlash, txt::kAutoWriteFlash,
              [&] { return WriteFlashStep(ctx); });
    if (BoxOn(ctx, &AutoBoxes::VerifyFlBox) && ok && !flashHeld) {
      report_.failedStep = auto_step::kVerifyFlash;
      ctx.Time().DelayMs(10);
      if (chipClass == 2 && ctx.CurrentChip->SubClass == 0 && !ConnectProgrammer(ctx)) return false;
      ok = VerifyFlashStep(ctx);
      text += ctx.T(txt::kAutoVerifyFlash);
    }
    ok = Step(ok, &AutoBoxes::ProgEEBox, 10, auto_step::kWriteEeprom, txt::kAutoWriteEeprom,
              [&] { return WriteEepromStep(ctx); });
    ok = Step(ok, &AutoBoxes::VerifyEEBox, 10, auto_step::kVerifyEeprom, txt::kAutoVerifyEeprom,
              [&] { return VerifyEepromStep(ctx); });
    ok = Step(ok, &AutoBoxes::ProgramFuseBox, 10, auto_step::kWriteFuses, txt::kAutoWriteFuse,
              [&] { return WriteFusesIfChanged(ctx, ctx.FuseWriteValues); });
    // The lock byte's replies are not examined; only a transfer that could
    // not be made (its box shown) makes the run fail.
    ok = Step(ok, &AutoBoxes::LockBox, 10, auto_step::kLock, txt::kAutoLockChip,
              [&] { return WriteLock(ctx, ctx.LockWriteValue); });

    EndOperation(ctx);
    ctx.Port().SetStatus(1, ctx.T(txt::kReady));
    ctx.Port().ProgressVisible(false);
    ctx.EndTime = NowSeconds(ctx);
    ShowElapsed(ctx);
    report_.elapsedSeconds = ctx.EndTime - ctx.StartTime;
    // A stop that comes after the last step finds the device programmed:
    // it counts as done, and the stop ends the run before the next one.
    if (!ok && CancelPoint(ctx)) return false;
    if (ok) {
      report_.failedStep.clear();
      std::string line = text;
      RecordSerialAndCalibration(ctx, line);
      line += ctx.T(txt::kAutoSuccess);
      LogSuccess(ctx, std::to_string(ctx.WriteCounter) + ": " + line);
      ++ctx.WriteCounter;
      ctx.Port().Beep();
      report_.ok = true;
    }
    ctx.Port().SetProgramPageEnabled(true);
    return ok;
  }

 private:
  template <typename Procedure>
  bool Step(bool ok, bool AutoBoxes::*box, float waitMs, const char* name, const Text& stepText, Procedure procedure) {
    if (!ok || !BoxOn(ctx_, box)) return ok;
    // The Flash steps of a chip that already holds the image are passed over.
    if (flashHeld_ && (box == &AutoBoxes::BlankBox || box == &AutoBoxes::ProgFlBox)) return ok;
    report_.failedStep = name;
    ctx_.Time().DelayMs(waitMs);
    ok = procedure();
    report_.steps += ctx_.T(stepText);
    return ok;
  }

  ProgrammingContext& ctx_;
  AutoReport& report_;
  bool flashHeld_ = false;
};

}  // namespace

Result RunAuto(ProgrammingContext& ctx, AutoReport* report) {
  AutoReport local;
  AutoReport& r = report ? *report : local;
  r = AutoReport{};
  if (ctx.AutoChecked.ImageBox) {
    const double start = NowSeconds(ctx);
    Result image = WriteImage(ctx);
    r.ok = image.Ok();
    if (!r.ok) r.failedStep = image.step = auto_step::kWriteImage;
    r.elapsedSeconds = NowSeconds(ctx) - start;
    return image;
  }
  Result result = OperationFrame::Run(ctx, [&] { return AutoRun(ctx, r).Run(); });
  if (!result.Ok()) r.ok = false;
  // A run that ended early still tells how long it took.
  if (!r.ok && result.outcome != Outcome::Busy && result.outcome != Outcome::NoChip) {
    r.elapsedSeconds = NowSeconds(ctx) - ctx.StartTime;
    result.step = r.failedStep;
  }
  return result;
}

}  // namespace quorvel
