#include "core/firmware_update.h"

#include <algorithm>
#include <cstdio>

#include "core/engine.h"
#include "core/operation.h"
#include "core/programmer_texts.h"

namespace quorvel {
namespace {

constexpr uint32_t kBlock = 128;
constexpr float kRestartSettleMs = 40;
// How often the system is asked for the boot loader while waiting.
constexpr float kLookEveryMs = 50;

void Error(ProgrammingContext& ctx, const Text& text) { ReportError(ctx, text); }

void ResetGauge(ProgrammingContext& ctx) {
  ctx.Port().ProgressPosition(0);
  ctx.Port().ProgressVisible(false);
}

// Looks for the boot loader until it answers, the wait runs out or a stop is asked for.
FirmwareUpdateResult WaitForBootLoader(ProgrammingContext& ctx, ProgrammerUtilities* u, uint64_t startNs) {
  Clock& clock = ctx.Time();
  const uint64_t limitNs = uint64_t{kBootLoaderWaitMs} * 1000000;
  for (;;) {
    if (u && u->FindBootLoader()) return FirmwareUpdateResult::Done;
    ctx.Port().Pump();
    if (CancelPoint(ctx)) return FirmwareUpdateResult::Cancelled;
    if (clock.NowNs() - startNs >= limitNs) {
      Error(ctx, txt::kNoBootLoader);
      return FirmwareUpdateResult::NoBootLoader;
    }
    clock.DelayMs(kLookEveryMs);
  }
}

}  // namespace

int64_t UsableFirmwareSize(uint32_t flashSize) {
  return static_cast<int64_t>(flashSize) - (flashSize > 8192 ? 4096 : 2048);
}

FirmwareUpdateResult UpdateFirmware(ProgrammingContext& ctx, ProgrammerUtilities* u, std::span<const uint8_t> image,
                                    size_t length) {
  Clock& clock = ctx.Time();
  const uint64_t startNs = clock.NowNs();
  if (u && u->FindProgrammer()) {
    u->RestartIntoBootLoader();
    u->Close();
    clock.DelayMs(kRestartSettleMs);
  }
  if (const auto waited = WaitForBootLoader(ctx, u, startNs); waited != FirmwareUpdateResult::Done) return waited;

  OperatorPort& port = ctx.Port();
  port.ProgressVisible(true);
  port.ProgressMax(static_cast<int>(length));
  port.ProgressPosition(0);
  BootLoaderInfo info;
  if (!u->ReadBootInfo(info) || info.pageSize == -1) {
    u->Close();
    ResetGauge(ctx);
    Error(ctx, txt::kReadPageSizeError);
    return FirmwareUpdateResult::InfoUnreadable;
  }
  if (UsableFirmwareSize(info.flashSize) < static_cast<int64_t>(length)) {
    u->Close();
    ResetGauge(ctx);
    Error(ctx, txt::kFirmwareTooLarge);
    return FirmwareUpdateResult::TooLarge;
  }
  for (size_t a = 0; a < length; a += kBlock) {
    if (a + kBlock > image.size() || !u->WriteBootBlock(static_cast<uint32_t>(a), image.data() + a)) {
      u->Close();
      ResetGauge(ctx);
      char text[96];
      std::snprintf(text, sizeof text, ctx.T(txt::kBootWriteError), static_cast<unsigned>(a));
      ShowError(port, text);
      return FirmwareUpdateResult::BlockWriteFailed;
    }
    port.ProgressPosition(static_cast<int>(std::min(length, a + kBlock)));
    port.Pump();
    if (CancelPoint(ctx)) {
      u->Close();
      ResetGauge(ctx);
      return FirmwareUpdateResult::Cancelled;
    }
  }
  if (info.pageSize > 64 && !u->LeaveBootLoader()) Error(ctx, txt::kLeaveBootError);
  u->Close();
  port.Beep();
  ResetGauge(ctx);
  return FirmwareUpdateResult::Done;
}

}  // namespace quorvel
