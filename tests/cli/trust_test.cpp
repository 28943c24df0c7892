// What quorvel-cli must never report as success: failed transfers, chips that
// stay busy, protected serial Flash, images larger than the chip or beyond
// what the programmer can address, and an operation stopped with Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::ReadFile;
using test::WriteFile;

class Trust : public testing::Test {
 protected:
  test::TempDir dir;

  // `env` goes before the program; `sim` is the --simulate option and the
  // chip. Each chip keeps its own state file (another chip's is refused).
  CliRun Cli(const std::string& sim, const std::string& args, const std::string& env = "") {
    const std::string chip = sim.substr(sim.rfind(' ') + 1);
    return test::RunCli(dir, env, sim + " --sim-state " + chip + ".state " + args);
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  static std::string Bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + (i >> 9)) & 0xFF);
    return s;
  }
};

// A driver-table instruction the USBasp cannot deliver (the third request:
// the first after CONNECT and ENABLEPROG) is an error, not a success with
// made-up bytes.
TEST_F(Trust, AFailedUsbaspInstructionFailsTheCommand) {
  for (const char* command :
       {"write-fuses 0xE2,0xD9,0xFD", "write-lock 0xFC", "read-lock", "read-fuses", "signature", "erase"}) {
    SCOPED_TRACE(command);
    const CliRun run = Cli("--simulate=usbasp --chip ATmega328P", command, "QUORVEL_SIM_FAULT=transfer:3");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: USB communication Error\n");
    EXPECT_FALSE(Has(run.out, "successfully")) << run.out;
    EXPECT_FALSE(Has(run.out, "lock 0x") || Has(run.out, "low 0x")) << run.out;
  }
  const CliRun run = Cli("--simulate=usbasp --chip ATmega328P", "read-fuses");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "low 0x62\n")) << "nothing was written: " << run.out;
}

TEST_F(Trust, SerialFlashProtectionAndBusyChips) {
  const std::string sim = "--simulate --chip W25Q64";
  WriteFile(dir / "data.bin", Bytes(1000, 1));
  ASSERT_EQ(Cli(sim, "write-flash data.bin").status, 0);
  ASSERT_EQ(Cli(sim, "write-lock 0x1C").status, 0);

  // A page program under block protection would be ignored by the chip.
  CliRun run = Cli(sim, "write-flash data.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "write-protected (status register 1Ch)")) << run.err;
  EXPECT_FALSE(Has(run.out, "written successfully"));

  // The erase waits for the status write that lifts the protection.
  run = Cli(sim, "erase");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli(sim, "blank-check");
  EXPECT_EQ(run.status, 0) << run.err;

  // A chip that never leaves busy fails every write.
  for (const char* command : {"write-flash data.bin", "erase", "write-lock 0x1C"}) {
    SCOPED_TRACE(command);
    run = Cli(sim, command, "QUORVEL_SIM_FAULT=busy");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "Error: ")) << run.err;
    EXPECT_FALSE(Has(run.out, "successfully")) << run.out;
  }
}

// The cables poll byte and page writes on the host: a chip that never
// finishes fails the write instead of passing it.
TEST_F(Trust, CablePollsThatRunOutFailTheWrite) {
  WriteFile(dir / "data.bin", Bytes(300, 7));
  for (const char* cable : {"lpt", "serial"}) {
    for (const char* chip : {"ATmega328P", "AT90S2313", "AT89S52"}) {
      SCOPED_TRACE(std::string(cable) + " " + chip);
      const std::string sim = std::string("--simulate=") + cable + " --chip " + chip;
      const CliRun run = Cli(sim, "write-flash data.bin", "QUORVEL_SIM_FAULT=busy");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Error: Error writing Flash\n");
      EXPECT_FALSE(Has(run.out, "successfully")) << run.out;
    }
  }
}

