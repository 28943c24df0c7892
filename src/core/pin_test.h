// The pin tests of the maker's HID programmer (the CHECKIO page and
// `quorvel-cli pin-test`): drive one pin of the high-voltage model's 40-pin
// socket or one line of the ISP model's connector and read whether it is
// active, or walk the socket pin by pin. Each runs as one operation of the
// context; no chip needs to be selected.
#pragma once

#include <cstdint>
#include <functional>

#include "core/operation.h"

namespace quorvel {

class ProgrammingContext;

enum class PinBus {
  Socket,  // the 40-pin socket of the high-voltage model: pins 1..44 (41..44 inside the outline)
  Isp,     // the ISP connector of the ISP model: lines 1..6 (XTAL, RESET, MOSI, MISO, SCK, VTG)
};

constexpr int kSocketShapes = 44;     // pin shapes of the socket picture
constexpr int kSocketReplyPins = 40;  // the pins whose reply is shown
constexpr int kSweepSteps = 45;       // the sweep's last step only releases pin 44
constexpr int kIspLines = 6;
constexpr float kSweepStepMs = 400;

// The model has the bus: the socket on the high-voltage model (IsHvModel 1),
// the ISP lines on the other.
bool PinBusOffered(const ProgrammingContext& ctx, PinBus bus);

struct PinResult {
  bool found = false;   // the HID programmer was there and the command went out
  bool active = false;  // its reply says the pin is active
};

// One pin command, as a click sends it: `number` drives that pin or line,
// 0 releases the one driven. Finds the HID programmer, sends, reads, closes.
// Failed, with nothing sent and no box, when the model lacks the bus or no
// HID programmer answers.
Result PinTest(ProgrammingContext& ctx, PinBus bus, uint8_t number, PinResult& result);

struct SweepStep {
  enum Phase {
    kDriving,   // about to drive `pin` (its shape turns red)
    kAnswered,  // `pin`'s reply was read: `active`; the pin before it is done
    kReleased,  // the sweep stopped while driving `pin`; it was released
  };
  int pin = 0;  // 1..45
  Phase phase = kDriving;
  bool active = false;
};

// The socket sweep: pins 1 to 45 in turn, 400 ms each, on whichever model
// (the ISP model answers every pin inactive). `onStep` runs on the
// operation's thread as each step happens. A stop request ends the sweep
// between steps: the pin driven is released and the operation reads
// Cancelled. Failed, with nothing sent, when no HID programmer answers.
Result SocketSweep(ProgrammingContext& ctx, const std::function<void(const SweepStep&)>& onStep);

}  // namespace quorvel
