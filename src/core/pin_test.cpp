/*
 * Each test runs its body inside OperationFrame::Run with kAnyChip, so busy refusal, stop handling
 * and release come from the frame. Each body opens the programmer for pin tests, sends its
 * commands, then closes it with an empty Target.
 */
#include "core/pin_test.h"

#include "core/context.h"
#include "core/engine.h"

namespace quorvel {

bool PinBusOffered(const ProgrammingContext& ctx, PinBus bus) {
  // Only an IsHvModel of exactly 1 offers the socket; any other value offers only the ISP lines.
  return (ctx.IsHvModel == 1) == (bus == PinBus::Socket);
}

Result PinTest(ProgrammingContext& ctx, PinBus bus, uint8_t number, PinResult& result) {
  result = {};
  return OperationFrame::Run(
      ctx,
      [&] {
        // Returning false with no box leaves the frame's result as Failed with code Failed.
        if (!PinBusOffered(ctx, bus)) return false;
        Programmer* p = OpenProgrammer(ctx, Purpose::PinTests);
        if (!p) return false;
        bool active = false;
        result.found =
            (bus == PinBus::Socket ? p->SocketPinTest(number, active) : p->IspLineTest(number, active)) == Status::Ok;
        result.active = active;
        p->Close(Target{});
        return result.found;
      },
      OperationFrame::kAnyChip);
}

Result SocketSweep(ProgrammingContext& ctx, const std::function<void(const SweepStep&)>& onStep) {
  return OperationFrame::Run(
      ctx,
      [&] {
        Programmer* p = OpenProgrammer(ctx, Purpose::PinTests);
        if (!p) return false;
        Programmer& pins = *p;
        for (int pin = 1; pin <= kSweepSteps; ++pin) {
          onStep({pin, SweepStep::kDriving, false});
          ctx.Time().DelayMs(kSweepStepMs);  // cut short by a stop request
          // On a stop, pin 0 releases the driven pin before kReleased is reported, and the loop
          // ends.
          if (CancelPoint(ctx)) {
            bool ignored = false;
            pins.SocketPinTest(0, ignored);
            onStep({pin, SweepStep::kReleased, false});
            break;
          }
          bool active = false;
          // Step 45 has no pin shape, but its number is still sent.
          pins.SocketPinTest(static_cast<uint8_t>(pin), active);
          onStep({pin, SweepStep::kAnswered, active});
        }
        pins.Close(Target{});
        // True even after a stop, since the frame checks cancellation before success and reports
        // Cancelled.
        return true;
      },
      OperationFrame::kAnyChip);
}

}  // namespace quorvel
