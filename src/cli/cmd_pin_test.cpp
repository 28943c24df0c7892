// pin-test: the CHECKIO page's pin tests on the maker's HID programmer. One
// socket pin (high-voltage model) or ISP line (ISP model) is driven and its
// state printed, or the socket is swept pin by pin.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "core/context.h"
#include "core/pin_test.h"

namespace quorvel::cli {
namespace {

// The connector's names of the ISP lines 1..6.
const char* const kIspLineNames[kIspLines] = {"XTAL", "RESET", "MOSI", "MISO", "SCK", "VTG"};

const char* State(bool active) { return active ? "active" : "inactive"; }

// Accepts only 1 to 3 decimal digits, so signs, spaces and long inputs are refused before atoi
// sees them; the range is inclusive at both ends. For example, "007" gives 7, and "1000" fails on
// length.
bool ParseNumber(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return out >= low && out <= high;
}

// Only Done and Cancelled have their own exit codes; every other outcome ends as kExitFailed.
int ExitFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return kExitDone;
    case Outcome::Cancelled: return kExitCancelled;
    default: return kExitFailed;
  }
}

int NoProgrammer() {
  std::fprintf(stderr, "quorvel-cli pin-test: no HID programmer answered\n");
  return kExitFailed;
}

// Prints each pin as its answer arrives and flushes, so a slow sweep shows progress line by line.
// The totals are printed only when the sweep finishes as Done, and a Failed sweep is reported as
// no programmer.
int Sweep(ProgrammingContext& ctx) {
  int answered = 0, active = 0;
  const Outcome outcome = SocketSweep(ctx, [&](const SweepStep& step) {
    // Other phases and pins above kSocketReplyPins are neither counted nor printed.
    if (step.phase != SweepStep::kAnswered || step.pin > kSocketReplyPins) return;
    ++answered;
    active += step.active ? 1 : 0;
    std::printf("socket pin %2d: %s\n", step.pin, State(step.active));
    std::fflush(stdout);
  });
  if (outcome == Outcome::Failed) return NoProgrammer();
  // For example, 40 answered pins with 3 active prints "40 pins: 3 active, 37 inactive".
  if (outcome == Outcome::Done) std::printf("%d pins: %d active, %d inactive\n", answered, active, answered - active);
  return ExitFor(outcome);
}

}  // namespace

// Accepts exactly three forms: "--sweep" alone, or "--socket N" or "--isp N" as two words. In each
// form IsCommandOption must take the first word as an option. The number is checked before any
// hardware is opened.
int RunPinTest(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("pin-test");
  const bool option = IsCommandOption(session, args, 0);
  const bool sweep = option && args.size() == 1 && args[0] == "--sweep";
  const bool socket = option && args.size() == 2 && args[0] == "--socket";
  const bool isp = option && args.size() == 2 && args[0] == "--isp";
  int number = 0;
  if (!sweep && !socket && !isp) return UsageError(self, "needs --socket N, --isp N or --sweep");
  // The socket's upper bound is kSweepSteps, and 0 passes because it releases whatever pin is
  // being driven.
  if (socket && !ParseNumber(args[1], 0, kSweepSteps, number))
    return UsageError(self, "a socket pin is 1 to 45 (0 releases the pin driven)");
  if (isp && !ParseNumber(args[1], 0, kIspLines, number))
    return UsageError(self, "an ISP line is 1 to 6 (0 releases the line driven)");

  // A status of zero or more means the command ends here with that status; a negative one means
  // the hardware is open.
  if (const int status = session.OpenHardware(self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  const GlobalOptions& o = session.Options();
  // Only the high-voltage model has the socket.
  ctx.IsHvModel = (o.hv || (o.simulate && *o.simulate == "hv")) ? 1 : 0;
  // The model flag has already been set, so the sweep and PinBusOffered both see the model chosen
  // by --hv or a simulated "hv".
  if (sweep) return Sweep(ctx);

  const PinBus bus = socket ? PinBus::Socket : PinBus::Isp;
  if (!PinBusOffered(ctx, bus))
    return UsageError(self, socket ? "only the high-voltage programmer has the socket (--hv)"
                                   : "the high-voltage programmer has no ISP connector; use --socket");
  PinResult result;
  const Outcome outcome = PinTest(ctx, bus, static_cast<uint8_t>(number), result);
  // With no reply found there is nothing to print; a Failed outcome is shown as no programmer, and
  // any other outcome maps to its exit code.
  if (!result.found) return outcome == Outcome::Failed ? NoProgrammer() : ExitFor(outcome);
  if (number == 0) std::printf("%s released\n", socket ? "socket pin" : "ISP line");
  else if (socket) std::printf("socket pin %d: %s\n", number, State(result.active));
  else std::printf("ISP line %d (%s): %s\n", number, kIspLineNames[number - 1], State(result.active));
  return kExitDone;
}

}  // namespace quorvel::cli
