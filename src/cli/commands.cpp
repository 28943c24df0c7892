#include "cli/session.h"

namespace quorvel::cli {

// Each area keeps its commands in its own file and adds one line here.
int RunVersion(Session& session, const std::vector<std::string>& args);

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"version", "", "print the program's version", RunVersion},
  };
  return commands;
}

}  // namespace quorvel::cli
