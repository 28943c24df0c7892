// pin-test as a user runs it, against the simulated ISP and high-voltage
// programmers, some of whose pins are wired dead.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;

// Each test gets its own temporary directory, and every command runs in it as a separate process.
class PinTestCommand : public testing::Test {
 protected:
  test::TempDir dir;
  // The dead-pin variable is set only when `dead` is non-empty, so the default leaves every
  // simulated pin working; entries take the form "socket:13,isp:2".
  CliRun Cli(const std::string& args, const std::string& dead = "") {
    return test::RunCli(dir, dead.empty() ? "" : "QUORVEL_SIM_DEAD_PINS=" + dead, args);
  }
};

TEST_F(PinTestCommand, OnePinOrLine) {
  struct Case {
    const char* args;
    const char* dead;
    const char* out;
  } cases[] = {
      {"--simulate=hv pin-test --socket 5", "", "socket pin 5: active\n"},
      {"--simulate=hv pin-test --socket 13", "socket:13", "socket pin 13: inactive\n"},
      {"--simulate=hv pin-test --socket 0", "", "socket pin released\n"},
      {"--simulate pin-test --isp 3", "", "ISP line 3 (MOSI): active\n"},
      {"--simulate pin-test --isp 2", "isp:2,socket:4", "ISP line 2 (RESET): inactive\n"},
      {"--simulate pin-test --isp 6", "", "ISP line 6 (VTG): inactive\n"},  // the target supply is off
  };
  // SCOPED_TRACE tags each failure with the case's arguments, so one bad case does not hide which
  // command it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args, c.dead);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

// Two of the 40 socket pins are dead, so the summary expects 38 active and 2 inactive.
TEST_F(PinTestCommand, SweepPrintsEverySocketPin) {
  CliRun run = Cli("--simulate=hv pin-test --sweep", "socket:13,socket:40");
  ASSERT_EQ(run.status, 0) << run.err;
  // Pin numbers are padded to two columns, which is why pin 1 has two spaces before it.
  EXPECT_NE(run.out.find("socket pin  1: active\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("socket pin 13: inactive\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("socket pin 40: inactive\n"), std::string::npos) << run.out;
  // Finding no line for pin 41 shows the sweep ends at pin 40.
  EXPECT_EQ(run.out.find("socket pin 41"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n40 pins: 38 active, 2 inactive\n"), std::string::npos) << run.out;

  // The ISP model has no socket: every pin answers inactive.
  run = Cli("--simulate pin-test --sweep");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n40 pins: 0 active, 40 inactive\n"), std::string::npos) << run.out;
}

// Usage errors exit with 2 and a missing programmer exits with 1; in every case only standard
// error carries the message.
TEST_F(PinTestCommand, Refusals) {
  struct Case {
    const char* args;
    int status;
    const char* err;  // a piece of standard error
  } cases[] = {
      {"--simulate pin-test --socket 5", 2, "only the high-voltage programmer has the socket"},
      {"--simulate=hv pin-test --isp 3", 2, "has no ISP connector"},
      {"--simulate=hv pin-test --socket 46", 2, "a socket pin is 1 to 45"},
      {"--simulate pin-test --isp x", 2, "an ISP line is 1 to 6"},
      {"--simulate pin-test", 2, "needs --socket N, --isp N or --sweep"},
      {"--simulate=lpt pin-test --sweep", 1, "no HID programmer answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // No dead pins are given here, so each refusal comes from the arguments or the programmer type
    // alone.
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Standard output stays empty, so a refusal must not print any partial result.
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace quorvel
