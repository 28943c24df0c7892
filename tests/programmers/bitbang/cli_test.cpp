// quorvel-cli with the simulated cables end to end: each command a new
// process that sees the chip only through its state file; and a real cable
// whose port is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/binary_files.h"

namespace quorvel::bitbang {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadBytes;
using test::WriteBytes;

// Holds one run of the program. status stays -1 when the shell did not exit normally (for example
// when killed by a signal), which no test expects. out and err are the captured stdout and stderr.
struct Result {
  int status = -1;
  std::string out, err;
};

// Each test gets its own directory and every command runs with it as the working directory, so
// relative names such as flash.bin, back.bin and the state files land there.
class CableCommandLine : public testing::Test {
 protected:
  void SetUp() override {
    // The pid and a counter together keep directories apart, both between tests of one process and
    // between processes that run at once. For example, the second test in process 4242 gets
    // quorvel-cable-cli-4242-2.
    static int serial = 0;
    dir_ = fs::path(testing::TempDir()) /
           ("quorvel-cable-cli-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The directory is kept after a failure so its out.txt, err.txt and state files can be
    // inspected. The error_code overload reports removal problems instead of throwing.
    if (!HasFailure()) fs::remove_all(dir_, ignored);
  }

  std::string In(const std::string& name) const { return (dir_ / name).string(); }

  Result Quorvel(const std::string& args) const { return QuorvelWith("", args); }

  // With `environment` ("NAME=value ") set for the program alone.
  Result QuorvelWith(const std::string& environment, const std::string& args) const {
    // The environment prefix stands before the program on the same shell line, so it applies to
    // that program alone. --lang en makes the English substrings below match. args goes in
    // unquoted so the shell splits it into words. Both streams go to files in the test directory,
    // and each call overwrites them.
    const std::string command = "cd '" + dir_.string() + "' && " + environment +
                                "'" QUORVEL_BIN_DIR "/quorvel-cli' --lang en --data '" +
                                std::string(QUORVEL_SOURCE_DIR) + "/data' " + args + " > out.txt 2> err.txt";
    // On POSIX, std::system returns a wait status, not the exit code, so it is decoded below.
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The files are read only after std::system has returned, when the process has finished
    // writing them.
    const Bytes out = ReadBytes(In("out.txt")), err = ReadBytes(In("err.txt"));
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
  }

  fs::path dir_;
};

// Every step is a separate process that sees only the chip the state file keeps. The steps must
// run in table order: erase before write, and write before verify and read-back.
TEST_F(CableCommandLine, SimulatedCablesProgramVerifyAndReadBack) {
  Bytes flash(3000), eeprom(64);
  // The low byte of i*31 + i/200. For example, i = 250 gives 7751, which is stored as 71.
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 31 + i / 200);
  flash.back() = 0x5A;  // read-flash saves up to the last programmed byte
  // XOR with the index gives 64 distinct EEPROM bytes.
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(0xC3 ^ i);
  WriteBytes(In("flash.bin"), flash);
  WriteBytes(In("eeprom.bin"), eeprom);
  struct Step {
    std::string args;
    std::string logged;  // in the success line
  };
  const Step steps[] = {
      {"signature", "Read ID Successfully"},
      {"erase", "Chip Erase successfully"},
      {"write-flash flash.bin", "1: Flash written successfully"},
      {"verify-flash flash.bin", "Flash Verify successfully"},
      {"write-eeprom eeprom.bin", "EEprom written successfully"},
      {"verify-eeprom eeprom.bin", "EEprom Verify successfully"},
      {"read-flash back.bin", "Flash successfully read"},
  };
  // The serial cable with the CONFIG page's pins moved: the simulated cable follows them.
  for (const std::string cable :
       {"--simulate=lpt --lpt 0x278", "--simulate=serial --pins reset=2,sck=0,mosi=1,miso=3"}) {
    // "--simulate=" is 11 characters, so substr(11, 3) yields "lpt" or "ser". Each cable therefore
    // gets its own state file and its own chip.
    const std::string options = cable + " --chip ATmega328P --sim-state '" + In(cable.substr(11, 3) + ".state") + "' ";
    for (const Step& s : steps) {
      const Result r = Quorvel(options + s.args);
      EXPECT_EQ(r.status, 0) << cable << " " << s.args << "\n" << r.err;
      EXPECT_THAT(r.out, testing::HasSubstr(s.logged)) << cable << " " << s.args;
    }
    // The whole vector is compared, so read-flash must write exactly 3000 bytes as well as the
    // same values.
    EXPECT_EQ(ReadBytes(In("back.bin")), flash) << cable;
    // Removed so the second cable's read-back is judged on a file it wrote itself, not on the
    // first cable's.
    fs::remove(In("back.bin"));
  }
  // 888 in decimal is 0x378 (3*256 + 7*16 + 8), and the listing names the port in hex.
  const Result listed = Quorvel("--simulate=lpt --lpt 888 --chip ATmega328P programmers");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, testing::HasSubstr("* lpt:0x378  parallel-port cable"));
}

