#include "station/station.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "chipdb/data_folder.h"
#include "core/engine.h"
#include "core/numbers.h"
#include "programmers/bitbang/cable_programmer.h"
#include "files/cleanup.h"
#include "programmers/bitbang/parallel_cable.h"
#include "programmers/bitbang/ppdev_port.h"
#include "programmers/bitbang/serial_cable.h"
#include "programmers/bitbang/termios_lines.h"
#include "programmers/hid/hid_programmer.h"
#include "programmers/hid/hid_utilities.h"
#include "programmers/hid/hidapi_backend.h"
#include "programmers/usbasp/libusb_binding.h"
#include "programmers/usbasp/usbasp_driver.h"
#include "programmers/usbasp/usbasp_link.h"
#include "programmers/usbasp/usbasp_programmer.h"
#include "sim/cable_station.h"
#include "sim/chip_factory.h"
#include "sim/faults.h"
#include "sim/hid_programmer.h"
#include "sim/libusb_standin/standin_config.h"
#include "sim/state_file.h"

namespace quorvel::station {
namespace {

constexpr const char* kStandinFile = "libusb-0.1.so.4";

// The stand-in libusb library: installed in the program's private library
// folder (QUORVEL_STANDIN_DIR, relative to the executable's folder, out of the
// system's library path), else as built beside the program: <bin>/../lib.
std::string StandinBesideProgram() {
  const std::string folder = chipdb::ExecutableFolder();
  if (folder.empty()) return {};
#ifdef QUORVEL_STANDIN_DIR
  const std::string installed = folder + "/" QUORVEL_STANDIN_DIR "/" + kStandinFile;
  if (chipdb::FileExists(installed)) return installed;
#endif
  return folder + "/../lib/" + kStandinFile;
}

// The stand-in library, loaded for as long as the station lives, and the
// options it gets before every bus scan of this station. The library is
// process-wide: stations with the same options share its devices; a station
// with other options makes it build a new set of buses for its next scan
// (state files keep the chips' contents across that).
class StandinLibrary {
 public:
  StandinLibrary(void* library, quorvel_standin_configure_fn configure, const sim::SimOptions& options,
                 std::string devices)
      : library_(library), configure_(configure), options_(options), devices_(std::move(devices)) {
    // Its simulated chips keep their state when a signal ends the program.
    if (auto cleanup =
            reinterpret_cast<quorvel_standin_exit_cleanup_fn>(dlsym(library, sim::kStandinExitCleanupSymbol)))
      exitHook_ = files::AddExitHook(cleanup);
  }
  ~StandinLibrary() {
    if (exitHook_) files::RemoveExitHook(exitHook_);
    const auto hold = usbasp::LibusbBinding::Hold();
    dlclose(library_);
  }
  StandinLibrary(const StandinLibrary&) = delete;
  StandinLibrary& operator=(const StandinLibrary&) = delete;

  void Configure() {
    if (configure_ == nullptr) return;
    quorvel_standin_config c{};
    c.size = sizeof c;
    c.chip = options_.chip.c_str();
    c.state_file = options_.stateFile.c_str();
    c.log_file = options_.logFile.c_str();
    c.latency_us = options_.latencyUs;
    c.fault = options_.fault.c_str();
    c.product = options_.usbaspProduct.c_str();
    c.data_dir = options_.dataDir.c_str();
    c.devices = devices_.c_str();
    c.report = options_.report;
    const auto hold = usbasp::LibusbBinding::Hold();
    configure_(&c);
  }

