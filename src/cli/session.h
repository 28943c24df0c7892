// One run of quorvel-cli: the global options, the operator port, the hardware
// (real or simulated) and the programming context the command works on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_port.h"
#include "core/clock.h"
#include "core/context.h"

namespace quorvel::cli {

// Exit status of every command.
enum ExitCode : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

struct GlobalOptions {
  bool chinese = false;
  AutoAnswer answer = AutoAnswer::Ask;
  std::string dataDir;    // --data: folder with config.xml, eng/, chn/
  std::string chip;       // --chip NAME
  bool hv = false;        // --hv
  std::string cable;      // --cable lpt|serial
  int speed = 1;          // --speed 1..5
  bool xtal = false;      // --xtal
  bool skipBlank = false; // --skip-blank
  std::optional<std::string> simulate;  // --simulate[=hid|hv|usbasp|lpt|serial]
  std::string simChip;    // --sim-chip NAME|none
  std::string simState;   // --sim-state FILE
  std::string libusb;     // --libusb PATH
};

class Session {
 public:
  explicit Session(GlobalOptions options);
  ~Session();

  GlobalOptions& Options() { return options_; }
  TerminalPort& Port() { return port_; }
  Hardware& Devices() { return hardware_; }
  // Simulated hardware runs on simulated time; it lives as long as the session.
  VirtualClock& SimulatedClock() { return simulatedClock_; }
  // The programming context, built on first use with the hardware as it stands.
  ProgrammingContext& Context();

  // Exit status after a command: 1 when an error box was shown.
  int Finish(int status) const;

 private:
  GlobalOptions options_;
  TerminalPort port_;
  RealClock realClock_{/*calibrateOnFirstUse=*/true};
  VirtualClock simulatedClock_;
  Hardware hardware_;
  std::unique_ptr<ProgrammingContext> context_;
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

}  // namespace quorvel::cli
