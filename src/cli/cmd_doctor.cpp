// doctor: what stands between this user and each programmer family, and the
// commands that fix it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "station/doctor.h"

namespace quorvel::cli {

int RunDoctor(Session&, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("doctor");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  const station::DoctorReport report = station::RunDoctor(station::DoctorSetupFromEnvironment());
  std::fputs(report.Text().c_str(), stdout);
  std::fflush(stdout);
  // A report with something in the way is still a report: it was given.
  return kExitDone;
}

}  // namespace quorvel::cli
