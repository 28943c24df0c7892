// Fault plans, the transfer log, the environment options, timing, the state
// file and the chip factory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "sim/faults.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "sim/timing.h"
#include "sim/transfer_log.h"
#include "tests/sim/sim_parts.h"

namespace quorvel::sim::test {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("quorvel-sim-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FaultPlan, ParsesTheDocumentedSyntax) {
  struct Case {
    const char* text;
    bool ok;
    const char* canonical;
  } cases[] = {
      {"", true, ""},
      {"transfer:3", true, "transfer:3"},
      {" transfer:3 , transfer:0x10,noanswer ", true, "transfer:3,transfer:16,noanswer"},
      {"stuck:0x1F00,busy", true, "stuck:0x1F00,busy"},
      {"stuck:4096", true, "stuck:0x1000"},
      {"transfer:0", false, ""},
      {"transfer:", false, ""},
      {"transfer:x", false, ""},
      {"stuck:-1", false, ""},
      {"busy:1", false, ""},
      {"explode", false, ""},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string error;
    EXPECT_EQ(FaultPlan::Parse(c.text, plan, &error), c.ok) << c.text;
    EXPECT_EQ(plan.ToString(), c.canonical) << c.text;
    EXPECT_EQ(error.empty(), c.ok) << c.text;
  }
}

TEST(FaultPlan, CountsTransfers) {
  FaultPlan plan;
  ASSERT_TRUE(FaultPlan::Parse("transfer:2,transfer:4", plan));
  std::vector<bool> fails;
  for (int i = 0; i < 5; ++i) fails.push_back(plan.NextTransferFails());
  EXPECT_EQ(fails, (std::vector<bool>{false, true, false, true, false}));
}

TEST(TransferLog, OneLinePerCallAndNothingWithoutAFile) {
  TempDir dir;
  TransferLog off;
  EXPECT_FALSE(off.Enabled());
  const uint8_t out[] = {0xAC, 0x53, 0x00, 0x00};
  const uint8_t in[] = {0xFF, 0xAC, 0x53, 0x00};
  off.Bytes("avr", "instr", out, in);
  EXPECT_EQ(off.LinesWritten(), 0u);

  TransferLog log(dir.File("log.txt"));
  ASSERT_TRUE(log.Enabled());
  log.Bytes("avr", "instr", out, in);
  std::vector<uint8_t> big(40, 0x11);
  log.Bytes("hid", "set2", big);
  log.Line("usb ctrl %02x", 0xC0);
  EXPECT_EQ(ReadAll(dir.File("log.txt")),
            "avr instr AC 53 00 00 -> FF AC 53 00\n"
            "hid set2 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
            "11 11 ... (40 bytes)\n"
            "usb ctrl c0\n");
}

TEST(TransferLog, ChipsLogEachInstructionAndCommand) {
  TempDir dir;
  TransferLog log(dir.File("chip.log"));
  VirtualClock clock;
  ChipSetup setup;
  setup.clock = &clock;
  setup.log = &log;
  auto avr = MakeChip(Atmega328p().head, Atmega328p().info, setup);
  EnterAvr(*avr);
  Isp(*avr, 0x30, 0x00, 0x01, 0x00);
  auto flash = MakeChip(W25q32().head, W25q32().info, setup);
  flash->SetReset(false);
  for (uint8_t b : {0x9F, 0xFF, 0xFF, 0xFF}) flash->Transfer(b);
  flash->SetReset(true);
  EXPECT_EQ(ReadAll(dir.File("chip.log")),
            "avr instr AC 53 00 00 -> FF AC 53 00\n"
            "avr instr 30 00 01 00 -> 00 30 00 95\n"
            "spi cmd   9F FF FF FF -> FF EF 40 16\n");
}

TEST(SimOptions, FromEnvironment) {
  const char* names[] = {"QUORVEL_SIM_CHIP",  "QUORVEL_SIM_STATE",   "QUORVEL_SIM_LOG", "QUORVEL_SIM_LATENCY_US",
                         "QUORVEL_SIM_FAULT", "QUORVEL_SIM_PRODUCT", "QUORVEL_DATA"};
  for (const char* n : names) unsetenv(n);
  const SimOptions defaults = SimOptions::FromEnvironment();
  EXPECT_EQ(defaults.usbaspProduct, "USBasp");
  EXPECT_EQ(defaults.latencyUs, 0u);
  setenv("QUORVEL_SIM_CHIP", "ATmega2560", 1);
  setenv("QUORVEL_SIM_STATE", "/tmp/s", 1);
  setenv("QUORVEL_SIM_LOG", "/tmp/l", 1);
  setenv("QUORVEL_SIM_LATENCY_US", "250", 1);
  setenv("QUORVEL_SIM_FAULT", "busy", 1);
  setenv("QUORVEL_SIM_PRODUCT", "RUDura", 1);
  setenv("QUORVEL_DATA", "/opt/data", 1);
  const SimOptions o = SimOptions::FromEnvironment();
  EXPECT_EQ(o.chip, "ATmega2560");
  EXPECT_EQ(o.stateFile, "/tmp/s");
  EXPECT_EQ(o.logFile, "/tmp/l");
  EXPECT_EQ(o.latencyUs, 250u);
  EXPECT_EQ(o.fault, "busy");
  EXPECT_EQ(o.usbaspProduct, "RUDura");
  EXPECT_EQ(o.dataDir, "/opt/data");
  setenv("QUORVEL_SIM_LATENCY_US", "12abc", 1);
  EXPECT_EQ(SimOptions::FromEnvironment().latencyUs, 0u) << "a bad number is ignored";
  for (const char* n : names) unsetenv(n);
}

TEST(SimTiming, VirtualClocksMoveAtOnce) {
  VirtualClock clock;
  SimTiming timing(clock, 100);
  EXPECT_TRUE(timing.Virtual());
  timing.Transfer(kUsbFrameNs);
  EXPECT_EQ(clock.NowNs(), kUsbFrameNs + 100'000);
  timing.Wait(5'000'000);
  EXPECT_EQ(clock.NowNs(), kUsbFrameNs + 5'100'000);
  EXPECT_EQ(clock.WaitedNs(), 0u) << "simulated time is not host waiting";

  DeviceClock device;
  const uint64_t before = device.NowNs();
  device.DelayMs(2000);
  EXPECT_GE(device.NowNs() - before, 2'000'000'000u);
  EXPECT_TRUE(SimTiming(device, 0).Virtual());
  RealClock real;
  EXPECT_FALSE(SimTiming(real, 0).Virtual());
}

TEST(StateFile, RoundTripAcrossRuns) {
  TempDir dir;
  const std::string path = dir.File("chip.state");
  VirtualClock clock;
  {
    auto chip = Make(Atmega328p(), clock, nullptr, path);
    ChipMemory& m = *chip->Memory();
    m.FlashCells()[0] = 0x0C;
    m.FlashCells()[0x7FFF] = 0x94;
    m.EepromCells()[3] = 0x33;
    m.FuseCells()[1] = 0xDE;
    m.LockCell() = 0xFC;
    m.CalibrationCells()[0] = 0x7A;
  }  // saved on destruction
  auto chip = Make(Atmega328p(), clock, nullptr, path);
  ChipMemory& m = *chip->Memory();
  EXPECT_EQ(m.FlashCells()[0], 0x0C);
  EXPECT_EQ(m.FlashCells()[0x7FFF], 0x94);
  EXPECT_EQ(m.FlashCells()[1], 0xFF);
  EXPECT_EQ(m.EepromCells()[3], 0x33);
  EXPECT_EQ(m.FuseCells()[1], 0xDE);
  EXPECT_EQ(m.LockCell(), 0xFC);
  EXPECT_EQ(m.Calibration(0), 0x7A);
  m.FlashCells()[5] = 0x00;
  ASSERT_TRUE(chip->Save());
  EXPECT_FALSE(fs::exists(path + ".tmp" + std::to_string(::getpid()))) << "temporary file renamed away";
  auto again = Make(Atmega328p(), clock);
  EXPECT_EQ(LoadChipState(path, *again->Memory()), StateLoad::kLoaded);
  EXPECT_EQ(again->Memory()->FlashCells()[5], 0x00);
}

// A state file of the ATmega328P with a few bytes kept, and its text.
std::string SavedAtmega328p(const std::string& path) {
  VirtualClock clock;
  {
    auto chip = Make(Atmega328p(), clock, nullptr, path);
    chip->Memory()->FlashCells()[0] = 0x0C;
    chip->Memory()->LockCell() = 0xFC;
  }
  return ReadAll(path);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(StateFile, AnotherChipsOrADamagedFileIsRefusedAndLeftAsItIs) {
  TempDir dir;
  const std::string path = dir.File("chip.state");
  const std::string good = SavedAtmega328p(path);
  struct Case {
    const char* what;
    std::string text;
    StateLoad result;
    const char* problem;
  };
  const Case cases[] = {
      {"another chip", Replaced(good, "chip ATmega328P", "chip ATmega2560"), StateLoad::kOtherChip,
       "written for 'ATmega2560', not for ATmega328P"},
      {"negative size", Replaced(good, "flash 32768 1", "flash -5 1"), StateLoad::kBad, "bad flash line"},
      {"size of another part", Replaced(good, "flash 32768 1", "flash 65536 1"), StateLoad::kBad,
       "flash size 65536, but the ATmega328P has 32768"},
      {"lock past its byte", Replaced(good, "lock FC", "lock 1C0"), StateLoad::kBad, "bad lock line 'lock 1C0'"},
      {"two fuses", Replaced(good, "fuses 62 D9 FF", "fuses 62 D9"), StateLoad::kBad, "bad fuses line"},
      {"cut short", good.substr(0, good.find("flash 32768 1\n") + 14), StateLoad::kBad, "flash bytes cut short"},
      {"no end", Replaced(good, "end\n", ""), StateLoad::kBad, "no end line"},
      {"more after the end", good + "x", StateLoad::kBad, "data after the end line"},
      {"not a state file", "hello\n", StateLoad::kBad, "not a simulated-chip state file"},
  };
  VirtualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(path, std::ios::binary) << c.text; }
    auto fresh = Make(Atmega328p(), clock);
    std::string error;
    EXPECT_EQ(LoadChipState(path, *fresh->Memory(), &error), c.result);
    EXPECT_EQ(fresh->Memory()->FlashCells()[0], 0xFF) << "nothing taken from a refused file";
    EXPECT_NE(error.find("state file " + path + ": " + c.problem), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    SimReport report;
    ChipSetup setup;
    setup.clock = &clock;
    setup.stateFile = path;
    setup.report = &report;
    EXPECT_EQ(MakeChip(Atmega328p().head, Atmega328p().info, setup, &error), nullptr);
    EXPECT_EQ(report.stateRefused, error);
    EXPECT_EQ(ReadAll(path), c.text) << "a refused file is never replaced";
  }
  { std::ofstream(path, std::ios::binary) << good; }
  EXPECT_EQ(LoadChipState(path, *Make(Atmega328p(), clock)->Memory()), StateLoad::kLoaded) << "the fixture is sound";
}

TEST(StateFile, OnlyARegularFileIsOpenedAndNeverWaitedOn) {
  TempDir dir;
  VirtualClock clock;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  for (const char* name : {"fifo", "folder"}) {
    SCOPED_TRACE(name);
    auto chip = Make(Atmega328p(), clock);
    auto load = std::async(std::launch::async, [&] {
      std::string error;
      const StateLoad result = LoadChipState(dir.File(name), *chip->Memory(), &error);
      return std::make_pair(result, error);
    });
    ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the load waits";
    const auto [result, error] = load.get();
    EXPECT_EQ(result, StateLoad::kBad);
    EXPECT_NE(error.find(dir.File(name) + ": is a " + (name == std::string("fifo") ? "FIFO" : "folder")),
              std::string::npos)
        << error;
  }
  EXPECT_EQ(LoadChipState(dir.File("missing"), *Make(Atmega328p(), clock)->Memory()), StateLoad::kNoFile);
}

TEST(StateFile, AFailedSaveIsReported) {
  TempDir dir;
  VirtualClock clock;
  const std::string folder = dir.File("gone");
  fs::create_directory(folder);
  SimReport report;
  ChipSetup setup;
  setup.clock = &clock;
  setup.stateFile = folder + "/chip.state";
  setup.report = &report;
  auto chip = MakeChip(Atmega328p().head, Atmega328p().info, setup);
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->Save());
  EXPECT_EQ(report.saveFailed, "");
  fs::remove_all(folder);
  chip->Memory()->FlashCells()[0] = 0x12;  // an unchanged chip would not be saved again
  EXPECT_FALSE(chip->Save());
  EXPECT_EQ(report.saveFailed.rfind("state file " + setup.stateFile + " cannot be written: ", 0), 0u)
      << report.saveFailed;
  EXPECT_TRUE(report.stateRefused.empty());
}

TEST(StateFile, CheckedAgainstTheChipByNameWithoutBuildingIt) {
  TempDir dir;
  const std::string path = dir.File("chip.state");
  const std::string good = SavedAtmega328p(path);
  SimOptions options;
  options.dataDir = std::string(QUORVEL_SOURCE_DIR) + "/data";
  options.stateFile = path;
  std::string error;
  for (const char* chip : {"atmega328p", "none", "", "ATmega9999"}) {  // the last is the builder's to report
    options.chip = chip;
    EXPECT_TRUE(CheckStateFile(options, &error)) << chip << ": " << error;
  }
  options.chip = "ATmega2560";
  EXPECT_FALSE(CheckStateFile(options, &error));
  EXPECT_EQ(error, "state file " + path + ": written for 'ATmega328P', not for ATmega2560 (refused, left as it is)");
  EXPECT_EQ(ReadAll(path), good);
  options.stateFile = dir.File("new.state");
  EXPECT_TRUE(CheckStateFile(options, &error));
  EXPECT_FALSE(fs::exists(options.stateFile));
}

// A save writes only what changed, through a link into the file it names,
// and never leaves its temporary file.
TEST(StateFile, SavedOnlyWhenChangedAndThroughLinks) {
  TempDir dir;
  VirtualClock clock;
  const std::string real = dir.File("real.state"), link = dir.File("link.state");
  SavedAtmega328p(real);
  fs::create_symlink(real, link);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);
  {
    auto chip = Make(Atmega328p(), clock, nullptr, link);
    ASSERT_TRUE(chip->Save());
  }
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged state is not rewritten";
  {
    auto chip = Make(Atmega328p(), clock, nullptr, link);
    chip->Memory()->EepromCells()[0] = 0x42;
  }
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
  auto chip = Make(Atmega328p(), clock);
  ASSERT_EQ(LoadChipState(real, *chip->Memory()), StateLoad::kLoaded);
  EXPECT_EQ(chip->Memory()->EepromCells()[0], 0x42);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.File(""))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.state", "real.state"}));
}