 private:
  void* library_;
  quorvel_standin_configure_fn configure_;
  sim::SimOptions options_;
  std::string devices_;
  int exitHook_ = 0;
};

BuildResult Fail(BuildError error, std::string message) {
  BuildResult result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

const char* KindName(SimulatedKind kind) {
  switch (kind) {
    case SimulatedKind::Hid: return "hid";
    case SimulatedKind::Hv: return "hv";
    case SimulatedKind::Usbasp: return "usbasp";
    case SimulatedKind::Lpt: return "lpt";
    case SimulatedKind::Serial: return "serial";
  }
  return "?";
}

bool IsEmptySocket(const std::string& chip) { return chip.empty() || chip == "none"; }

// A parallel port named by its ppdev device rather than by its base address.
bool IsDevicePath(const std::string& port) { return !port.empty() && port[0] == '/'; }

std::string HexAddress(uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", base);
  return text;
}

// The simulated cables follow the CONFIG page, as a real cable is soldered to match it.
sim::CableWiring WiringFor(const CableSettings& settings) {
  const CableConfig c = ToCableConfig(settings);
  sim::CableWiring wiring;
  wiring.parallel = sim::WiringOf(c.parallel);
  if (const auto base = ParseStrictInteger(settings.parallelPort)) wiring.parallelBase = static_cast<uint16_t>(*base);
  wiring.serial = sim::WiringOf(c.serial);
  wiring.serialPorts = {c.serial.port};
  return wiring;
}

}  // namespace

CableConfig ToCableConfig(const CableSettings& settings) {
  CableConfig config;
  config.kind = settings.cableKind == 4   ? CableKind::Parallel
                : settings.cableKind == 5 ? CableKind::Serial
                                          : CableKind::None;
  auto number = [&](const std::string& text, auto& field) {
    if (const std::optional<int32_t> value = ParseStrictInteger(text))
      field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
    else if (!config.unreadable) config.unreadable = text;
  };
  // A list index outside its list keeps the default line.
  auto pick = [](int index, int count, auto& field) {
    if (index >= 0 && index < count) field = static_cast<std::remove_reference_t<decltype(field)>>(index);
  };
  ParallelCableConfig& lpt = config.parallel;
  if (!IsDevicePath(settings.parallelPort)) {
    lpt.port = settings.parallelPort;
    number(settings.parallelPort, lpt.address);
  }
  pick(settings.lptReset, 12, lpt.reset);
  pick(settings.lptMosi, 12, lpt.mosi);
  pick(settings.lptSck, 12, lpt.sck);
  if (settings.lptMiso >= 0 && settings.lptMiso <= 4) lpt.miso = ParallelInputAt(settings.lptMiso);
  number(settings.portBegin, lpt.dataBegin);
  number(settings.portEnd, lpt.dataEnd);
  number(settings.ctrlBegin, lpt.controlBegin);
  number(settings.ctrlEnd, lpt.controlEnd);
  lpt.inverted = static_cast<uint8_t>(settings.lptInvert & 0x0F);
  SerialCableConfig& com = config.serial;
  com.port = settings.serialPort;
  pick(settings.serialReset, 3, com.reset);
  pick(settings.serialMosi, 3, com.mosi);
  pick(settings.serialSck, 3, com.sck);
  pick(settings.serialMiso, 4, com.miso);
  com.inverted = static_cast<uint8_t>(settings.serialInvert & 0x0F);
  return config;
}

std::optional<SimulatedKind> SimulatedKindFromName(const std::string& name) {
  for (SimulatedKind kind :
       {SimulatedKind::Hid, SimulatedKind::Hv, SimulatedKind::Usbasp, SimulatedKind::Lpt, SimulatedKind::Serial})
    if (name == KindName(kind)) return kind;
  return std::nullopt;
}

struct Station::Parts {
  // Declared in the order of building; they go in the reverse order.
  std::unique_ptr<Clock> clock;
  VirtualClock* virtualClock = nullptr;
  std::unique_ptr<HidBackend> hid;       // the system's HID access or the simulated programmer
  std::unique_ptr<HidBackend> boundHid;  // `hid` narrowed to the bound interface
  std::unique_ptr<StandinLibrary> standin;
  std::unique_ptr<sim::CableStation> cableSim;        // simulated cables: the chip on a simulated port
  std::unique_ptr<bitbang::PpdevParallelPort> ppdev;  // the machine's cables
  std::unique_ptr<bitbang::TermiosSerialLines> termios;
  HidModel hidModel = HidModel::Unknown;
  bool usbasp = false;  // the USBasp driver set is offered
  std::string libusbPath;
  std::optional<ProgrammerId> bound;

  // The driver sets of the USB and cable families.
  std::shared_ptr<usbasp::UsbaspDriver> usbaspDriver;
  std::function<ProgrammerOps(ProgrammingContext&)> parallelDriver, serialDriver;

