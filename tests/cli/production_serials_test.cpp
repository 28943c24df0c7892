// Production runs that must never give one serial number to two devices,
// nor report a device that was not programmed as it was loaded: sizes and
// places checked before anything is sent, the signature question, the wait
// for the next chip, Ctrl-C and killed runs, runs sharing one project.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/background_cli.h"
#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::Background;
using test::CliRun;
using test::ReadFile;
using test::WriteFile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bytes of a simulated chip's EEPROM as its state file keeps them
// (cells past those stored are blank).
std::string StateEeprom(const std::string& stateFile) {
  const std::string all = ReadFile(stateFile);
  const size_t at = all.find("\neeprom ");
  if (at == std::string::npos) return {};
  std::istringstream head(all.substr(at + 8, 40));
  size_t size = 0, stored = 0;
  head >> size >> stored;
  const size_t data = all.find('\n', at + 1) + 1;
  std::string eeprom = all.substr(data, stored);
  eeprom.resize(size, '\xFF');
  return eeprom;
}

// A 4-byte little-endian serial number at `address`; nullopt when blank.
std::optional<uint32_t> StateSerial(const std::string& stateFile, size_t address) {
  const std::string e = StateEeprom(stateFile);
  if (e.size() < address + 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(e[address + static_cast<size_t>(i)]);
  if (v == 0xFFFFFFFFu) return std::nullopt;
  return v;
}

// The chips a run with the swap:N fault took out of the socket, in order.
std::vector<std::string> TakenOut(const test::TempDir& dir, const std::string& state) {
  std::vector<std::string> files;
  for (int k = 1; std::filesystem::exists(dir / (state + ".out." + std::to_string(k))); ++k)
    files.push_back(dir / (state + ".out." + std::to_string(k)));
  return files;
}

class ProductionSerials : public testing::Test {
 protected:
  test::TempDir dir;

  CliRun Cli(const std::string& args, const std::string& env = "") { return test::RunCli(dir, env, args); }
  void Data() {
    std::string image;
    for (int i = 0; i < 600; ++i) image += static_cast<char>(i * 7 + 3);
    WriteFile(dir / "fw.bin", image);
    WriteFile(dir / "data.bin", std::string("\x11\x22\x33\x44", 4));
    WriteFile(dir / "f40k.bin", std::string(40000, '\x5A'));
  }
  // A project numbering devices from 500, little-endian, at EEPROM 0x10.
  void Project() {
    const CliRun run = Cli(
        "--chip ATmega8 project save p.prj --erase --write-flash --write-eeprom --flash fw.bin --eeprom data.bin "
        "--serial 500@0x10:eeprom");
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string ProjectSerial() { return Cli("project show p.prj").out; }
};

TEST_F(ProductionSerials, WhatDoesNotFitTheChipIsRefusedBeforeAnythingIsSent) {
  Data();
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"auto --write-flash --flash f40k.bin",
       "Flash data of 40000 bytes is larger than the 32768 bytes of ATmega328P Flash"},
      {"auto --write-flash --flash fw.bin --serial 1000@0x9000",
       "the serial number at 0x9000 (4 bytes) lies outside the 32768 bytes of ATmega328P Flash"},
      {"auto --write-eeprom --eeprom data.bin --serial 100@0x3FE:eeprom:dec:width=3",
       "the serial number at 0x3FE (3 bytes) lies outside the 1024 bytes of ATmega328P EEPROM"},
      {"auto --write-eeprom --eeprom data.bin --calibration 1@0x600+0:eeprom",
       "calibration value 1 at 0x600 lies outside the 1024 bytes of ATmega328P EEPROM"},
      {"image write --write-flash --flash f40k.bin", "Flash data of 40000 bytes is larger than the 32768 bytes"},
      {"project save p.prj --flash f40k.bin", "Flash data of 40000 bytes is larger than the 32768 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(dir / "t.log");
    const CliRun run =
        Cli(std::string("--simulate --sim-state chip.state --chip ATmega328P --yes ") + c.args + " --log log.csv",
            "QUORVEL_SIM_LOG=t.log");
    // project and image take no --log: a usage error then, which sends nothing either
    if (Has(c.args, "auto")) {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Has(run.err, c.says)) << run.err;
      EXPECT_FALSE(Has(ReadFile(dir / "t.log"), "spi")) << "nothing reached the chip";
      EXPECT_FALSE(std::filesystem::exists(dir / "log.csv"));
    }
    EXPECT_FALSE(Has(run.out, "Successfully"));
  }
  for (const Case& c : {cases[4], cases[5]}) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(std::string("--simulate --sim-state chip.state --chip ATmega328P ") + c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "p.prj"));
}

