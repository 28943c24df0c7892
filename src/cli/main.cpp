// quorvel-cli: the command-line front end over the same operations the window runs.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"

#include <unistd.h>

using namespace quorvel::cli;

namespace {

Session* g_session = nullptr;
std::atomic<int> g_interrupts{0};  // lock-free: usable in a signal handler

// The first Ctrl-C (or SIGTERM) stops the running operation at its next
// checkpoint: the target is released and the command exits 130. With no
// operation running, or at the second Ctrl-C, the program ends at once.
void OnInterrupt(int) {
  const bool first = g_interrupts.fetch_add(1) == 0;
  if (first && g_session && g_session->StopRunningOperation()) return;
  _exit(kExitCancelled);
}

void CatchInterrupts(Session& session) {
  g_session = &session;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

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
  // A command without options of its own takes none: a word like --verify
  // after it is a mistake to name, not a file too many.
  const std::string usage = command->usage;
  if (usage.find("--") == std::string::npos && usage.find("OPTIONS") == std::string::npos) {
    if (!parsed.commandOptions.empty()) return UsageError(*command, "unknown option " + parsed.commandOptions[0]);
  }
  Session session(parsed.options);
  CatchInterrupts(session);
  const int status = session.Finish(command->run(session, parsed.args));
  g_session = nullptr;
  return status;
}
