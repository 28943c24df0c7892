// A station: one programming context with the hardware it works on, built
// from one plain configuration and torn down in order. Every front end (the
// command line, the window) builds its stations here; a process may hold
// several at once, each bound to its own programmer, and build and drop them
// as often as it likes.
//
// The station owns, in the order they are built: the clock (real, or the
// simulation's virtual time), the simulated devices or the system's HID
// access, the configuration of the stand-in USB library, and the context
// with its HID link and driver sets. They go in the reverse order.
//
// A station belongs to one thread at a time, as its context does: while an
// operation runs on a worker, the front end calls none of the station's
// methods (it may list programmers again once the operation has ended).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/hw/hid_backend.h"
#include "core/programmer_utilities.h"
#include "sim/options.h"
#include "station/programmers.h"

namespace quorvel::station {

enum class HardwareChoice {
  None,       // no device access at all (catalogue and file work)
  Real,       // the machine's programmers
  Simulated,  // simulated programmers (see SimulatedKind)
};

enum class SimulatedKind { Hid, Hv, Usbasp, Lpt, Serial };

// "hid", "hv", "usbasp", "lpt", "serial"; null for any other text.
std::optional<SimulatedKind> SimulatedKindFromName(const std::string& name);

// The CONFIG page of the bit-bang cables as the settings file, the page and
// the command line hold it: texts and list indexes. Pins are list indexes:
// parallel outputs 0-7 data bits, 8-11 control bits, MISO 0-4 = status bits
// 3-7; serial outputs 0 RTS, 1 DTR, 2 TXD, MISO 0 CTS, 1 DSR, 2 RI, 3 CD.
// The defaults are the settings file's.
struct CableSettings {
  int cableKind = 0;  // 4 parallel cable, 5 serial cable, anything else none
  // The parallel port: its base address as PrintAdr takes it ("0x378", "888"),
  // or a ppdev device ("/dev/parport0").
  std::string parallelPort = "0x378";
  std::string serialPort = "/dev/ttyS0";
  int lptReset = 7, lptMosi = 5, lptSck = 4, lptMiso = 3;
  std::string portBegin = "0x04", portEnd = "0x0c", ctrlBegin = "0x00", ctrlEnd = "0x00";
  int serialReset = 0, serialMosi = 1, serialSck = 2, serialMiso = 0;
  // Lines each cable inverts on the way to the target (kInvert* bits).
  int lptInvert = 0, serialInvert = kInvertReset;
};

// The typed configuration the drivers take, built from the settings' texts
// and list indexes. A text that is no number leaves its field at the default
// and is named in `unreadable` (the parallel cable then refuses to open with
// the conversion message); a list index outside its list takes the default
// line. A ppdev device path as the parallel port leaves the address at 0x378.
CableConfig ToCableConfig(const CableSettings& settings);

struct StationConfig {
  std::string dataDir;  // config.xml and the part descriptions; empty: the usual search
  bool chinese = false;
  HardwareChoice hardware = HardwareChoice::Real;
  SimulatedKind simulated = SimulatedKind::Hid;
  // The simulated chip, state file, transfer log, latency, faults and USBasp
  // identity; its data folder defaults to `dataDir`.
  sim::SimOptions simulation;
  // The simulated USBasp devices as QUORVEL_SIM_DEVICES lists them; empty: one.
  std::string simulatedDevices;
  // The libusb 0.1 library; empty: QUORVEL_LIBUSB, else the system's (real
  // hardware), or the stand-in built beside the program (simulated USBasp).
  std::string libusbPath;
  CableSettings cables;
  // Binds the station to this one programmer (an id of the programmer list);
  // empty: the usual search order (HID programmer, USBasp devices, cable).
  std::string programmerId;
};

// The simulated hardware a front end's options ask for: the kind by name
// ("hid" when the name is unknown), the simulation's environment variables
// with the options over them (`simChip`, else `chip`; the state file; the
// data folder), and QUORVEL_SIM_DEVICES.
void SimulateFromOptions(StationConfig& config, const std::string& kind, const std::string& chip,
                         const std::string& simChip, const std::string& stateFile, const std::string& dataDir);

enum class BuildError {
  None,
  // The configuration asks for something this build cannot do or that does
  // not exist (a simulated kind not offered, an unknown simulated chip, a
  // malformed fault plan or programmer id, no stand-in USB library).
  Unavailable,
  // The simulated hardware could not be set up from what it was given (a
  // state file refused, a transfer log that cannot be opened).
  SimulationSetup,
};

// The programmer families of the station's registry, in search order: the
// family, its short name ("hid", "usbasp", "lpt", "serial") and id prefix.
struct RegisteredFamily {
  ProgrammerFamily family;
  const char* name;
  const char* idPrefix;
};
std::vector<RegisteredFamily> RegisteredFamilies();

class Station;

struct BuildResult {
  std::unique_ptr<Station> station;  // null on error
  BuildError error = BuildError::None;
  std::string message;  // one line, without the program's name
};

class Station {
 public:
  // The station for `config`, talking to the operator through `port` (which
  // must outlive it).
  static BuildResult Build(const StationConfig& config, OperatorPort& port);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  ProgrammingContext& Context() { return *context_; }
  const StationConfig& Config() const { return config_; }
  // The simulation's time; null on real hardware and for the simulated
  // USBasp (the stand-in library lives in real time).
  VirtualClock* SimulatedClock();

  // Every programmer the station can reach now: HID programmers and boot
  // loaders, then USBasp-compatible devices in search order, then the ports
  // a cable can sit on (parallel ports, then serial ports that open). A bound
  // station lists only its own programmer.
  std::vector<ProgrammerEntry> ListProgrammers();
  // The programmer an operation would use now: the bound one, else the first
  // of the list that the search order reaches (an unbound station passes
  // boot loaders over, as the search does). Null when none is attached.
  std::optional<ProgrammerEntry> InUse();
  // The utility commands of the first registry family that has them (the
  // HID programmer: identity, modes, target power and supply, boot loader
  // for the firmware update); null when the station reaches none.
  std::unique_ptr<ProgrammerUtilities> Utilities();
  // Why the configured cable's port could not be had in the last operation
  // that tried (naming the device: absent, permission, busy); empty when it
  // could, or when there is nothing to say.
  std::string CableProblem() const;

  // What the station is built of, and the programmer registry over it (station.cpp).
  struct Parts;

 private:
  Station(StationConfig config, std::unique_ptr<Parts> parts);

  // The id of the port the configured cable sits on; empty without a cable.
  std::string ConfiguredCableId() const;

  StationConfig config_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<ProgrammingContext> context_;  // declared last: it goes first
};

}  // namespace quorvel::station