TEST_F(CableCommandLine, APortThatIsNotThereIsNamedWithTheReason) {
  const Result r = Quorvel("--cable lpt --lpt /dev/parport97 --chip ATmega328P signature");
  // Status 1 is a failed operation. The tests below use status 2 for wrong usage.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("Programmer can not be found."));
  EXPECT_THAT(r.err, testing::HasSubstr("/dev/parport97: no such parallel port"));
  const Result serial = Quorvel("--cable serial --serial-port /dev/ttyUSB97 --chip ATmega328P signature");
  EXPECT_EQ(serial.status, 1);
  EXPECT_THAT(serial.err, testing::HasSubstr("/dev/ttyUSB97: no such serial port"));
}

TEST_F(CableCommandLine, PinsOutsideTheCablesListsAreRefused) {
  // Pin numbers a cable does not offer, an unknown signal name and an empty number. Each must be
  // refused as usage with status 2, and the message must name --pins.
  const char* cases[] = {"--cable lpt --pins reset=12", "--cable serial --pins sck=3", "--cable lpt --pins miso=5",
                         "--cable lpt --pins clock=1", "--cable lpt --pins reset="};
  for (const char* args : cases) {
    const Result r = Quorvel(std::string(args) + " --chip ATmega328P signature");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_THAT(r.err, testing::HasSubstr("--pins")) << args;
  }
}

// A named wiring sets the cable, its pins and register values; the simulated
// cable follows them. What the other options say wins; a wiring of the other
// cable, an unknown name or a bad register value is wrong usage.
TEST_F(CableCommandLine, NamedWiringsAndRegisterValues) {
  // Each wiring must read the signature. The last one also overrides the wiring's data register
  // values with --lpt-begin and --lpt-end.
  for (const std::string wiring : {"--simulate=lpt --cable-wiring dapa", "--simulate=lpt --cable-wiring stk200",
                                   "--simulate=serial --cable-wiring dasa", "--simulate=serial --cable-wiring ponyser",
                                   "--simulate=lpt --cable-wiring dapa --lpt-begin 0x02,0x05 --lpt-end 0x02"}) {
    const Result r = Quorvel(wiring + " --chip ATmega328P signature");
    EXPECT_EQ(r.status, 0) << wiring << "\n" << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("Read ID Successfully")) << wiring;
  }
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {"--cable-wiring nosuch", "--cable-wiring takes one of default, default-serial, stk200, dapa, ponyser, dasa"},
      {"--simulate=lpt --cable-wiring dasa", "--cable-wiring dasa is a wiring of the serial cable"},
      {"--cable serial --cable-wiring stk200", "--cable-wiring stk200 is a wiring of the parallel cable"},
      {"--lpt-begin 0x100", "--lpt-begin takes the data register value"},
      {"--lpt-end 0x0C,", "--lpt-end takes the data register value"},
  };
  for (const Case& c : cases) {
    const Result r = Quorvel(std::string(c.args) + " --chip ATmega328P signature");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_THAT(r.err, testing::HasSubstr(c.expected)) << c.args;
  }
}

TEST_F(CableCommandLine, AFileThatIsNoParallelPortIsSaidSo) {
  // /dev/null exists and opens, so this failure has to come from the parallel-port check rather
  // than from a missing device.
  const Result r = Quorvel("--cable lpt --lpt /dev/null --chip ATmega328P signature");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("/dev/null: not a parallel port"));
}

// The simulated parallel port takes the fault items the other programmers do.
TEST_F(CableCommandLine, SimulatedPortFaultsFailTheOperation) {
  for (const std::string cable : {"--simulate=lpt", "--simulate=serial"}) {
    // The fault variable is set for the program alone. Each simulated cable must then fail the
    // signature with status 1.
    const Result r = QuorvelWith("QUORVEL_SIM_FAULT=transfer:40 ", cable + " --chip ATmega328P signature");
    EXPECT_EQ(r.status, 1) << cable << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace quorvel::bitbang
