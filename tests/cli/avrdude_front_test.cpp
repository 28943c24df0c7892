// The avrdude-style options: the same lines run through avrdude and through
// quorvel-cli, each on its own simulated USBasp with an ATmega328P that
// starts fresh; afterwards the two chips (their state files), the files read
// and the exit statuses must be the same. Then what quorvel-cli refuses to
// map, and the pieces of the translation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/avrdude_front.h"
#include "tests/cli/cli_run.h"
#include "tests/support/binary_files.h"

namespace {

namespace fs = std::filesystem;
using quorvel::cli::MemoryOperation;
using quorvel::cli::ParseMemoryOperation;
using quorvel::cli::SpeedStepForBitClock;
using quorvel::test::CliRun;
using quorvel::test::HexRecord;
using quorvel::test::ImageWithGaps;
using quorvel::test::ReadFile;
using quorvel::test::RunCli;
using quorvel::test::SRecord;
using quorvel::test::TempDir;
using quorvel::test::WriteFile;

const std::string kClean =
    "env -u QUORVEL_SIM_FAULT -u QUORVEL_SIM_DEVICES -u QUORVEL_SIM_PRODUCT -u QUORVEL_SIM_LATENCY_US "
    "-u QUORVEL_SIM_LOG -u QUORVEL_SIM_CHIP -u QUORVEL_SIM_STATE LANG=C QUORVEL_DATA='" QUORVEL_SOURCE_DIR "/data'";

std::string IntelHex(const std::vector<uint8_t>& data) {
  std::string text;
  for (size_t at = 0; at < data.size(); at += 16) {
    const std::vector<uint8_t> line(data.begin() + at, data.begin() + std::min(at + 16, data.size()));
    text += HexRecord(0, static_cast<unsigned>(at), line) + "\n";
  }
  return text + ":00000001FF\n";
}

std::string SRecords(const std::vector<uint8_t>& data) {
  std::string text;
  for (size_t at = 0; at < data.size(); at += 16) {
    const std::vector<uint8_t> line(data.begin() + at, data.begin() + std::min(at + 16, data.size()));
    text += SRecord('1', static_cast<unsigned>(at), line) + "\n";
  }
  return text + "S9030000FC\n";
}

// The input files every case may name, in both tools' folders.
void WriteInputs(const fs::path& dir) {
  auto put = [&](const char* name, const std::string& content) { WriteFile((dir / name).string(), content); };
  const std::vector<uint8_t> flash = ImageWithGaps(6000, 1), other = ImageWithGaps(4000, 2);
  const std::vector<uint8_t> eeprom = ImageWithGaps(300, 3);
  put("app.hex", IntelHex(flash));
  put("app.srec", SRecords(other));
  put("app.bin", std::string(other.begin(), other.end()));
  put("app.eep", IntelHex(eeprom));
  put("ee.bin", std::string(eeprom.begin(), eeprom.begin() + 200));
}

struct Case {
  const char* name;
  // Runs one after another on the same chip; all but the last must succeed.
  std::vector<const char*> runs;
  int lastStatus;
  // Files the last run reads from the chip, compared byte for byte.
  std::vector<const char*> outputs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameChipAsAvrdude : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    avrdude_ = quorvel::test::FindAvrdude();
    if (avrdude_.empty()) GTEST_SKIP() << "avrdude is not installed";
    fs::create_directories(dir_.Path() / "avrdude");
    fs::create_directories(dir_.Path() / "quorvel");
    WriteInputs(dir_.Path() / "avrdude");
    WriteInputs(dir_.Path() / "quorvel");
  }

