#include "sim/cable_station.h"

#include "sim/timing.h"

namespace quorvel::sim {

std::unique_ptr<CableStation> MakeCableStation(const SimOptions& options, Clock& clock, const CableWiring& wiring,
                                               std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<CableStation> {
    if (error) *error = why;
    return nullptr;
  };
  auto station = std::make_unique<CableStation>();
  std::string why;
  if (!FaultPlan::Parse(options.fault, station->faults, &why)) return fail(why);
  if (!station->log.Open(options.logFile)) return fail("cannot open the transfer log " + options.logFile);
  ChipSetup setup;
  setup.clock = &clock;
  setup.faults = &station->faults;
  setup.log = station->log.Enabled() ? &station->log : nullptr;
  setup.stateFile = options.stateFile;
  setup.report = options.report;
  const std::string name = options.chip.empty() ? "ATmega328P" : options.chip;
  station->chip = MakeChipByName(name, options.dataDir, setup, &why);
  if (!station->chip) return fail(why);
  const uint64_t extraNs = uint64_t{options.latencyUs} * 1000;
  station->parallel = std::make_unique<SimParallelPort>(station->chip.get(), wiring.parallel, wiring.parallelBase,
                                                        &clock, kParallelAccessNs + extraNs);
  station->serial = std::make_unique<SimSerialLines>(station->chip.get(), wiring.serial, wiring.serialPorts, &clock,
                                                     kSerialLineAccessNs + extraNs);
  station->parallel->SetFaults(&station->faults);
  station->serial->SetFaults(&station->faults);
  return station;
}

}  // namespace quorvel::sim
