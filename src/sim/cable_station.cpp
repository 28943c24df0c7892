#include "sim/cable_station.h"

#include "sim/timing.h"

namespace quorvel::sim {
namespace {

// The parallel and the serial cable have the same shape: four lines by list
// index, and which of them the cable inverts.
template <typename Wiring, typename Config>
Wiring Soldered(const Config& config) {
  auto inverted = [&](uint8_t line) { return (config.inverted & line) != 0; };
  return {static_cast<uint8_t>(config.reset),
          static_cast<uint8_t>(config.sck),
          static_cast<uint8_t>(config.mosi),
          static_cast<uint8_t>(config.miso),
          inverted(kInvertReset),
          inverted(kInvertSck),
          inverted(kInvertMosi),
          inverted(kInvertMiso)};
}

template <typename Config, typename Output, typename Input, typename Wiring>
Config Driving(const Wiring& w) {
  Config config;
  config.reset = static_cast<Output>(w.reset);
  config.sck = static_cast<Output>(w.sck);
  config.mosi = static_cast<Output>(w.mosi);
  config.miso = static_cast<Input>(w.miso);
  config.inverted = static_cast<uint8_t>((w.resetInverted ? kInvertReset : 0) | (w.sckInverted ? kInvertSck : 0) |
                                         (w.mosiInverted ? kInvertMosi : 0) | (w.misoInverted ? kInvertMiso : 0));
  return config;
}

}  // namespace

ParallelCable WiringOf(const ParallelCableConfig& config) { return Soldered<ParallelCable>(config); }
SerialCable WiringOf(const SerialCableConfig& config) { return Soldered<SerialCable>(config); }
ParallelCableConfig ConfigOf(const ParallelCable& w) {
  return Driving<ParallelCableConfig, ParallelOutput, ParallelInput>(w);
}
SerialCableConfig ConfigOf(const SerialCable& w) { return Driving<SerialCableConfig, SerialOutput, SerialInput>(w); }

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