  int RunAvrdude(const std::string& options) {
    const fs::path dir = dir_.Path() / "avrdude";
    std::string env = kClean + " LD_LIBRARY_PATH='" QUORVEL_STANDIN_DIR "'";
#ifdef QUORVEL_ASAN_RUNTIME
    env += " LD_PRELOAD='" QUORVEL_ASAN_RUNTIME "' ASAN_OPTIONS=detect_leaks=0";  // the stand-in has the sanitizers
#endif
    env += " QUORVEL_SIM_CHIP=ATmega328P QUORVEL_SIM_STATE='" + (dir / "chip.state").string() + "'";
    const std::string command = "cd '" + dir.string() + "' && " + env + " '" + avrdude_ +
                                "' -C /etc/avrdude.conf -p m328p -c usbasp " + options + " >>log.txt 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  CliRun RunQuorvel(const std::string& options) {
    const fs::path dir = dir_.Path() / "quorvel";
    const std::string command = "cd '" + dir.string() + "' && " + kClean +
                                " '" QUORVEL_BIN_DIR
                                "/quorvel-cli' --simulate usbasp --sim-chip ATmega328P --sim-state chip.state "
                                "-p m328p -c usbasp " +
                                options + " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile((dir / "stdout.txt").string()),
            ReadFile((dir / "stderr.txt").string())};
  }

  // The chip's fuses as `read-fuses` prints them, from a copy of its state file.
  std::string FusesRead(const char* tool) {
    const fs::path dir = dir_.Path() / tool;
    fs::copy_file(dir / "chip.state", dir / "fuses.state", fs::copy_options::overwrite_existing);
    const std::string command = "cd '" + dir.string() + "' && " + kClean +
                                " '" QUORVEL_BIN_DIR
                                "/quorvel-cli' --simulate=usbasp --sim-chip ATmega328P --sim-state fuses.state "
                                "--chip ATmega328P read-fuses >fuses.txt 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    const std::string out = ReadFile((dir / "fuses.txt").string());
    EXPECT_EQ(status, 0) << out;
    std::string values;  // "low 0xE2" and so on, without the dated log line
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("low ", 0) == 0 || line.rfind("high ", 0) == 0 || line.rfind("extended ", 0) == 0)
        values += line + "\n";
    EXPECT_FALSE(values.empty()) << out;
    return values;
  }

  static std::string WithoutFuses(std::string state) {
    const size_t at = state.rfind("\nfuses ");
    if (at != std::string::npos) state.erase(at + 1, state.find('\n', at + 1) - at);
    return state;
  }

  std::string Avrdude(const char* name) { return ReadFile((dir_.Path() / "avrdude" / name).string()); }
  std::string Quorvel(const char* name) { return ReadFile((dir_.Path() / "quorvel" / name).string()); }

  std::string avrdude_;
  TempDir dir_;
};

