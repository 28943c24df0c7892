// Runs the built quorvel-cli as a user runs it, in a test's folder, and
// keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/files/file_test_support.h"

namespace quorvel::test {

struct CliRun {
  int status;
  std::string out, err;
};

// `env` goes before the program (e.g. "QUORVEL_SIM_FAULT=transfer:5"),
// `args` after it; standard input is empty.
inline CliRun RunCli(const TempDir& dir, const std::string& env, const std::string& args) {
  const std::string command = "cd '" + dir.Path().string() + "' && LANG=C " + env +
                              " '" QUORVEL_BIN_DIR "/quorvel-cli' " + args + " >stdout.txt 2>stderr.txt </dev/null";
  const int raw = std::system(command.c_str());
  CliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "stdout.txt"), ReadFile(dir / "stderr.txt")};
  std::remove((dir / "stdout.txt").c_str());
  std::remove((dir / "stderr.txt").c_str());
  return run;
}

}  // namespace quorvel::test
