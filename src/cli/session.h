// One run of quorvel-cli: the global options, the operator port, the hardware
// (real or simulated) and the programming context the command works on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_port.h"
#include "core/context.h"
#include "station/station.h"

namespace quorvel::cli {

// Exit status of every command.
// kExitCancelled: the operation was stopped by SIGINT or SIGTERM.
enum ExitCode : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 130 };

struct GlobalOptions {
  bool chinese = false;
  AutoAnswer answer = AutoAnswer::Ask;
  bool json = false;       // --json: JSON lines on standard output
  bool forceSignature = false;  // --force-signature: go on with a chip whose signature does not match
  std::string dataDir;     // --data: folder with config.xml, eng/, chn/
  std::string chip;        // --chip NAME
  bool hv = false;         // --hv
  std::string cable;       // --cable lpt|serial
  std::string lpt;         // --lpt ADDRESS|DEVICE: the parallel port
  std::string serialPort;  // --serial-port DEVICE
  // --pins reset=N,mosi=N,sck=N,miso=N: the cable's pins as the CONFIG page
  // numbers them; -1 keeps the default.
  int pinReset = -1, pinMosi = -1, pinSck = -1, pinMiso = -1;
  // The lines the cable inverts (kInvert* bits); -1 keeps the default.
  int invert = -1;
  // --lpt-begin / --lpt-end DATA[,CONTROL]: the parallel cable's register
  // values; empty keeps the default.
  std::string lptDataBegin, lptControlBegin, lptDataEnd, lptControlEnd;
  // --cable-wiring NAME: the named wiring the options above were filled from
  // (what they set themselves wins).
  std::string cableWiring;
  int speed = 1;                        // --speed 1..5
  bool xtal = false;                    // --xtal
  bool skipBlank = false;               // --skip-blank
  bool noPreverify = false;             // --no-preverify
  std::optional<std::string> simulate;  // --simulate[=hid|hv|usbasp|lpt|serial]
  std::string simChip;                  // --sim-chip NAME|none
  std::string simState;                 // --sim-state FILE
  std::string libusb;                   // --libusb PATH
  std::string programmer;               // --programmer ID
  std::vector<std::string> programmers;  // every --programmer, in order (gang)
  // The command's words from this index on came after "--": operands only,
  // even when they start with '-'.
  size_t operandsFrom = static_cast<size_t>(-1);
};

struct Command;

// The station the options describe: the hardware of --simulate (with the
// QUORVEL_SIM_* environment beneath the options), --libusb, --cable and
// --programmer; no hardware at all when `withHardware` is false.
station::StationConfig StationConfigFor(const GlobalOptions& options, bool withHardware);
// True when --pins names the serial cable's lines (--cable serial,
// --simulate=serial or a serial: programmer), else the parallel cable's.
bool PinsAreSerial(const GlobalOptions& options);

class Session {
 public:
  explicit Session(GlobalOptions options);
  ~Session();

  GlobalOptions& Options() { return options_; }
  TerminalPort& Port() { return port_; }

  // Builds the station with the hardware the options choose, for a device
  // command (it replaces one built without hardware). Returns -1 when it
  // stands, else the exit status after telling why: 2 (usage) for what the
  // options ask and the build cannot do, 1 when the simulated hardware could
  // not be set up from its files.
  int OpenHardware(const Command& command);
  // The station: the one OpenHardware built, else one without hardware,
  // built on first use.
  station::Station& Station();
  ProgrammingContext& Context() { return Station().Context(); }
  // The error code of the last operation when it did not succeed
  // ("verify-mismatch", "communication", ...); empty when none ran or it did.
  std::string LastErrorCode();
  // Asks the running operation to stop; false when none runs. Safe from a
  // signal handler.
  bool StopRunningOperation();
  // While set, StopRunningOperation also asks `stop` (a gang's programmers):
  // true when it stopped something. Null takes it away.
  void AlsoStop(const std::function<bool()>* stop) { alsoStop_ = stop; }
  // A production run of several devices: a stop (the first Ctrl-C or
  // SIGTERM) between two devices or during one ends the run before the next
  // device, and the run still saves and reports what it did.
  void BeginProductionRun() { productionRun_.store(true); }
  void EndProductionRun() { productionRun_.store(false); }
  // Marks the run stopped; false when no production run is going on. Safe
  // from the thread that takes the signals.
  bool StopProductionRun() {
    if (!productionRun_.load()) return false;
    runStopped_.store(true);
    return true;
  }
  bool ProductionRunStopped() const { return runStopped_.load(); }

  // Exit status after a command: 1 when an error box was shown.
  // Also releases the hardware: a simulated chip whose state file could not
  // be saved then makes a successful command fail (1) with that line.
  int Finish(int status);

 private:
  void Use(std::unique_ptr<station::Station> station);

  GlobalOptions options_;
  TerminalPort port_;
  // What the simulation reports of its files; outlives the station.
  sim::SimReport simReport_;
  std::unique_ptr<station::Station> station_;
  std::atomic<ProgrammingContext*> context_{nullptr};  // the station's, for the signal handler
  std::atomic<const std::function<bool()>*> alsoStop_{nullptr};
  std::atomic<bool> productionRun_{false}, runStopped_{false};
};

struct Command {
  const char* name;
  const char* usage;  // arguments after the name
  const char* help;   // one line
  int (*run)(Session& session, const std::vector<std::string>& args);
};

// Every command of the tool, in the order --help lists them.
const std::vector<Command>& Commands();

// Prints "usage: ..." for one command to standard error; returns kExitUsage.
int UsageError(const Command& command, const std::string& why);

// Checks before the operation starts that the output file `path` can be
// written (a device or FIFO is written in place). -1 when it can, else
// kExitFailed after one line saying why.
int CheckOutputFile(const Command& command, const std::string& path);

}  // namespace quorvel::cli
