#include "core/pin_test.h"

#include "core/context.h"
#include "core/hid_link.h"

namespace quorvel {

bool PinBusOffered(const ProgrammingContext& ctx, PinBus bus) {
  return (ctx.IsHvModel == 1) == (bus == PinBus::Socket);
}

Outcome PinTest(ProgrammingContext& ctx, PinBus bus, uint8_t number, PinResult& result) {
  result = {};
  return OperationFrame::Run(
      ctx,
      [&] {
        if (!PinBusOffered(ctx, bus) || !ctx.Hid || !ctx.Hid->FindProgrammer()) return false;
        bool active = false;
        result.found =
            bus == PinBus::Socket ? ctx.Hid->SocketPinTest(number, active) : ctx.Hid->IspLineTest(number, active);
        result.active = active;
        ctx.Hid->Close();
        return result.found;
      },
      OperationFrame::kAnyChip);
}

Outcome SocketSweep(ProgrammingContext& ctx, const std::function<void(const SweepStep&)>& onStep) {
  return OperationFrame::Run(
      ctx,
      [&] {
        if (!ctx.Hid || !ctx.Hid->FindProgrammer()) return false;
        HidLink& hid = *ctx.Hid;
        for (int pin = 1; pin <= kSweepSteps; ++pin) {
          onStep({pin, SweepStep::kDriving, false});
          ctx.Time().DelayMs(kSweepStepMs);  // cut short by a stop request
          if (CancelPoint(ctx)) {
            bool ignored = false;
            hid.SocketPinTest(0, ignored);
            onStep({pin, SweepStep::kReleased, false});
            break;
          }
          bool active = false;
          hid.SocketPinTest(static_cast<uint8_t>(pin), active);
          onStep({pin, SweepStep::kAnswered, active});
        }
        hid.Close();
        return true;
      },
      OperationFrame::kAnyChip);
}

}  // namespace quorvel