  HidBackend* SearchedHid() { return boundHid ? boundHid.get() : hid.get(); }
};

namespace {

// --- The programmer registry: every family a station can reach, in search
// order. Each entry names the family, the prefix of its programmer ids, the
// purposes it serves, how to list its programmers and how to build the
// programmer the operations talk to. The programmer list, --programmer, the
// device watch's families and the operations' search all come from here.

using Parts = Station::Parts;

void ListHid(Parts& parts, std::vector<ProgrammerEntry>& out) {
  if (HidBackend* hid = parts.SearchedHid()) {
    std::vector<ProgrammerEntry> found = ListHidProgrammers(*hid, parts.hidModel);
    out.insert(out.end(), found.begin(), found.end());
  }
}

std::unique_ptr<Programmer> MakeHid(Parts& parts, ProgrammingContext& ctx) {
  HidBackend* hid = parts.SearchedHid();
  if (!hid) return nullptr;
  return std::make_unique<hid::HidProgrammer>(*hid, ctx.Time());
}

void ListUsbasp(Parts& parts, std::vector<ProgrammerEntry>& out) {
  if (!parts.usbasp) return;
  if (parts.standin) parts.standin->Configure();
  usbasp::LibusbBinding binding(parts.libusbPath);
  usbasp::UsbaspLink link(binding);
  if (parts.bound && parts.bound->family == ProgrammerFamily::Usbasp)
    link.RestrictTo(parts.bound->bus, parts.bound->device);
  for (const usbasp::UsbDeviceEntry& found : link.ListDevices()) {
    ProgrammerEntry entry;
    entry.id = UsbProgrammerId(found.bus, found.device);
    entry.family = ProgrammerFamily::Usbasp;
    entry.vendorId = found.vendorId;
    entry.productId = found.productId;
    entry.usbKind = found.kind;
    entry.capabilities = CapabilitiesOf(entry.family, entry.usbKind);
    out.push_back(std::move(entry));
  }
}

std::unique_ptr<Programmer> MakeUsbasp(Parts& parts, ProgrammingContext&) {
  if (!parts.usbaspDriver) return nullptr;
  std::shared_ptr<usbasp::UsbaspDriver> driver = parts.usbaspDriver;
  StandinLibrary* standin = parts.standin.get();
  return usbasp::MakeUsbaspProgrammer([driver, standin] {
    if (standin) standin->Configure();
    ProgrammerOps ops;
    usbasp::InstallUsbaspDriver(ops, driver);
    return ops;
  });
}

std::unique_ptr<ProgrammerUtilities> HidUtilities(Parts& parts) {
  return hid::MakeProgrammerUtilities(parts.SearchedHid());
}

std::unique_ptr<Programmer> MakeParallel(Parts& parts, ProgrammingContext& ctx) {
  return bitbang::MakeCableProgrammer(ctx, CableKind::Parallel, parts.parallelDriver);
}

std::unique_ptr<Programmer> MakeSerial(Parts& parts, ProgrammingContext& ctx) {
  return bitbang::MakeCableProgrammer(ctx, CableKind::Serial, parts.serialDriver);
}

struct FamilyEntry {
  ProgrammerFamily family;
  const char* name;
  const char* idPrefix;
  unsigned purposes;
  void (*list)(Parts&, std::vector<ProgrammerEntry>&);  // null: the ports (Station::ListProgrammers)
  std::unique_ptr<Programmer> (*make)(Parts&, ProgrammingContext&);
  // The family's utility commands outside the device operations (identity,
  // mode, target power and supply, hardware serial number, firmware update);
  // null: the family has none.
  std::unique_ptr<ProgrammerUtilities> (*utilities)(Parts&) = nullptr;
};

const FamilyEntry kRegistry[] = {
    {ProgrammerFamily::HidProgrammer, "hid", "hid:", Purpose::Programming | Purpose::ImageStore | Purpose::PinTests,
     ListHid, MakeHid, HidUtilities},
    {ProgrammerFamily::Usbasp, "usbasp", "usb:", Purpose::Programming | Purpose::ImageStore | Purpose::UsbIdentity,
     ListUsbasp, MakeUsbasp},
    {ProgrammerFamily::ParallelCable, "lpt", "lpt:", static_cast<unsigned>(Purpose::Programming), nullptr,
     MakeParallel},
    {ProgrammerFamily::SerialCable, "serial", "serial:", static_cast<unsigned>(Purpose::Programming), nullptr,
     MakeSerial},
};

// The operations' search: the registry's programmers this station offers.
std::unique_ptr<ProgrammerSearch> MakeSearch(Parts& parts, ProgrammingContext& ctx) {
  auto search = std::make_unique<ProgrammerList>();
  for (const FamilyEntry& family : kRegistry)
    if (std::unique_ptr<Programmer> p = family.make(parts, ctx)) search->Add(std::move(p), family.purposes);
  return search;
}

}  // namespace

std::vector<RegisteredFamily> RegisteredFamilies() {
  std::vector<RegisteredFamily> families;
  for (const FamilyEntry& family : kRegistry) families.push_back({family.family, family.name, family.idPrefix});
  return families;
}

Station::Station(StationConfig config, std::unique_ptr<Parts> parts)
    : config_(std::move(config)), parts_(std::move(parts)) {}

Station::~Station() = default;

VirtualClock* Station::SimulatedClock() { return parts_->virtualClock; }

BuildResult Station::Build(const StationConfig& input, OperatorPort& port) {
  StationConfig config = input;
  auto parts = std::make_unique<Parts>();

  if (!config.programmerId.empty()) {
    parts->bound = ParseProgrammerId(config.programmerId);
    if (!parts->bound)
      return Fail(BuildError::Unavailable,
                  "'" + config.programmerId +
                      "' is no programmer id (they look like usb:001:004, hid:/dev/hidraw2, lpt:/dev/parport0 or "
                      "serial:/dev/ttyUSB0)");
  }

  if (config.hardware == HardwareChoice::Simulated) {
    // The simulated HID programmer runs on simulated time. The stand-in USB
    // library keeps its own time, the real time plus its simulated waits (it
    // serves other programs too), so the host waits for real there.
    if (config.simulated == SimulatedKind::Usbasp) {
      parts->clock = std::make_unique<RealClock>();
    } else {
      auto clock = std::make_unique<VirtualClock>();
      parts->virtualClock = clock.get();
      parts->clock = std::move(clock);
    }
    sim::SimOptions& sim = config.simulation;
    if (sim.dataDir.empty()) sim.dataDir = config.dataDir;
    const SimulatedKind kind = config.simulated;
    // What the options name must exist; only then is the simulation built
    // from them, so that what fails there is the simulation's own setup.
    sim::FaultPlan faults;
    std::string why;
    if (!sim::FaultPlan::Parse(sim.fault, faults, &why)) return Fail(BuildError::Unavailable, why);
    TChipInfoHead head;
    TChipInfo info;
    if (!IsEmptySocket(sim.chip) && !sim::LookUpPart(sim.chip, sim.dataDir, head, info, &why))
      return Fail(BuildError::Unavailable, why);

    if (kind == SimulatedKind::Usbasp) {
      // The stand-in would refuse a state file only at its bus scan, where
      // all that is left to say is that no programmer was found.
      if (!sim::CheckStateFile(sim, &why)) return Fail(BuildError::SimulationSetup, why);
      // The simulated USBasp sits behind the stand-in USB library; the HID side stays empty.
      parts->libusbPath = config.libusbPath.empty() ? StandinBesideProgram() : config.libusbPath;
      if (config.libusbPath.empty() && (parts->libusbPath.empty() || !chipdb::FileExists(parts->libusbPath)))
        return Fail(BuildError::Unavailable,
                    "the simulated USBasp programmer is not available in this build (no stand-in " +
                        std::string(kStandinFile) + " in " +
                        (parts->libusbPath.empty() ? std::string("the build's lib folder")
                                                   : chipdb::ExecutableFolder() + "/../lib") +
                        ")");
      // A library named by hand that cannot be loaded, or is not the stand-in,
      // simply offers no simulated device: the search then finds nothing.
      const auto hold = usbasp::LibusbBinding::Hold();
      if (void* library = dlopen(parts->libusbPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        auto configure = reinterpret_cast<quorvel_standin_configure_fn>(dlsym(library, sim::kStandinConfigureSymbol));
        parts->standin = std::make_unique<StandinLibrary>(library, configure, sim, config.simulatedDevices);
        parts->standin->Configure();
      }
      parts->usbasp = true;
    } else if (kind == SimulatedKind::Lpt || kind == SimulatedKind::Serial) {
      parts->cableSim = sim::MakeCableStation(sim, *parts->virtualClock, WiringFor(config.cables), &why);
      if (!parts->cableSim) return Fail(BuildError::SimulationSetup, why);
      config.cables.cableKind = kind == SimulatedKind::Lpt ? 4 : 5;
    } else {
      const bool hv = kind == SimulatedKind::Hv;
      parts->hid = sim::MakeSimulatedHid(sim, *parts->virtualClock, hv, &why);
      if (!parts->hid)
        return Fail(BuildError::SimulationSetup, why.empty() ? "the simulated programmer cannot be built" : why);
      parts->hidModel = hv ? HidModel::HighVoltage : HidModel::Isp;
    }
  } else {
    parts->clock = std::make_unique<RealClock>();
    if (config.hardware == HardwareChoice::Real) {
      parts->hid = hid::MakeHidapiBackend();  // null: no HID access on this system
      parts->usbasp = true;
      parts->libusbPath = config.libusbPath;
    }
  }

  // A bound station searches only where its programmer is.
  if (const auto& id = parts->bound) {
    switch (id->family) {
      case ProgrammerFamily::HidProgrammer:
      case ProgrammerFamily::HidBootLoader:
        if (parts->hid) parts->boundHid = std::make_unique<OnePathHidBackend>(*parts->hid, id->path);
        parts->usbasp = false;
        config.cables.cableKind = 0;
        break;
      case ProgrammerFamily::Usbasp:
        parts->hid.reset();
        config.cables.cableKind = 0;
        break;
      case ProgrammerFamily::ParallelCable:
      case ProgrammerFamily::SerialCable:
        parts->hid.reset();
        parts->usbasp = false;
        if (id->family == ProgrammerFamily::ParallelCable) {
          config.cables.cableKind = 4;
          config.cables.parallelPort = id->path;
        } else {
          config.cables.cableKind = 5;
          config.cables.serialPort = id->path;
        }
        break;
    }
  }

  // The machine's ports, once the binding has named the cable's port.
  if (config.hardware == HardwareChoice::Real) {
    const std::string& lpt = config.cables.parallelPort;
    parts->ppdev = std::make_unique<bitbang::PpdevParallelPort>(IsDevicePath(lpt) ? lpt : std::string());
    parts->termios = std::make_unique<bitbang::TermiosSerialLines>();
  }

  Hardware hardware;
  hardware.clock = parts->clock.get();
  hardware.hid = parts->SearchedHid();
  hardware.libusbPath = parts->libusbPath;
  hardware.programmerId = config.programmerId;
  if (parts->cableSim) {
    hardware.parallel = parts->cableSim->parallel.get();
    hardware.serial = parts->cableSim->serial.get();
  } else {
    hardware.parallel = parts->ppdev.get();
    hardware.serial = parts->termios.get();
  }
  auto context = std::make_unique<ProgrammingContext>(port, std::move(hardware));
  ProgrammingContext& ctx = *context;
  ctx.ChineseUi = config.chinese ? 1 : 0;
  ctx.Cable = ToCableConfig(config.cables);
  if (parts->usbasp) {
    parts->usbaspDriver = usbasp::MakeUsbaspDriver(ctx);
    if (parts->bound && parts->bound->family == ProgrammerFamily::Usbasp)
      parts->usbaspDriver->Link().RestrictTo(parts->bound->bus, parts->bound->device);
  }
  if (ctx.Devices().parallel || ctx.Devices().serial) {
    parts->parallelDriver = bitbang::ParallelDriverFactory();
    parts->serialDriver = bitbang::SerialDriverFactory();
  }
  ctx.Programmers = MakeSearch(*parts, ctx);

  BuildResult result;
  result.station.reset(new Station(std::move(config), std::move(parts)));
  result.station->context_ = std::move(context);
  return result;
}

std::vector<ProgrammerEntry> Station::ListProgrammers() {
  std::vector<ProgrammerEntry> list;
  for (const FamilyEntry& family : kRegistry)
    if (family.list) family.list(*parts_, list);
  // The ports a cable can sit on (a passive cable cannot be seen; its port can).
  const std::string configured = ConfiguredCableId();
  auto addPort = [&](ProgrammerFamily family, const std::string& id) {
    if (parts_->bound && id != configured) return;
    ProgrammerEntry entry;
    entry.id = id;
    entry.family = family;
    entry.capabilities = CapabilitiesOf(family);
    list.push_back(std::move(entry));
  };
  if (sim::CableStation* cables = parts_->cableSim.get()) {
    if (config_.cables.cableKind == 4) {
      addPort(ProgrammerFamily::ParallelCable, "lpt:" + HexAddress(WiringFor(config_.cables).parallelBase));
    } else {
      for (const std::string& name : cables->serial->ListPorts())
        addPort(ProgrammerFamily::SerialCable, "serial:" + name);
    }
  } else if (parts_->ppdev) {
    for (const bitbang::ParallelPortEntry& port : bitbang::FindParallelPorts())
      addPort(ProgrammerFamily::ParallelCable, "lpt:" + port.device);
    for (const std::string& name : parts_->termios->ListPorts())
      addPort(ProgrammerFamily::SerialCable, "serial:" + name);
  }
  return list;
}

std::string Station::ConfiguredCableId() const {
  const CableSettings& c = config_.cables;
  if (c.cableKind == 5) return "serial:" + c.serialPort;
  if (c.cableKind != 4) return {};
  if (IsDevicePath(c.parallelPort)) return "lpt:" + c.parallelPort;
  const auto base = ParseStrictInteger(c.parallelPort);
  if (!base) return {};
  const auto address = static_cast<uint16_t>(*base);
  if (parts_->ppdev)
    for (const bitbang::ParallelPortEntry& port : bitbang::FindParallelPorts())
      if (port.base == address) return "lpt:" + port.device;
  return "lpt:" + HexAddress(address);
}

std::unique_ptr<ProgrammerUtilities> Station::Utilities() {
  for (const FamilyEntry& family : kRegistry)
    if (family.utilities)
      if (std::unique_ptr<ProgrammerUtilities> u = family.utilities(*parts_)) return u;
  return nullptr;
}

std::string Station::CableProblem() const {
  if (config_.cables.cableKind == 4 && parts_->ppdev) return parts_->ppdev->Problem();
  if (config_.cables.cableKind == 5 && parts_->termios) return parts_->termios->Problem();
  return {};
}

std::optional<ProgrammerEntry> Station::InUse() {
  const std::string cable = ConfiguredCableId();
  for (ProgrammerEntry& entry : ListProgrammers()) {
    if (entry.family == ProgrammerFamily::HidBootLoader && !parts_->bound) continue;
    // Of the ports, only the one the cable is configured on.
    if ((entry.family == ProgrammerFamily::ParallelCable || entry.family == ProgrammerFamily::SerialCable) &&
        entry.id != cable)
      continue;
    // Once the front end knows the model (it identified the programmer), so does the record.
    if (entry.family == ProgrammerFamily::HidProgrammer && entry.model == HidModel::Unknown && context_->IsHvModel) {
      entry.model = HidModel::HighVoltage;
      entry.capabilities = CapabilitiesOf(entry.family, 0, entry.model);
    }
    return std::move(entry);
  }
  return std::nullopt;
}

void SimulateFromOptions(StationConfig& config, const std::string& kind, const std::string& chip,
                         const std::string& simChip, const std::string& stateFile, const std::string& dataDir) {
  config.hardware = HardwareChoice::Simulated;
  config.simulated = SimulatedKindFromName(kind).value_or(SimulatedKind::Hid);
  // The environment first (it also configures the stand-in for other
  // programs), the options over it.
  config.simulation = sim::SimOptions::FromEnvironment();
  const std::string& socket = simChip.empty() ? chip : simChip;
  if (!socket.empty()) config.simulation.chip = socket;
  if (!stateFile.empty()) config.simulation.stateFile = stateFile;
  if (!dataDir.empty()) config.simulation.dataDir = dataDir;
  if (const char* devices = std::getenv("QUORVEL_SIM_DEVICES")) config.simulatedDevices = devices;
}

}  // namespace quorvel::station
