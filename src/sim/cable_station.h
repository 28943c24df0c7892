// The simulated bit-bang cables as a front end uses them: the chip chosen in
// the options, wired to a simulated parallel port and a simulated serial port
// with the pins the operator configured (so that the cable follows the
// CONFIG page, as a real cable is soldered to match it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorvel/cable.h"
#include "sim/chip_factory.h"
#include "sim/faults.h"
#include "sim/options.h"
#include "sim/sim_parallel_port.h"
#include "sim/sim_serial_lines.h"
#include "sim/transfer_log.h"

namespace quorvel {
class Clock;
}

namespace quorvel::sim {

// A simulated cable soldered as a cable configuration says (its lines and the
// lines it inverts), and the other way round: the configuration whose lines
// drive a given simulated cable (the port and the Begin / End bytes keep
// their defaults).
ParallelCable WiringOf(const ParallelCableConfig& config);
SerialCable WiringOf(const SerialCableConfig& config);
ParallelCableConfig ConfigOf(const ParallelCable& wiring);
SerialCableConfig ConfigOf(const SerialCable& wiring);

struct CableStation {
  FaultPlan faults;
  TransferLog log;
  std::unique_ptr<SimChip> chip;
  std::unique_ptr<SimParallelPort> parallel;
  std::unique_ptr<SimSerialLines> serial;
};

struct CableWiring {
  ParallelCable parallel;
  uint16_t parallelBase = 0x378;
  SerialCable serial;
  std::vector<std::string> serialPorts{"/dev/ttyS0"};
};

// The chip (options.chip, "none" allowed; an empty name gives ATmega328P), the
// fault plan, the log and both ports on `clock` (which must outlive the
// station). Null with `error` for an unknown chip, a bad fault text, a log that
// cannot be opened or an unreadable state file. The chip's state file is
// written when the station is destroyed.
std::unique_ptr<CableStation> MakeCableStation(const SimOptions& options, Clock& clock, const CableWiring& wiring,
                                               std::string* error = nullptr);

}  // namespace quorvel::sim
