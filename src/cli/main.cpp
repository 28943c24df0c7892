// quorvel-cli: the command-line front end over the same operations the window runs.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"

using namespace quorvel::cli;

int main(int argc, char** argv) {
  // A reader that goes away (a pipe closed early) makes a write fail with an
  // error the command reports, instead of ending the program silently.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + 1, argv + argc);
  ParsedCommandLine parsed;
  std::string error;
  if (!ParseCommandLine(words, parsed, error)) {
    std::fprintf(stderr, "quorvel-cli: %s\n", error.c_str());
    PrintHelp(stderr);
    return kExitUsage;
  }
  if (parsed.help || parsed.command.empty()) {
    PrintHelp(parsed.help ? stdout : stderr);
    return parsed.help ? kExitDone : kExitUsage;
  }
  const Command* command = FindCommand(parsed.command);
  if (!command) {
    std::fprintf(stderr, "quorvel-cli: unknown command '%s'\n", parsed.command.c_str());
    PrintHelp(stderr);
    return kExitUsage;
  }
  Session session(parsed.options);
  return session.Finish(command->run(session, parsed.args));
}
