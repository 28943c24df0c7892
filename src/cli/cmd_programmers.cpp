// programmers: the programmers the station reaches, one line each, with the
// id --programmer takes and what the programmer can do. The one a device
// command would use now is marked with '*'.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "station/programmers.h"

namespace quorvel::cli {
namespace {

std::string CapabilityText(const station::ProgrammerEntry& entry) {
  const station::Capabilities& c = entry.capabilities;
  std::string text;
  auto add = [&text](bool has, const char* name) {
    if (!has) return;
    if (!text.empty()) text += ", ";
    text += name;
  };
  add(c.imageStore, "offline image");
  add(c.highVoltage, "high-voltage mode");
  // Only the identify command tells the two HID models apart.
  add(entry.family == station::ProgrammerFamily::HidProgrammer && entry.model == station::HidModel::Unknown,
      "high-voltage mode on the TQ-418");
  add(c.targetPower, "target power and 3.3 V");
  add(c.pinTests, "pin tests");
  add(c.firmwareUpdate, "firmware update");
  add(c.flashAbove64K, "Flash above 64 KiB");
  return text;
}

}  // namespace

int RunProgrammers(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("programmers");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  if (const int status = session.OpenHardware(self); status >= 0) return status;
  station::Station& station = session.Station();
  const std::vector<station::ProgrammerEntry> list = station.ListProgrammers();
  const auto inUse = station.InUse();
  for (const station::ProgrammerEntry& entry : list) {
    const bool used = inUse && inUse->id == entry.id;
    std::printf("%s %s  %s  [%s]\n", used ? "*" : " ", entry.id.c_str(), station::Describe(entry).c_str(),
                CapabilityText(entry).c_str());
  }
  std::fflush(stdout);
  if (list.empty()) {
    std::fprintf(stderr, "quorvel-cli programmers: no programmer found\n");
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace quorvel::cli
