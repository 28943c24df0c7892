#include "sim/hid_programmer.h"

#include <utility>

#include "sim/chip_factory.h"
#include "sim/faults.h"
#include "sim/hid_firmware.h"
#include "sim/hid_hv_socket.h"
#include "sim/hid_sim_backend.h"
#include "sim/transfer_log.h"

namespace quorvel::sim {
namespace {

// Everything one simulated programmer needs, owned together; the chip's
// state file is written whenever the host closes a handle.
class SimulatedHidStation final : public HidBackend {
 public:
  std::vector<std::string> EnumeratePaths() override { return backend.EnumeratePaths(); }
  Handle Open(const std::string& path) override { return backend.Open(path); }
  bool GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) override {
    return backend.GetAttributes(h, vendorId, productId);
  }
  bool GetManufacturer(Handle h, std::u16string& text) override { return backend.GetManufacturer(h, text); }
  bool GetProduct(Handle h, std::u16string& text) override { return backend.GetProduct(h, text); }
  bool SetFeature(Handle h, const uint8_t* data, size_t length) override {
    return backend.SetFeature(h, data, length);
  }
  bool GetFeature(Handle h, uint8_t* data, size_t length) override { return backend.GetFeature(h, data, length); }
  void Close(Handle h) override {
    backend.Close(h);
    if (chip) chip->Save();
  }

  FaultPlan faults;
  TransferLog log;
  std::unique_ptr<SimChip> chip;
  std::unique_ptr<MemoryHvSocket> socket;
  SimHidBackend backend;  // holds the programmer; goes before the chip
};

}  // namespace

std::unique_ptr<HidBackend> MakeSimulatedHid(const SimOptions& options, Clock& clock, bool highVoltageModel,
                                             std::string* error) {
  auto station = std::make_unique<SimulatedHidStation>();
  std::string why;
  if (!FaultPlan::Parse(options.fault, station->faults, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  if (!options.logFile.empty() && !station->log.Open(options.logFile)) {
    if (error) *error = "cannot open the transfer log " + options.logFile;
    return nullptr;
  }
  ChipSetup setup;
  setup.clock = &clock;
  setup.faults = &station->faults;
  setup.log = &station->log;
  setup.stateFile = options.stateFile;
  const std::string chipName = options.chip.empty() ? "none" : options.chip;
  station->chip = MakeChipByName(chipName, options.dataDir, setup, &why);
  if (!station->chip) {
    if (error) *error = why;
    return nullptr;
  }
  if (ChipMemory* memory = station->chip->Memory()) station->socket = std::make_unique<MemoryHvSocket>(*memory);

  HidProgrammerModel::Setup programmer;
  programmer.highVoltageModel = highVoltageModel;
  programmer.startInHighVoltageMode = highVoltageModel;
  programmer.latencyUs = options.latencyUs;
  auto model = std::make_shared<HidProgrammerModel>(clock, programmer, station->chip.get(), station->socket.get());
  model->SetFaults(&station->faults);
  model->SetLog(&station->log);
  station->backend.Attach("sim:hid/0", std::move(model));
  return station;
}

}  // namespace quorvel::sim
