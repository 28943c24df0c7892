#include "ui/fuse_guard.h"

#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "chipdb/fuse_fields.h"
#include "core/auto_sequence.h"
#include "core/fuse_ops.h"
#include "core/operator_port.h"
#include "core/serial_calib.h"

namespace quorvel::ui {
namespace {

constexpr Text kCaptionWarning{"Warning", "警告"};
constexpr Text kLockOutQuestion{"These fuse values lock the chip out of serial programming:\n\n",
                                "这些熔丝值会使芯片无法再用串行方式编程:\n\n"};
constexpr Text kWriteAnyway{"\nWrite them all the same?", "\n仍然写入吗?"};
constexpr Text kLockOutWarning{"Warning: ", "警告: "};
constexpr Text kFuseWriteDeclined{"Fuse Bits not written", "熔丝位未写入"};

// Asks about `hazards` (none: true); in high-voltage mode only warns in the log.
bool Confirmed(ProgrammingContext& ctx, const std::vector<chipdb::FuseHazard>& hazards) {
  if (hazards.empty()) return true;
  if (ctx.Options.highVoltage) {
    for (const chipdb::FuseHazard& h : hazards)
      ctx.Port().InsertLogLine(FormatLogLine(ctx.T(kLockOutWarning) + chipdb::HazardText(h)), LogColour::Red);
    return true;
  }
  std::string text = ctx.T(kLockOutQuestion);
  for (const chipdb::FuseHazard& h : hazards) text += chipdb::HazardText(h) + "\n";
  text += ctx.T(kWriteAnyway);
  // A warning question: No is its default button.
  if (ctx.Port().QuestionBox(ctx.T(kCaptionWarning), text, BoxIcon::Warning)) return true;
  ctx.Port().InsertLogLine(FormatLogLine(ctx.T(kFuseWriteDeclined)), LogColour::Red);
  return false;
}

// The operator said No to a fuse write the guard asked about.
Result Declined() {
  Result r;
  r.code = ErrorCode::Failed;  // no message: the operator declined
  return r;
}

int FuseCount(const ProgrammingContext& ctx) { return ctx.ChipInfo.FuseCount > 3 ? 3 : ctx.ChipInfo.FuseCount; }

}  // namespace

Result GuardedProgramFuse(ProgrammingContext& ctx, const chipdb::FuseDialogModel& model) {
  const int count = FuseCount(ctx);
  if (count > 0) {
    std::array<uint8_t, 3> current{};
    if (Result read = ReadFuses(ctx, current); !read.Ok()) return read;
    if (!Confirmed(ctx, chipdb::LockOutHazards(model, count, current, ctx.FuseWriteValues))) return Declined();
  }
  return ProgramFuses(ctx);
}

Result GuardedAuto(ProgrammingContext& ctx, const chipdb::FuseDialogModel& model, AutoReport* report) {
  // What the run writes must fit the chip: said before anything is sent.
  const AutoBoxes& on = ctx.AutoChecked;
  if (const std::string misfit = CheckProductionFits(ctx, on.ProgFlBox || on.VerifyFlBox || on.ImageBox,
                                                     on.ProgEEBox || on.VerifyEEBox || on.ImageBox);
      !misfit.empty()) {
    ShowError(ctx.Port(), "No chip was programmed: " + misfit);
    Result refused;
    refused.code = ErrorCode::OutOfRange;
    refused.messageEn = refused.messageZh = "No chip was programmed: " + misfit;
    return refused;
  }
  const std::vector<chipdb::FuseHazard> hazards = chipdb::AutoRunHazards(
      model, FuseCount(ctx), ctx.ChipInfo.FuseDefault, ctx.AutoChecked.PreProgramFuseBox ? &ctx.PreFuseValues : nullptr,
      ctx.AutoChecked.ProgramFuseBox ? &ctx.FuseWriteValues : nullptr);
  // A production run asks once: the same chip and values are not asked about again.
  static std::string confirmed;
  std::string key = ctx.CurrentChip ? ctx.CurrentChip->Name : std::string();
  for (const std::array<uint8_t, 3>* values : {&ctx.PreFuseValues, &ctx.FuseWriteValues})
    key += "|" + chipdb::FuseValuesText(*values);
  for (const chipdb::FuseHazard& h : hazards) key += "|" + chipdb::HazardText(h);
  if (!hazards.empty() && key != confirmed) {
    if (!Confirmed(ctx, hazards)) return Declined();
    confirmed = key;
  }
  return RunAuto(ctx, report);
}

}  // namespace quorvel::ui