// While one process uses a state file, another is refused it and leaves it
// as it is; the lock follows the file across this process's saves.
TEST(StateFile, OneProcessAtATime) {
  TempDir dir;
  VirtualClock clock;
  const std::string path = dir.File("chip.state");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The holder: creates the file, saves twice (each save replaces it), then
    // waits for the parent.
    VirtualClock own;
    auto chip = Make(Atmega328p(), own, nullptr, path);
    chip->Memory()->FlashCells()[0] = 0x01;
    bool ok = chip && chip->Save();
    chip->Memory()->FlashCells()[0] = 0x02;
    ok = ok && chip->Save();
    char c = ok ? '1' : '0';
    if (::write(ready[1], &c, 1) != 1) _exit(3);
    if (::read(done[0], &c, 1) != 1) _exit(4);
    chip.reset();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  const std::string before = ReadAll(path);
  SimReport report;
  ChipSetup setup;
  setup.clock = &clock;
  setup.stateFile = path;
  setup.report = &report;
  std::string error;
  EXPECT_EQ(MakeChip(Atmega328p().head, Atmega328p().info, setup, &error), nullptr);
  EXPECT_EQ(error, "state file " + path + " is in use by another process (left as it is)");
  EXPECT_EQ(report.stateRefused, error);
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Free again once the holder is gone.
  auto chip = MakeChip(Atmega328p().head, Atmega328p().info, setup, &error);
  ASSERT_NE(chip, nullptr) << error;
  EXPECT_EQ(chip->Memory()->FlashCells()[0], 0x02);
}

