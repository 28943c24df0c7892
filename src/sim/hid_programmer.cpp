#include "sim/hid_programmer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "sim/chip_factory.h"
#include "sim/faults.h"
#include "sim/hid_firmware.h"
#include "sim/hid_hv_socket.h"
#include "sim/hid_sim_backend.h"
#include "sim/state_io.h"
#include "sim/transfer_log.h"

namespace quorvel::sim {
namespace {

// The programmer's own memories beside the chip's state file:
//   quorvel-sim-hid 1\n
//   application <size>\n <size raw bytes> \n
//   image <size>\n <size raw bytes> \n
//   end\n
constexpr char kMagic[] = "quorvel-sim-hid 1";

constexpr size_t kMaxLine = 64;

bool ReadBlob(std::FILE* f, const char* name, std::vector<uint8_t>& out) {
  std::string line;
  char word[16] = {};
  unsigned long size = 0;
  if (!ReadLine(f, line, kMaxLine) || std::sscanf(line.c_str(), "%15s %lu", word, &size) != 2 ||
      std::strcmp(word, name) != 0 || size > (1u << 20)) {
    return false;
  }
  out.resize(size);
  return std::fread(out.data(), 1, size, f) == size && std::fgetc(f) == '\n';
}

// The programmer's memories from `path`. A missing file leaves them empty
// (the programmer comes as from the factory) and is no error; a damaged one,
// or anything but a regular file, is refused with `error` and left as it is,
// as a damaged chip state is.
bool ReadProgrammerFile(const std::string& path, std::vector<uint8_t>& application, std::vector<uint8_t>& image,
                        bool& found, std::string& error) {
  bool missing = false;
  std::string why;
  File f = OpenRegularFile(path, &missing, &why);
  found = !missing;
  if (!f && missing) return true;
  std::string line;
  if (f) {
    if (!ReadLine(f.get(), line, kMaxLine) || line != kMagic) why = "not a simulated-programmer file";
    else if (!ReadBlob(f.get(), "application", application) || !ReadBlob(f.get(), "image", image))
      why = "damaged application or image";
    else if (!ReadLine(f.get(), line, kMaxLine) || line != "end" || std::fgetc(f.get()) != EOF)
      why = "no end line";
    else return true;
  }
  application.clear();
  image.clear();
  error = "state file " + path + ": " + why + " (refused, left as it is)";
  return false;
}

uint64_t Digest(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (uint8_t x : a) hash = (hash ^ x) * 1099511628211ULL;
  hash = (hash ^ 0x100) * 1099511628211ULL;
  for (uint8_t x : b) hash = (hash ^ x) * 1099511628211ULL;
  return hash;
}

bool WriteBlob(std::FILE* f, const char* name, std::span<const uint8_t> bytes) {
  return std::fprintf(f, "%s %zu\n", name, bytes.size()) > 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fputc('\n', f) != EOF;
}

bool SaveProgrammer(const std::string& path, HidProgrammerModel& model) {
  return WriteFileAtomically(path, [&](std::FILE* f) {
    return std::fprintf(f, "%s\n", kMagic) > 0 && WriteBlob(f, "application", model.ApplicationFlash()) &&
           WriteBlob(f, "image", model.ImageStore()) && std::fputs("end\n", f) >= 0;
  });
}

// Everything one simulated programmer needs, owned together. When a state
// file is given, the chip's state and the programmer's own memories (its
// firmware and the offline image) are written whenever the host closes a
// handle, so the next run finds them as this one left them.
class SimulatedHidStation final : public HidBackend {
 public:
  ~SimulatedHidStation() override { Save(); }

  std::vector<std::string> EnumeratePaths() override { return backend.EnumeratePaths(); }
  Handle Open(const std::string& path) override { return backend.Open(path); }
  bool GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) override {
    return backend.GetAttributes(h, vendorId, productId);
  }
  bool GetManufacturer(Handle h, std::u16string& text) override { return backend.GetManufacturer(h, text); }
  bool GetProduct(Handle h, std::u16string& text) override { return backend.GetProduct(h, text); }
  bool SetFeature(Handle h, const uint8_t* data, size_t length) override { return backend.SetFeature(h, data, length); }
  bool GetFeature(Handle h, uint8_t* data, size_t length) override { return backend.GetFeature(h, data, length); }
  void Close(Handle h) override {
    backend.Close(h);
    Save();
  }

  void Save() {
    if (chip) chip->Save();  // a failure reaches the report through the chip
    if (!programmer || programmerFile.empty()) return;
    // Written only when its memories changed since they were read or written.
    const uint64_t digest = Digest(programmer->ApplicationFlash(), programmer->ImageStore());
    if (savedKnown && digest == savedDigest) return;
    if (SaveProgrammer(programmerFile, *programmer)) {
      savedKnown = true;
      savedDigest = digest;
    } else if (report) {
      report->saveFailed = "state file " + programmerFile + " cannot be written";
    }
  }

  bool savedKnown = false;
  uint64_t savedDigest = 0;

  FaultPlan faults;
  TransferLog log;
  std::unique_ptr<SimChip> chip;
  std::unique_ptr<MemoryHvSocket> socket;
  std::shared_ptr<HidProgrammerModel> programmer;
  std::string programmerFile;
  SimReport* report = nullptr;
  SimHidBackend backend;  // destroyed first: the programmer in it points at the chip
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
  setup.report = options.report;
  station->report = options.report;
  // The programmer's own file first: a refused one must stop the run before
  // anything is built (or saved).
  std::vector<uint8_t> application, image;
  const std::string programmerFile = options.stateFile.empty() ? std::string() : options.stateFile + ".programmer";
  bool programmerStored = false;
  if (!programmerFile.empty()) {
    if (!ReadProgrammerFile(programmerFile, application, image, programmerStored, why)) {
      if (options.report) options.report->stateRefused = why;
      if (error) *error = why;
      return nullptr;
    }
  }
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
  programmer.deadSocketPins = options.deadSocketPins;
  programmer.deadIspLines = options.deadIspLines;
  programmer.keepImageStore = options.keepImageStore;
  auto model = std::make_shared<HidProgrammerModel>(clock, programmer, station->chip.get(), station->socket.get());
  model->SetFaults(&station->faults);
  model->SetLog(&station->log);
  if (!programmerFile.empty()) {
    station->programmerFile = programmerFile;
    if (programmerStored) {
      if (!model->PowerUpWith(application, image)) {
        why = "state file " + programmerFile + ": memory sizes of another programmer model (refused, left as it is)";
        station->programmerFile.clear();
        if (options.report) options.report->stateRefused = why;
        if (error) *error = why;
        return nullptr;
      }
      station->savedKnown = true;
      station->savedDigest = Digest(model->ApplicationFlash(), model->ImageStore());
    }
  }
  station->programmer = model;
  station->backend.Attach("sim:hid/0", std::move(model));
  return station;
}

}  // namespace quorvel::sim
