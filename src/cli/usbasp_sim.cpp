#include "cli/usbasp_sim.h"

#include <cstdlib>

#include "chipdb/data_folder.h"

namespace quorvel::cli {

std::string SimulatedLibusbPath(const std::string& executableFolder) {
  return executableFolder + "/../lib/libusb-0.1.so.4";
}

std::vector<std::pair<std::string, std::string>> SimulatedUsbaspEnvironment(const GlobalOptions& options) {
  std::vector<std::pair<std::string, std::string>> env;
  const std::string& chip = options.simChip.empty() ? options.chip : options.simChip;
  if (!chip.empty()) env.emplace_back("QUORVEL_SIM_CHIP", chip);
  if (!options.simState.empty()) env.emplace_back("QUORVEL_SIM_STATE", options.simState);
  if (!options.dataDir.empty()) env.emplace_back("QUORVEL_DATA", options.dataDir);
  return env;
}

bool UseSimulatedUsbasp(Session& session, std::string& error) {
  Hardware& hardware = session.Devices();
  if (session.Options().libusb.empty()) {
    const std::string folder = chipdb::ExecutableFolder();
    const std::string path = folder.empty() ? std::string() : SimulatedLibusbPath(folder);
    if (path.empty() || !chipdb::FileExists(path)) {
      error = "the simulated USBasp programmer is not available in this build (no stand-in libusb-0.1.so.4 in " +
              (folder.empty() ? std::string("the build's lib folder") : folder + "/../lib") + ")";
      return false;
    }
    hardware.libusbPath = path;
  }
  for (const auto& [name, value] : SimulatedUsbaspEnvironment(session.Options())) setenv(name.c_str(), value.c_str(), 1);
  return true;
}

}  // namespace quorvel::cli