TEST(ChipFactory, ByCatalogueNameFromTheShippedData) {
  VirtualClock clock;
  ChipSetup setup;
  setup.clock = &clock;
  const std::string data = std::string(QUORVEL_SOURCE_DIR) + "/data";
  std::string error;
  auto chip = MakeChipByName("atmega328p", data, setup, &error);
  ASSERT_NE(chip, nullptr) << error;
  EXPECT_EQ(chip->Memory()->Head().Name, "ATmega328P");
  EXPECT_EQ(chip->Memory()->FlashSize(), 32768u);
  EnterAvr(*chip);
  EXPECT_EQ(Isp(*chip, 0x30, 0, 1, 0)[3], 0x95);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0xD9);
  // Only bits 0..2 of the extended fuse exist: the others read 1 whatever is written.
  Isp(*chip, 0xAC, 0xA4, 0, 0x05);
  clock.Advance(10'000'000);
  EXPECT_EQ(Isp(*chip, 0x50, 0x08, 0, 0)[3], 0xFD);
  Isp(*chip, 0xAC, 0xA8, 0, 0x00);  // the high fuse has all eight bits
  clock.Advance(10'000'000);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0x00);

  auto socket = MakeChipByName("none", data, setup, &error);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->Memory(), nullptr);
  EXPECT_EQ(EnterAvr(*socket), (Reply{0xFF, 0xFF, 0xFF, 0xFF}));

  EXPECT_EQ(MakeChipByName("ATmega9999", data, setup, &error), nullptr);
  EXPECT_NE(error.find("ATmega9999"), std::string::npos);

  for (const char* name : {"AT89S52", "W25Q32", "ATmega2560"}) {
    auto c = MakeChipByName(name, data, setup, &error);
    EXPECT_NE(c, nullptr) << name << ": " << error;
  }
  ChipSetup noClock;
  EXPECT_EQ(MakeChipByName("ATmega328P", data, noClock, &error), nullptr);
}

}  // namespace
}  // namespace quorvel::sim::test
