/*
 * Implements the version and help commands; both print only to standard output and return
 * kExitDone, and help with a command name looks it up in the same table and reports misuse through
 * UsageError.
 */
#include <cstdio>

#include "cli/options.h"
#include "cli/session.h"

namespace quorvel::cli {

int RunVersion(Session&, const std::vector<std::string>&) {
  std::printf("quorvel-cli %s\n", QUORVEL_VERSION);
  return kExitDone;
}

// help: the whole help; help COMMAND: that command's usage and line.
int RunHelp(Session&, const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintHelp(stdout);
    return kExitDone;
  }
  const Command& self = *FindCommand("help");
  if (args.size() > 1) return UsageError(self, "takes one command");
  const Command* command = FindCommand(args[0]);
  if (!command) return UsageError(self, "unknown command '" + args[0] + "'");
  // An empty usage, as for version, leaves no space after the name: "usage: quorvel-cli [options]
  // version".
  std::printf("usage: quorvel-cli [options] %s%s%s\n\n", command->name, command->usage[0] ? " " : "",
              command->usage);
  PrintCommandLine(stdout, *command);
  return kExitDone;
}

}  // namespace quorvel::cli
