#include "cli/session.h"

namespace quorvel::cli {

// Each area keeps its commands in its own file and adds one line here.
int RunVersion(Session& session, const std::vector<std::string>& args);
int RunConvert(Session& session, const std::vector<std::string>& args);
int RunChecksum(Session& session, const std::vector<std::string>& args);

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"version", "", "print the program's version", RunVersion},
      {"convert", "[--eeprom] IN OUT", "load IN into the Flash (or EEPROM) buffer and save it as OUT", RunConvert},
      {"checksum", "FILE", "load FILE as Load Flash does and show its size and checksum labels", RunChecksum},
  };
  return commands;
}

}  // namespace quorvel::cli