// Every write is read back: a chip that never takes the data (the USBasp's
// firmware polls and reports nothing) or a cell that will not program fails
// the command with the first address that differs; --no-verify skips it.
TEST_F(Trust, WritesAreReadBack) {
  WriteFile(dir / "data.bin", Bytes(300, 8));
  WriteFile(dir / "data.eep", Bytes(20, 9));
  struct {
    const char* sim;
    const char* command;
    const char* fault;
    const char* error;
  } cases[] = {
      {"--simulate=usbasp --chip ATmega328P", "write-flash data.bin", "busy", "Error: Flash Verify Error at: 0h\n"},
      {"--simulate=usbasp --chip ATmega328P", "write-eeprom data.eep", "busy", "Error: EEprom Verify Error at: 0h\n"},
      {"--simulate=usbasp --chip ATmega328P", "write-fuses 0xE2", "busy",
       "Error: Fuse verify error at the low fuse: the chip holds 0x62, 0xE2 was written\n"},
      {"--simulate=usbasp --chip ATmega328P", "write-lock 0xFC", "busy",
       "Error: Lock verify error: the chip holds 0xFF, 0xFC was written\n"},
      {"--simulate --chip ATmega328P", "write-flash data.bin", "stuck:0x81", "Error: Flash Verify Error at: 81h\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sim) + " " + c.command);
    std::remove((dir / "ATmega328P.state").c_str());
    const std::string fault = std::string("QUORVEL_SIM_FAULT=") + c.fault;
    CliRun run = Cli(c.sim, c.command, fault);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, c.error)) << run.err;
    // Without the read-back the write passes for done.
    run = Cli(c.sim, std::string(c.command) + " --no-verify", fault);
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST_F(Trust, ImagesThatDoNotFitAreRefused) {
  WriteFile(dir / "big.bin", Bytes(40000, 2));
  WriteFile(dir / "big.eep", Bytes(1500, 3));
  struct {
    const char* sim;
    const char* command;
    const char* message;
  } cases[] = {
      {"--simulate --chip ATmega328P", "write-flash big.bin",
       "big.bin holds 40000 bytes, more than the 32768 bytes of ATmega328P Flash"},
      {"--simulate --chip ATmega328P", "verify-flash big.bin",
       "big.bin holds 40000 bytes, more than the 32768 bytes of ATmega328P Flash"},
      {"--simulate --chip ATmega328P", "write-eeprom big.eep",
       "big.eep holds 1500 bytes, more than the 1024 bytes of ATmega328P EEPROM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CliRun run = Cli(c.sim, c.command);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_FALSE(Has(run.out, "successfully")) << run.out;
  }

  // The maker's USB firmware addresses 64 KiB: nothing past it is written or read.
  WriteFile(dir / "70k.bin", Bytes(70000, 4));
  const std::string maker = "QUORVEL_SIM_PRODUCT=ROVerev";
  for (const char* command : {"write-flash 70k.bin", "read-flash back.bin", "blank-check"}) {
    SCOPED_TRACE(command);
    const CliRun run = Cli("--simulate=usbasp --chip ATmega2560", command, maker);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "reaches only the first 64 KiB")) << run.err;
  }
  WriteFile(dir / "60k.bin", Bytes(60000, 5));
  EXPECT_EQ(Cli("--simulate=usbasp --chip ATmega2560", "write-flash 60k.bin", maker).status, 0);
  EXPECT_EQ(Cli("--simulate=usbasp --chip ATmega2560", "verify-flash 60k.bin", maker).status, 0);
}

// The simulated chip's state file: a save that fails and a file that is
// refused end the command with status 1 and one line, on both kinds.
TEST_F(Trust, StateFilesThatCannotBeUsedFailTheCommand) {
  for (const char* sim : {"--simulate", "--simulate=usbasp"}) {
    SCOPED_TRACE(sim);
    const std::string base = std::string(sim) + " --chip ATmega8";
    CliRun run = Cli(base, "--sim-state nofolder/x.state erase");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "state file nofolder/x.state cannot be written")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

    ASSERT_EQ(Cli(std::string(sim) + " --chip ATmega328P", "erase").status, 0);  // ATmega328P.state
    run = Cli(base, "--sim-state ATmega328P.state erase");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "quorvel-cli: state file ATmega328P.state: written for 'ATmega328P', not for ATmega8 "
              "(refused, left as it is)\n");
  }
  const CliRun run = Cli("--simulate --chip ATmega8", "read-flash nofolder/back.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "quorvel-cli read-flash: cannot write nofolder/back.bin: no folder nofolder")) << run.err;
}

TEST_F(Trust, AMissingOrEmptyImageIsSaid) {
  WriteFile(dir / "empty.hex", ":00000001FF\n");
  const CliRun missing = Cli("--simulate --chip ATmega328P", "write-flash nofile.hex");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: Can't open File nofile.hex: no such file\n");
  const CliRun empty = Cli("--simulate --chip ATmega328P", "write-flash empty.hex");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "quorvel-cli write-flash: empty.hex holds no data\n");
}

TEST_F(Trust, SignaturePrintsWhatWasRead) {
  const CliRun run = Cli("--simulate --chip ATmega328P", "signature");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "\n1E : 95 : 0F\n")) << run.out;
}

// Ctrl-C during a long write: the operation stops between transfers, the
// programmer's last request releases the target, exit status 130.
TEST_F(Trust, CtrlCStopsAWriteCleanly) {
  WriteFile(dir / "image.bin", Bytes(200000, 6));
  const std::string log = dir / "transfers.log";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(99);
    setenv("QUORVEL_SIM_LOG", log.c_str(), 1);
    setenv("QUORVEL_SIM_LATENCY_US", "1000", 1);
    const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    execl(QUORVEL_BIN_DIR "/quorvel-cli", "quorvel-cli", "--simulate=usbasp", "--chip", "ATmega2560", "--sim-state",
          "ATmega2560.state", "write-flash", "image.bin", static_cast<char*>(nullptr));
    _exit(98);
  }
  // Wait until blocks are moving, then interrupt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFile(log);
    if (std::count(text.begin(), text.end(), '\n') > 40) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGINT);
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  EXPECT_TRUE(Has(ReadFile(dir / "stderr.txt"), "Operation cancelled")) << ReadFile(dir / "stderr.txt");
  EXPECT_FALSE(Has(ReadFile(dir / "stdout.txt"), "written successfully"));
  std::string transfers = ReadFile(log);
  while (!transfers.empty() && transfers.back() == '\n') transfers.pop_back();
  const std::string last = transfers.substr(transfers.rfind('\n') + 1);
  EXPECT_TRUE(Has(last, "usb ctrl c0 02 ")) << "the last request is DISCONNECT: " << last;
  size_t blocks = 0;
  for (size_t at = 0; (at = transfers.find("usb ctrl 40 06 ", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_LT(blocks, 200000u / 256) << "stopped before the end";

  // The programmer and the chip are fine for the next command.
  const CliRun run = Cli("--simulate=usbasp --chip ATmega2560", "signature");
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace quorvel
