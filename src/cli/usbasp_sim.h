// --simulate=usbasp: the device commands reach a simulated USBasp programmer
// through the stand-in libusb 0.1 library built beside the program. The
// USBasp driver set loads it exactly as it loads the system's library; only
// the library path differs. The stand-in takes the chip and the state file
// from the environment, which is set here before the library is loaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/session.h"

namespace quorvel::cli {

// <executable folder>/../lib/libusb-0.1.so.4
std::string SimulatedLibusbPath(const std::string& executableFolder);

// The environment the stand-in reads, from --sim-chip (else --chip),
// --sim-state and --data; options not given leave the environment alone.
std::vector<std::pair<std::string, std::string>> SimulatedUsbaspEnvironment(const GlobalOptions& options);

// Points the session's hardware at the stand-in (unless --libusb names a
// library) and sets its environment. False with `error` set when the build
// holds no stand-in library.
bool UseSimulatedUsbasp(Session& session, std::string& error);

}  // namespace quorvel::cli
