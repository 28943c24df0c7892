// The simulated HID programmer as the front ends use it: one programmer of the
// maker (the ISP model or the high-voltage model) with the chip chosen in the
// options in its socket, behind a HidBackend. The programmer enumerates as
// vendor 0x03EB / product 0xC8B4 ("morvantlabs", "VEVAVI"); after a restart
// command it enumerates as its boot loader (product 0xC9B4, "ROVerev").
#pragma once

#include <memory>
#include <string>

#include "core/hw/hid_backend.h"
#include "sim/options.h"

namespace quorvel {
class Clock;
}

namespace quorvel::sim {

// Builds the backend. `clock` must outlive it: transfer latency and the
// chip's busy times run on it. Returns null and fills `error` (when given)
// when the options name an unknown chip or the state file is refused; the
// refusal also goes to `options.report`, which tells it from wrong options.
// With a state file, the chip's state goes there and the programmer's own
// memories (its firmware, the offline image) beside it in "<file>.programmer";
// both are loaded now and written back whenever a handle is closed and when
// the backend is destroyed. A save that fails is told to `options.report`.
std::unique_ptr<HidBackend> MakeSimulatedHid(const SimOptions& options, Clock& clock, bool highVoltageModel,
                                             std::string* error = nullptr);

}  // namespace quorvel::sim