TEST_P(SameChipAsAvrdude, LeavesTheChipAsAvrdudeDoes) {
  const Case& c = GetParam();
  for (size_t i = 0; i < c.runs.size(); ++i) {
    const bool last = i + 1 == c.runs.size();
    const int expected = last ? c.lastStatus : 0;
    const int avrdude = RunAvrdude(c.runs[i]);
    const CliRun quorvel = RunQuorvel(c.runs[i]);
    ASSERT_EQ(avrdude, expected) << c.runs[i] << "\n" << Avrdude("log.txt");
    ASSERT_EQ(quorvel.status, expected) << c.runs[i] << "\n" << quorvel.err;
    // The fuse bytes as a programmer reads them back: avrdude clears the bits
    // a fuse byte does not have before it writes, quorvel-cli keeps them, and
    // the chip reads them as 1 either way.
    EXPECT_EQ(FusesRead("quorvel"), FusesRead("avrdude")) << "after " << c.runs[i];
    const std::string a = WithoutFuses(Avrdude("chip.state")), q = WithoutFuses(Quorvel("chip.state"));
    ASSERT_FALSE(a.empty()) << "avrdude's run kept no chip";
    if (a != q) {
      size_t at = 0;
      while (at < a.size() && at < q.size() && a[at] == q[at]) ++at;
      FAIL() << "after '" << c.runs[i] << "' the chips differ from byte " << at << " of the state file ("
             << a.substr(0, a.find("\nflash")) << ")\nquorvel-cli said:\n"
             << quorvel.err;
    }
  }
  for (const char* name : c.outputs) {
    EXPECT_TRUE(fs::exists(dir_.Path() / "avrdude" / name)) << name;
    EXPECT_EQ(Quorvel(name), Avrdude(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SameChipAsAvrdude,
    ::testing::Values(
        Case{"FlashEepromAndLowFuse", {"-U flash:w:app.hex:i -U eeprom:w:app.eep:i -U lfuse:w:0xE2:m"}, 0, {}},
        Case{"FormatsAndTheOtherFuses",
             {"-U flash:w:app.srec:s -U eeprom:w:ee.bin:r -U hfuse:w:0xD9:m -U efuse:w:0xFD:m -U eeprom:w:1,2,0x03:m"},
             0,
             {}},
        Case{"FormatsDetected", {"-U flash:w:app.hex -U eeprom:w:app.eep -U flash:v:app.hex:a"}, 0, {}},
        // Only a Flash write erases: the EEPROM run keeps the Flash.
        Case{"EepromAloneKeepsFlash", {"-U flash:w:app.hex:i", "-U eeprom:w:app.eep:i"}, 0, {}},
        // The erase comes before the -U, wherever -e stands.
        Case{"EraseBeforeTheOperations",
             {"-U flash:w:app.hex:i -U eeprom:w:app.eep:i", "-U flash:r:f.bin:r -U eeprom:r:e.bin:r -e"},
             0,
             {"f.bin", "e.bin"}},
        // No erase: the new image lands on the old one and its verify fails.
        Case{"NoEraseThenVerifyFails", {"-U flash:w:app.hex:i", "-D -U flash:w:app.bin:r"}, 1, {}},
        Case{"NoEraseNoVerify", {"-U flash:w:app.hex:i", "-D -V -U flash:w:app.bin:r"}, 0, {}},
        Case{"NoWrite", {"-U flash:w:app.hex:i", "-n -e -U flash:w:app.bin:r -U lfuse:w:0xE2:m"}, 0, {}},
        Case{"Reads",
             {"-U flash:w:app.hex:i -U eeprom:w:app.eep:i -U lfuse:w:0xE2:m",
              "-U flash:r:f.bin:r -U eeprom:r:e.bin:r -U lfuse:r:l.txt:h -U hfuse:r:h.txt:d -U efuse:r:e.txt:b "
              "-U lock:r:lock.bin:r -U signature:r:sig.txt:h"},
             0,
             {"f.bin", "e.bin", "l.txt", "h.txt", "e.txt", "lock.bin", "sig.txt"}},
        Case{"VerifyAgainstAnotherImage", {"-U flash:w:app.hex:i", "-U flash:v:app.bin:r"}, 1, {}},
        // The first failing -U ends the run: the EEPROM after it stays blank.
        Case{"FailureStopsTheLine", {"-U flash:v:app.hex:i -U eeprom:w:app.eep:i"}, 1, {}},
        Case{"Lock", {"-U flash:w:app.hex:i -U lock:w:0xFC:m"}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What cannot be mapped is said, exits 2, and touches no chip.
TEST(AvrdudeStyleOptions, WhatCannotBeMappedExitsTwo) {
  TempDir dir;
  const struct {
    const char* options;
    const char* said;
  } cases[] = {
      {"-p m328p -c avrisp2 -U flash:r:x.bin:r", "-c avrisp2 cannot be mapped"},
      {"-p m328p -c usbasp -x section_config", "-x cannot be mapped"},
      {"-p m328p -c usbasp -F -U flash:r:x.bin:r", "-F cannot be mapped"},
      {"-p m328p -c usbasp -U boot:r:x.bin:r", "memory 'boot' cannot be mapped"},
      {"-p m328p -c usbasp -U flash:x:x.bin:r", "op r, w or v"},
      {"-p m328p -c usbasp -U flash:w:x.bin:h", "format h is for output only"},
      {"-p m328p -c usbasp -U signature:w:0x1E:m", "cannot be written"},
      {"-p m328p -c usbasp -P /dev/parport0", "is no port of the USBasp programmer"},
      {"-p m328p -c stk200 -U flash:r:x.bin:r", "does not go with --simulate=usbasp"},
      {"-p m328p -c usbasp -B fast", "-B fast is no bit clock"},
      {"-c usbasp -U flash:r:x.bin:r", "no part given"},
      {"-p m8 -c usbasp -U efuse:r:x.txt:h", "ATmega8 has no efuse"},
      {"-p m328p -c usbasp write-flash app.hex", "take no command"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(dir, kClean, std::string("--simulate usbasp --sim-state chip.state ") + c.options);
    EXPECT_EQ(run.status, 2) << c.options << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.options << "\n" << run.err;
    EXPECT_FALSE(fs::exists(dir.Path() / "x.bin")) << c.options;
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "chip.state")) << "a refused line reached the chip";
}

TEST(AvrdudeStyleOptions, ListsPartsAndProgrammers) {
  TempDir dir;
  const CliRun parts = RunCli(dir, kClean, "-p '?'");
  EXPECT_EQ(parts.status, 0) << parts.err;
  EXPECT_NE(parts.out.find("m328p      = ATmega328P"), std::string::npos) << parts.out;
  EXPECT_NE(parts.out.find("s8253      = AT89S8253"), std::string::npos) << parts.out;
  const CliRun programmers = RunCli(dir, kClean, "-c '?'");
  EXPECT_EQ(programmers.status, 0) << programmers.err;
  for (const char* id : {"usbasp ", "quorvel-hid ", "quorvel-hv ", "stk200 ", "dapa ", "ponyser "})
    EXPECT_NE(programmers.out.find(std::string("  ") + id), std::string::npos) << id << "\n" << programmers.out;
}

// Every id of the table names a part of the catalogue, and no id twice.
TEST(AvrdudeStyleOptions, PartTableNamesCataloguedParts) {
  std::vector<std::pair<std::string, std::string>> ids;
  std::string error;
  ASSERT_TRUE(quorvel::cli::LoadPartIds(QUORVEL_SOURCE_DIR "/data", ids, error)) << error;
  EXPECT_GT(ids.size(), 100u);
  std::set<std::string> seen;
  for (const auto& [id, name] : ids) {
    EXPECT_TRUE(seen.insert(id).second) << id << " twice";
    EXPECT_TRUE(fs::exists(QUORVEL_SOURCE_DIR "/data/eng/" + name + ".xml")) << id << " = " << name;
  }
}

TEST(AvrdudeStyleOptions, ReadsMemoryOperations) {
  const struct {
    const char* text;
    const char* memory;
    char op;
    const char* file;
    char format;
  } good[] = {
      {"flash:w:app.hex:i", "flash", 'w', "app.hex", 'i'},
      {"flash:w:app.hex", "flash", 'w', "app.hex", 'a'},
      {"lfuse:w:0xE2:m", "lfuse", 'w', "0xE2", 'm'},
      {"eeprom:r:C:\\out.hex:i", "eeprom", 'r', "C:\\out.hex", 'i'},  // a colon in the name, format given
      {"eeprom:r:dir:sub/out.bin", "eeprom", 'r', "dir:sub/out.bin", 'a'},
      {"app.hex", "flash", 'w', "app.hex", 'a'},
      {"signature:r:-:h", "signature", 'r', "-", 'h'},
  };
  for (const auto& g : good) {
    std::string error;
    const auto op = ParseMemoryOperation(g.text, error);
    ASSERT_TRUE(op) << g.text << ": " << error;
    EXPECT_EQ(op->memory, g.memory) << g.text;
    EXPECT_EQ(op->op, g.op) << g.text;
    EXPECT_EQ(op->file, g.file) << g.text;
    EXPECT_EQ(op->format, g.format) << g.text;
  }
  for (const char* bad : {"flash:w", "flash:w:", "fuses:w:0xE2:m", "flash:q:x:i", "flash:r:x:m", "flash:w:x:z",
                          "calibration:w:0x40:m", "flash:w:-:i"}) {
    std::string error;
    EXPECT_FALSE(ParseMemoryOperation(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(AvrdudeStyleOptions, BitClockPicksNoFasterStep) {
  const struct {
    const char* text;
    int step;
  } cases[] = {{"0.5", 1}, {"1", 1},    {"3", 2},    {"3.1", 3},      {"10us", 3},  {"60", 4},
               {"100", 5}, {"1000", 5}, {"1MHz", 1}, {"187.5kHz", 3}, {"20kHz", 4}, {"10kHz", 5}};
  for (const auto& c : cases) {
    const auto step = SpeedStepForBitClock(c.text);
    ASSERT_TRUE(step) << c.text;
    EXPECT_EQ(*step, c.step) << c.text;
  }
  for (const char* bad : {"", "fast", "-1", "0", "5 ms", "nan"}) EXPECT_FALSE(SpeedStepForBitClock(bad)) << bad;
}

}  // namespace
