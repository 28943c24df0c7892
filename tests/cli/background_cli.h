// A quorvel-cli running in the background for tests that signal it or type
// into it while it works.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_run.h"

namespace quorvel::test {

// A quorvel-cli started in the background, its standard input a pipe the
// test writes to, its output in files of the test's folder.
struct Background {
  pid_t pid = -1;
  int input = -1;
  std::string out, err;

  Background(const test::TempDir& dir, const std::vector<std::string>& env, const std::vector<std::string>& args,
             const std::string& name = "run") {
    out = dir / (name + ".out");
    err = dir / (name + ".err");
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.Path().c_str()) != 0) _exit(99);
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      setenv("LANG", "C", 1);
      for (const std::string& item : env) putenv(const_cast<char*>(item.c_str()));
      std::vector<char*> argv{const_cast<char*>("quorvel-cli")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QUORVEL_BIN_DIR "/quorvel-cli", argv.data());
      _exit(98);
    }
    close(fds[0]);
    input = fds[1];
  }
  ~Background() {
    if (input >= 0) close(input);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Waits up to a minute for `text` on standard error.
  bool WaitForError(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(err).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Type(const std::string& text) const { ASSERT_EQ(write(input, text.data(), text.size()), ssize_t(text.size())); }
  // The exit status; -signal when a signal ended it.
  int Wait() {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1000;
    pid = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  }
};

}  // namespace quorvel::test
