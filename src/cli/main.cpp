// quorvel-cli: the command-line front end over the same operations the window runs.
#include <pthread.h>
#include <sys/syscall.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/avrdude_front.h"
#include "cli/json_output.h"
#include "cli/options.h"
#include "cli/session.h"
#include "files/cleanup.h"

#include <unistd.h>

using namespace quorvel::cli;

namespace {

std::atomic<Session*> g_session{nullptr};

// The first Ctrl-C (or SIGTERM) stops the running operation at its next
// checkpoint: the target is released and the command exits 130. A
// production run (auto) then ends before its next device, saving its project
// and printing its summary. With no operation or production run going on, or
// at the second Ctrl-C, the program ends at once:
// after a simulated chip kept what was written to it and the temporary
// files of unfinished saves are gone.
//
// The signals are taken by a thread of their own (sigwait) rather than a
// handler, so that ending the program may save and remove files.
void* WaitForInterrupts(void* blocked) {
  const sigset_t& set = *static_cast<sigset_t*>(blocked);
  for (int interrupts = 0;; ++interrupts) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    Session* session = g_session.load();
    // A production run ends before its next device and saves what it did.
    const bool runStops = interrupts == 0 && session && session->StopProductionRun();
    if (interrupts == 0 && session && (session->StopRunningOperation() || runStops)) continue;
    quorvel::files::RunExitCleanup();
    // Ends every thread at once, as _exit would, but also past the exit
    // checks a sanitizer build hooks into _exit (the main thread is still
    // at work, and its memory is not leaked).
    syscall(SYS_exit_group, kExitCancelled);
  }
  return nullptr;
}

sigset_t g_interrupts;

// Blocks SIGINT and SIGTERM before any constructor runs (threads started
// later inherit the mask): one that comes in the meantime waits, pending,
// for the thread that takes them.
void BlockInterrupts(int, char**, char**) {
  sigemptyset(&g_interrupts);
  sigaddset(&g_interrupts, SIGINT);
  sigaddset(&g_interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &g_interrupts, nullptr);
}
__attribute__((section(".preinit_array"), used)) void (*const g_blockEarly)(int, char**, char**) = BlockInterrupts;

// Starts the thread that takes the blocked signals.
void CatchInterrupts() {
  BlockInterrupts(0, nullptr, nullptr);  // again: harmless, and sure
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitForInterrupts, &g_interrupts) == 0) pthread_detach(thread);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a Ctrl-C a few milliseconds after the start must already
  // end the program the way a later one does.
  CatchInterrupts();
  // A reader that goes away (a pipe closed early) makes a write fail with an
  // error the command reports, instead of ending the program silently.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + 1, argv + argc);
  // --json: from here on standard output carries JSON lines only.
  std::unique_ptr<JsonOutput> json = WantsJson(words) ? std::make_unique<JsonOutput>() : nullptr;
  SetActiveJsonOutput(json.get());
  auto result = [&json](const std::string& command, int status, const std::string& errorBox = {}) {
    if (json) json->Finish(command, status, errorBox);
    return status;
  };
  // avrdude's options (-p m328p -c usbasp -U flash:w:app.hex) instead of a command.
  if (IsAvrdudeStyle(words)) return result("avrdude", RunAvrdudeStyle(words, g_session));
  ParsedCommandLine parsed;
  std::string error;
  if (!ParseCommandLine(words, parsed, error)) {
    std::fprintf(stderr, "quorvel-cli: %s\n", error.c_str());
    PrintHelp(stderr);
    return result(parsed.command, kExitUsage);
  }
  if (parsed.help || parsed.command.empty()) {
    PrintHelp(parsed.help ? stdout : stderr);
    return result(parsed.command, parsed.help ? kExitDone : kExitUsage);
  }
  const Command* command = FindCommand(parsed.command);
  if (!command) {
    std::fprintf(stderr, "quorvel-cli: unknown command '%s'\n", parsed.command.c_str());
    PrintHelp(stderr);
    return result(parsed.command, kExitUsage);
  }
  if (json) json->Start(command->name);
  // A command without options of its own takes none: a word like --verify
  // after it is a mistake to name, not a file too many.
  const std::string usage = command->usage;
  if (usage.find("--") == std::string::npos && usage.find("OPTIONS") == std::string::npos) {
    if (!parsed.commandOptions.empty())
      return result(command->name, UsageError(*command, "unknown option " + parsed.commandOptions[0]));
  }
  Session session(parsed.options);
  session.Port().ReportTo(json.get());
  g_session = &session;
  const int ran = command->run(session, parsed.args);
  if (json) json->SetErrorCode(session.LastErrorCode());
  const int status = session.Finish(ran);
  g_session = nullptr;
  return result(command->name, status, session.Port().LastError());
}
