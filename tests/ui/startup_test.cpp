// What the window settles before Qt starts (help, wrong options, a missing
// display), where run.sh sends its arguments, and where the settings live.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/files/file_test_support.h"
#include "ui/settings.h"
#include "ui/window_options.h"

namespace quorvel {
namespace {

struct ShellRun {
  int status;
  std::string out, err;
};

// Runs `command` in a shell in `dir` with the environment given before it.
ShellRun Shell(const test::TempDir& dir, const std::string& command) {
  const std::string line =
      "cd '" + dir.Path().string() + "' && " + command + " >stdout.txt 2>stderr.txt </dev/null";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadFile(dir / "stdout.txt"),
          test::ReadFile(dir / "stderr.txt")};
}

const std::string kWindow = "'" QUORVEL_BIN_DIR "/quorvel'";
// No display of any kind, and Qt left to choose its platform.
const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

TEST(WindowStartup, AnswersBeforeQtWithOrWithoutADisplay) {
  test::TempDir dir;
  const struct {
    const char* args;
    int status;
    const char* inOut;  // in standard output, or in standard error when the status is not 0
  } cases[] = {
      {"--help", 0, "--settings FILE"},
      {"-?", 0, "quorvel-cli help"},
      {"--version", 0, "quorvel "},
      {"--bogus", 2, "quorvel: unknown option '--bogus'\nusage: quorvel"},
      {"--simulate --settings", 2, "--settings needs a value"},
      {"--lang fr", 2, "--lang takes en or zh"},
      // Qt's own options are Qt's: the option after them is still checked.
      {"-style Fusion -reverse --bogus", 2, "unknown option '--bogus'"},
      {"--simulate --settings my.ini", 1, "the window needs one"},
      {"", 1, "xvfb-run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    for (const std::string env : {kNoDisplay, kNoDisplay + "DISPLAY=:99999 "}) {
      const ShellRun run = Shell(dir, env + kWindow + " " + c.args);
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.inOut), std::string::npos) << run.out << run.err;
      if (c.status == 0) {
        size_t start = 0;
        while (start < run.out.size()) {  // lines wrap before 80 columns
          const size_t end = run.out.find('\n', start);
          EXPECT_LT(end - start, 80u) << run.out.substr(start, end - start);
          start = end + 1;
        }
      }
      if (c.status == 1) {
        // One line, naming the way without a window, never Qt's abort.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find("quorvel-cli --simulate"), std::string::npos) << run.err;
      }
    }
  }
  // Which display is missing is named.
  ShellRun run = Shell(dir, kNoDisplay + kWindow);
  EXPECT_EQ(run.err.rfind("quorvel: no display (DISPLAY is not set); the window needs one.", 0), 0u) << run.err;
  run = Shell(dir, kNoDisplay + "DISPLAY=:99999 " + kWindow);
  EXPECT_EQ(run.err.rfind("quorvel: cannot open display :99999;", 0), 0u) << run.err;
  // A platform without a display needs none: the window gets past the check.
  // (A chip the simulation does not know then ends the start.)
  run = Shell(dir, kNoDisplay + "QT_QPA_PLATFORM=offscreen timeout 120 " + kWindow + " --simulate --sim-chip NoSuchChip");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("the window needs one"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("NoSuchChip"), std::string::npos) << run.err;
}

// run.sh starts the window for its options alone and quorvel-cli for a
// command; a value of a window option is never taken for a command.
TEST(WindowStartup, RunShSendsCommandsToTheCommandLineTool) {
  test::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"", "window"},
      {"--simulate --settings my.ini", "window"},
      {"--settings=my.ini --lang zh", "window"},
      {"--simulate=hv --sim-chip ATmega8 --sim-state s.state --chip ATmega8 --data data", "window"},
      {"--programmer usb:001:004 --screenshots out", "window"},
      {"--help", "window"},
      {"help", "cli"},
      {"--simulate --chip ATmega8 signature", "cli"},
      {"convert app.hex app.bin", "cli"},
      {"--settings my.ini chips", "cli"},
  };
  for (const auto& [args, target] : cases) {
    SCOPED_TRACE(args);
    const ShellRun run = Shell(dir, "'" QUORVEL_SOURCE_DIR "/scripts/run-target.sh' " + kWindow + " " + args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(target) + "\n");
  }
  // Every option of the list that takes a value takes it in the parser too.
  for (const ui::WindowOptionSpec& spec : ui::WindowOptionSpecs()) {
    if (!spec.value) continue;
    SCOPED_TRACE(spec.name);
    ui::WindowOptions options;
    std::string error;
    EXPECT_TRUE(ui::ParseWindowOptions({spec.name, "en"}, options, error)) << error;
  }
}

TEST(WindowSettings, InstalledProgramsKeepTheirSettingsInTheUsersConfigFolder) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = xdg ? xdg : "";
  setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
  const struct {
    const char* folder;
    bool writable;
    const char* expected;
  } cases[] = {
      {"/home/u/quorvel/build/release/bin", true, "/home/u/quorvel/build/release/bin/quorvel.ini"},
      {"/media/stick/quorvel", true, "/media/stick/quorvel/quorvel.ini"},  // an unpacked portable folder
      {"/home/u/quorvel/build/release/bin", false, "/home/u/.cfg/quorvel/quorvel.ini"},
      {"/usr/bin", true, "/home/u/.cfg/quorvel/quorvel.ini"},  // root may write there; it must not
      {"/usr/local/bin", true, "/home/u/.cfg/quorvel/quorvel.ini"},
      {"/bin", true, "/home/u/.cfg/quorvel/quorvel.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(ui::SettingsPathFor(c.folder, "quorvel", c.writable), c.expected);
  }
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (home && *home)
    EXPECT_EQ(ui::SettingsPathFor("/usr/bin", "quorvel", true), std::string(home) + "/.config/quorvel/quorvel.ini");
  if (xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace quorvel