TEST_F(ProductionSerials, OnlyForceSignatureGoesOnWithAnotherChip) {
  Data();
  const std::string args =
      "--chip ATmega8 --sim-chip ATmega16 --simulate --sim-state chip.state --yes auto --signature --write-flash "
      "--flash fw.bin --serial 7@0x10:eeprom --log log.csv";
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "--force-signature")) << run.err;
  EXPECT_FALSE(Has(run.out, "Successfully"));
  std::vector<std::string> log = Lines(ReadFile(dir / "log.csv"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Has(log[1], ",signature: ")) << log[1];

  run = Cli("--force-signature " + args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "Write SN:7 At:0x10,Successfully done")) << run.out;
}

// Between devices the run waits for the chip to change; the serial numbers
// take the form, step or list asked for.
TEST_F(ProductionSerials, WaitInsertProgramsEachNewChipWithItsOwnNumber) {
  Data();
  const std::string run =
      "--chip ATmega8 --simulate --sim-state chip.state auto --erase --write-flash --write-eeprom --flash fw.bin "
      "--eeprom data.bin --wait-insert --log log.csv ";
  CliRun r = Cli(run + "--count 3 --serial 1000@0x10:dec:width=6:step=5:eeprom", "QUORVEL_SIM_FAULT=swap:1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "Waiting for chip 3 of 3")) << r.err;
  std::vector<std::string> chips = TakenOut(dir, "chip.state");
  ASSERT_EQ(chips.size(), 2u);
  chips.push_back(dir / "chip.state");
  const char* expected[] = {"001000", "001005", "001010"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string eeprom = StateEeprom(chips[i]);
    EXPECT_EQ(eeprom.substr(0, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(eeprom.substr(0x10, 6), expected[i]);
  }

  // A list of two numbers for three devices: the third is not touched.
  for (const std::string& chip : chips) std::filesystem::remove(chip);
  WriteFile(dir / "list.txt", "# lot 12\n120034\n120035\n");
  std::filesystem::remove(dir / "log.csv");
  r = Cli(run + "--count 3 --serial-list list.txt --serial @0x10:bcd:width=3:eeprom", "QUORVEL_SIM_FAULT=swap:1");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "no serial number for device 3: the list list.txt has no serial number left")) << r.err;
  EXPECT_TRUE(Has(r.out, "devices: 2 done, 0 failed")) << r.out;
  chips = TakenOut(dir, "chip.state");
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(StateEeprom(chips[0]).substr(0x10, 3), std::string("\x12\x00\x34", 3));
  EXPECT_EQ(StateEeprom(chips[1]).substr(0x10, 3), std::string("\x12\x00\x35", 3));
  EXPECT_EQ(StateEeprom(dir / "chip.state").substr(0, 4), "\xFF\xFF\xFF\xFF") << "the new chip was not touched";
  EXPECT_EQ(Lines(ReadFile(dir / "log.csv")).size(), 3u);

  // Without --wait-insert the operator is asked, --yes or not.
  r = Cli("--yes " + run.substr(0, run.find("--wait-insert")) + "--count 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "Insert chip 2 of 2 and press Enter (q to stop): ")) << r.err;
  EXPECT_TRUE(Has(r.out, "devices: 1 done, 0 failed")) << r.out;
}

// Ctrl-C while the run waits for the next chip: the summary, the project
// saved, the record kept. A record that can no longer be written stops the
// run before the next device.
TEST_F(ProductionSerials, CtrlCBetweenDevicesEndsTheRunCleanly) {
  Data();
  Project();
  const std::vector<std::string> args = {"--simulate", "--sim-state", "chip.state", "auto",  "--project",
                                         "p.prj",      "--save-project", "--count",   "3", "--log", "log.csv"};
  {
    Background run(dir, {}, args);
    ASSERT_TRUE(run.WaitForError("Insert chip 2 of 3")) << ReadFile(run.err);
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.Wait(), 130) << ReadFile(run.err);
    EXPECT_TRUE(Has(ReadFile(run.out), "devices: 1 done, 0 failed")) << ReadFile(run.out);
  }
  EXPECT_TRUE(Has(ProjectSerial(), "serial 501 at 0x10")) << ProjectSerial();
  EXPECT_EQ(StateSerial(dir / "chip.state", 0x10), 500u);
  std::vector<std::string> log = Lines(ReadFile(dir / "log.csv"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Has(log[1], ",500,")) << log[1];

  {
    Background run(dir, {}, args, "second");
    ASSERT_TRUE(run.WaitForError("Insert chip 2 of 3")) << ReadFile(run.err);
    std::filesystem::remove(dir / "log.csv");
    std::filesystem::create_directory(dir / "log.csv");
    run.Type("\n");
    EXPECT_EQ(run.Wait(), 1);
    const std::string err = ReadFile(run.err);
    EXPECT_TRUE(Has(err, "the run stops here")) << err;
    EXPECT_FALSE(Has(err, "Insert chip 3 of 3")) << err;
    EXPECT_TRUE(Has(ReadFile(run.out), "devices: 2 done, 0 failed")) << ReadFile(run.out);
  }
  EXPECT_TRUE(Has(ProjectSerial(), "serial 503 at 0x10")) << ProjectSerial();
}

TEST_F(ProductionSerials, ImageCountsOutsideTheProgrammersCounterAreRefused) {
  Data();
  for (const char* count : {"65535", "65536", "70000"}) {
    SCOPED_TRACE(count);
    const CliRun run =
        Cli(std::string("--simulate --chip ATmega8 image write --write-flash --flash fw.bin --count ") + count);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "--count takes 1 to 65534 programmings for an image")) << run.err;
  }
  EXPECT_EQ(Cli("--simulate --chip ATmega8 image write --write-flash --flash fw.bin --count 65534").status, 0);
  CliRun image = Cli("--simulate --chip ATmega8 auto --image --serial 1@0x10");
  EXPECT_EQ(image.status, 2);
  EXPECT_TRUE(Has(image.err, "--image writes the offline image as it is")) << image.err;
  // Written through Auto, the image's time is logged.
  image = Cli("--simulate --chip ATmega8 auto --image --write-flash --flash fw.bin --log log.csv");
  ASSERT_EQ(image.status, 0) << image.err;
  const std::vector<std::string> log = Lines(ReadFile(dir / "log.csv"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Has(log[1], ",ok,")) << log[1];
  EXPECT_FALSE(Has(log[1], ",ok,0.000")) << log[1];
}

// Two runs that share one project take their numbers through it.
TEST_F(ProductionSerials, TwoRunsOnOneProjectTakeDistinctNumbers) {
  Data();
  Project();
  std::vector<std::unique_ptr<Background>> runs;
  for (const char* state : {"a.state", "b.state"})
    runs.push_back(std::make_unique<Background>(
        dir, std::vector<std::string>{"QUORVEL_SIM_FAULT=swap:1"},
        std::vector<std::string>{"--simulate", "--sim-state", state, "auto", "--project", "p.prj", "--save-project",
                                 "--count", "5", "--wait-insert", "--log", "log.csv"},
        state));
  for (auto& run : runs) EXPECT_EQ(run->Wait(), 0) << ReadFile(run->err);
  std::map<uint32_t, int> chips;
  for (const char* state : {"a.state", "b.state"}) {
    std::vector<std::string> files = TakenOut(dir, state);
    files.push_back(dir / state);
    for (const std::string& f : files)
      if (const auto serial = StateSerial(f, 0x10)) ++chips[*serial];
  }
  ASSERT_EQ(chips.size(), 10u);
  for (const auto& [serial, devices] : chips) {
    EXPECT_EQ(devices, 1) << serial;
    EXPECT_TRUE(serial >= 500 && serial < 510) << serial;
  }
  EXPECT_EQ(Lines(ReadFile(dir / "log.csv")).size(), 11u);
  EXPECT_TRUE(Has(ProjectSerial(), "serial 510 at 0x10")) << ProjectSerial();
}

// Runs stopped by SIGINT or killed at random points never leave one serial
// number on two devices: every chip taken out of the socket, the one left
// in it, and the log's rows are read back.
TEST_F(ProductionSerials, StoppedAndKilledRunsNeverUseANumberTwice) {
  Data();
  Project();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(0, 2500);
  const std::vector<std::string> args = {"--simulate=usbasp", "--sim-state", "chip.state", "auto", "--project",
                                         "p.prj", "--save-project", "--count", "20", "--wait-insert", "--log",
                                         "log.csv"};
  for (int round = 0; round < 8; ++round) {
    const int delay = delayMs(random);
    const int signal = round % 2 ? SIGKILL : SIGINT;
    SCOPED_TRACE(testing::Message() << "round " << round << " signal " << signal << " after " << delay << " ms");
    Background run(dir, {"QUORVEL_SIM_FAULT=swap:1"}, args, "kill" + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(run.pid, signal);
    const int status = run.Wait();
    // 130: stopped; 0: all done; killed by the signal itself: before the
    // program took its signals (a loaded machine may take that long to start).
    EXPECT_TRUE(status == 130 || status == 0 || status == -signal) << status << "\n" << ReadFile(run.err);
  }
  // A run after them all goes on as usual.
  std::vector<std::string> last = args;
  last[8] = "3";
  {
    Background run(dir, {"QUORVEL_SIM_FAULT=swap:1"}, last, "last");
    EXPECT_EQ(run.Wait(), 0) << ReadFile(run.err);
  }
  std::vector<std::string> chips = TakenOut(dir, "chip.state");
  chips.push_back(dir / "chip.state");
  std::map<uint32_t, int> written;
  for (const std::string& chip : chips)
    if (const auto serial = StateSerial(chip, 0x10)) ++written[*serial];
  EXPECT_GE(written.size(), 3u);
  for (const auto& [serial, devices] : written) EXPECT_EQ(devices, 1) << "serial " << serial << " on two chips";
  std::map<std::string, int> logged;
  for (const std::string& line : Lines(ReadFile(dir / "log.csv"))) {
    if (!Has(line, "\",ok,")) continue;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
      if (c == '"') quoted = !quoted;
      else if (c == ',' && !quoted) fields.emplace_back();
      else fields.back() += c;
    }
    ASSERT_GT(fields.size(), 9u) << line;
    ++logged[fields[9]];
  }
  for (const auto& [serial, rows] : logged) EXPECT_EQ(rows, 1) << "serial " << serial << " logged twice as ok";
  // The project goes on after every number any run took.
  const std::string show = ProjectSerial();
  const size_t at = show.find("serial ");
  ASSERT_NE(at, std::string::npos) << show;
  const uint32_t next = static_cast<uint32_t>(std::stoul(show.substr(at + 7)));
  for (const auto& [serial, devices] : written) EXPECT_LT(serial, next);
}

}  // namespace
}  // namespace quorvel
