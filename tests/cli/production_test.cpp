// Production runs through the built quorvel-cli against the simulated HID
// programmer and the simulated USBasp: the Auto chain on several devices with
// serial numbers, calibration values and a production log; project files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::ReadFile;
using test::WriteFile;

class Production : public testing::Test {
 protected:
  test::TempDir dir;

  CliRun Cli(const std::string& sim, const std::string& args, const std::string& env = "") {
    return test::RunCli(dir, env, sim + " --sim-state chip.state --chip ATmega8 " + args);
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // The chip's bytes as read back through the programmer.
  std::string ReadBack(const std::string& sim, const char* command) {
    std::remove((dir / "back.bin").c_str());
    const CliRun run = Cli(sim, std::string(command) + " back.bin");
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(dir / "back.bin");
  }
  void Image() {
    std::string image;
    for (int i = 0; i < 1500; ++i) image += static_cast<char>(i * 13 + 5);
    WriteFile(dir / "fw.bin", image);
    WriteFile(dir / "data.bin", std::string("\x11\x22\x33\x44", 4));
  }
};

TEST_F(Production, TenDevicesWithSerialsCalibrationAndALog) {
  Image();
  for (const char* sim : {"--simulate", "--simulate=usbasp"}) {
    SCOPED_TRACE(sim);
    std::remove((dir / "log.csv").c_str());
    const CliRun run = Cli(sim,
                           "--yes auto --erase --write-flash --verify-flash --write-eeprom --verify-eeprom "
                           "--flash fw.bin --eeprom data.bin --serial 1000@0x700 --calibration 1@0x20+4:eeprom "
                           "--count 10 --wait-insert --log log.csv",
                           "QUORVEL_SIM_FAULT=swap:1");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.out, "Successfully done ("), 10) << run.out;
    EXPECT_NE(run.out.find("\n10: Erase,Write Flash,Verify Flash,Write Eeprom,Verify Eeprom,Write SN:1009 At:0x700,"
                           "Calibration1-102 At:0x20,Successfully done ("),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("devices: 10 done, 0 failed\n"), std::string::npos);

    const std::vector<std::string> log = Lines(ReadFile(dir / "log.csv"));
    ASSERT_EQ(log.size(), 11u);
    EXPECT_EQ(log[0].rfind("date_time,chip,programmer,", 0), 0u);
    for (int i = 1; i <= 10; ++i) {
      EXPECT_NE(log[i].find(",ATmega8,"), std::string::npos) << log[i];
      EXPECT_NE(log[i].find("," + std::to_string(999 + i) + ",1=0x9A@0x20,"), std::string::npos) << log[i];
      EXPECT_NE(log[i].find("Verify Eeprom,\",ok,"), std::string::npos) << log[i];
    }
    // The last device: serial 1009 little-endian, calibration byte 0x96 + 4.
    const std::string flash = ReadBack(sim, "read-flash");
    ASSERT_GE(flash.size(), 0x704u);
    EXPECT_EQ(flash.substr(0x700, 4), std::string("\xF1\x03\x00\x00", 4));
    const std::string eeprom = ReadBack(sim, "read-eeprom");
    ASSERT_GT(eeprom.size(), 0x20u);
    EXPECT_EQ(eeprom[0x20], '\x9A');
    EXPECT_EQ(eeprom.substr(0, 4), "\x11\x22\x33\x44");
  }
}

TEST_F(Production, FailedDevicesAreCountedLoggedAndNotNumbered) {
  Image();
  // Flash byte 5 never programs: every device fails its verify. Each was
  // written, so each keeps its number.
  CliRun run = Cli("--simulate",
                   "--yes auto --erase --write-flash --verify-flash --write-eeprom --flash fw.bin "
                   "--eeprom data.bin --serial 1000@0x700 --count 2 --wait-insert --log log.csv",
                   "QUORVEL_SIM_FAULT=stuck:5,swap:1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Count(run.err, "Error: "), 2) << run.err;
  EXPECT_EQ(run.out.find("Successfully done"), std::string::npos);
  EXPECT_NE(run.out.find("devices: 0 done, 2 failed\n"), std::string::npos);
  const std::vector<std::string> log = Lines(ReadFile(dir / "log.csv"));
  ASSERT_EQ(log.size(), 3u);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_NE(log[i].find("," + std::to_string(999 + i) +
                          ",,\"Erase,Write Flash,Verify Flash,\",verify-flash: Flash Verify Error at: 5h,"),
              std::string::npos)
        << log[i];
  }
  EXPECT_EQ(ReadBack("--simulate", "read-eeprom"), "") << "the EEPROM step was skipped";

  // Without --yes the next chip is asked for; no answer (end of input) stops
  // the run, and fewer devices than asked make the status 1.
  run = Cli("--simulate", "auto --write-flash --flash fw.bin --count 3");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Insert chip 2 of 3 and press Enter (q to stop): "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("devices: 1 done, 0 failed\n"), std::string::npos) << run.out;

  // A transfer failing at points across a single run: one error, no success.
  // Each run starts from an erased chip, so that it erases, writes and
  // verifies (a chip that holds the image passes the pre-verify unwritten).
  for (int transfer : {2, 9, 15, 40}) {
    SCOPED_TRACE(transfer);
    std::remove((dir / "log.csv").c_str());
    std::remove((dir / "chip.state").c_str());
    run = Cli("--simulate", "auto --signature --erase --write-flash --verify-flash --flash fw.bin --log log.csv",
              "QUORVEL_SIM_FAULT=transfer:" + std::to_string(transfer));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(run.err, "Error: "), 1) << run.err;
    EXPECT_EQ(run.out.find("Successfully done"), std::string::npos);
    const std::vector<std::string> lines = Lines(ReadFile(dir / "log.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find(",ok,"), std::string::npos) << lines[1];
  }
}

TEST_F(Production, ProjectFilesCarryTheSetUpAndTheNextSerial) {
  Image();
  CliRun run = test::RunCli(dir, "",
                            "--chip ATmega8 project save p.prj --erase --write-flash --verify-flash --flash fw.bin "
                            "--eeprom data.bin --serial 500@0x100:be --fuses 0xE4,0xD9");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "p.prj").size(), 1500u + 4 + 79);
  run = test::RunCli(dir, "", "project show p.prj");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("chip ATmega8\nsteps erase write-flash verify-flash\nfuses 0xE4,0xD9,"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("serial 500 at 0x100, big-endian, flash\n"), std::string::npos) << run.out;

  // Two devices from the project alone; the next number is written back.
  run = test::RunCli(dir, "QUORVEL_SIM_FAULT=swap:1",
                     "--simulate --sim-state chip.state --yes auto --project p.prj --save-project --count 2 "
                     "--wait-insert");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2: Erase,Write Flash,Verify Flash,Write SN:501 At:0x100,Successfully done"),
            std::string::npos)
      << run.out;
  EXPECT_NE(test::RunCli(dir, "", "project show p.prj").out.find("serial 502 at 0x100"), std::string::npos);
  EXPECT_EQ(ReadBack("--simulate", "read-flash").substr(0x100, 4), std::string("\x00\x00\x01\xF5", 4));
}

TEST_F(Production, UsageErrors) {
  for (const char* args : {"auto --serial 1000", "auto --serial x@0x10", "auto --calibration 5@0x10", "auto --count 0",
                           "auto --save-project", "auto --bogus", "project show", "image write --flash fw.bin",
                           "image read", "image erase --count 2"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli("--simulate", args).status, 2);
  }
  // A serial whose bytes would leave the EEPROM buffer.
  const CliRun run = Cli("--simulate", "auto --serial 1@0x1FFE:eeprom");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("outside the EEPROM buffer"), std::string::npos) << run.err;
}

// The simulated HID programmer's image store, from the file it keeps beside
// the chip's state ("image <size>" and the raw bytes).
std::string StoredHidImage(const std::string& programmerFile) {
  const std::string all = ReadFile(programmerFile);
  const size_t at = all.find("\nimage ");
  if (at == std::string::npos) return {};
  const size_t data = all.find('\n', at + 1) + 1;
  const size_t size = std::stoul(all.substr(at + 7));
  return all.substr(data, size);
}

TEST_F(Production, ImagesRoundTripThroughTheHidProgrammer) {
  std::string flash(1000, '\0');
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<char>(i * 7 + 3);
  flash.replace(256, 256, std::string(256, '\xFF'));  // blank bytes inside the data come back as they are
  WriteFile(dir / "fw.bin", flash);
  WriteFile(dir / "data.bin", "\x01\x02\x03");
  CliRun run = Cli("--simulate",
                   "image write --write-flash --write-eeprom --verify-flash --flash fw.bin "
                   "--eeprom data.bin",
                   "QUORVEL_SIM_LOG=sim.log");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Image data successfully written ("), std::string::npos) << run.out;
  const std::string store = StoredHidImage(dir / "chip.state.programmer");
  ASSERT_EQ(store.size(), 131072u);  // block code 2: 512 blocks of 256 bytes
  EXPECT_EQ(store.substr(32, 1000), flash);
  EXPECT_EQ(store.substr(1032, 3), "\x01\x02\x03");
  EXPECT_EQ(store[0], '\x1C');  // Program Flash, Program EEProm, Verify Flash
  EXPECT_EQ(store.substr(20, 6), std::string("\x03\x00\xE8\x03\x00\x00", 6));
  EXPECT_EQ(store.substr(26, 3), std::string("\xFA\xFF\xFF", 3));  // no programming count

  run = Cli("--simulate", "image read back.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Flash:1000\nEprom:3\n"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(dir / "back.bin"), flash + "\x01\x02\x03");

  // Auto with "Image Data" writes the image instead of programming the chip.
  run = Cli("--simulate", "auto --image --write-flash --flash fw.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Image data successfully written ("), std::string::npos) << run.out;
  EXPECT_EQ(StoredHidImage(dir / "chip.state.programmer").substr(20, 2), std::string("\0\0", 2));

  // A programming count protects the image from being read back.
  ASSERT_EQ(Cli("--simulate", "image write --write-flash --flash fw.bin --count 5").status, 0);
  run = Cli("--simulate", "image read back2.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Image data Protection\n");
  EXPECT_EQ(Cli("--simulate", "image erase").status, 0);
  EXPECT_EQ(StoredHidImage(dir / "chip.state.programmer"), std::string(131072, '\xFF'));
}

// A second, shorter image over a first on programmers that keep their store
// between images (the HID programmer in that mode; the maker's USB firmware
// always does): the blank packets inside the new image reach the store, and
// reading the image back gives the new data only.
TEST_F(Production, AShorterImageOverALongerOneKeepsNothingOfIt) {
  struct Case {
    const char* sim;
    const char* env;
    const char* storeFile;
    size_t header;
    const char* logLine;  // empty: the driver table sends every packet anyway
  };
  const Case cases[] = {
      {"--simulate", "QUORVEL_SIM_IMAGE_STORE=keep", "chip.state.programmer", 32,
       "Write Image: 4 blank packets sent (fewer reports than erasing the image store first) ("},
      {"--simulate=usbasp", "QUORVEL_SIM_PRODUCT=ROVerev", "chip.state.usbasp-image", 28, ""},
  };
  std::string first(3000, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 11 + 1);
  std::string second(1200, '\0');
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>(i * 3 + 2);
  second.replace(256, 768, std::string(768, '\xFF'));  // whole blank 256-byte blocks of the store
  WriteFile(dir / "first.bin", first);
  WriteFile(dir / "second.bin", second);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    std::remove((dir / "chip.state").c_str());
    std::remove((dir / c.storeFile).c_str());
    std::remove((dir / "back.bin").c_str());
    CliRun run = Cli(c.sim, "image write --write-flash --flash first.bin", c.env);
    ASSERT_EQ(run.status, 0) << run.err;
    run = Cli(c.sim, "image write --write-flash --flash second.bin", c.env);
    ASSERT_EQ(run.status, 0) << run.err;
    if (*c.logLine) EXPECT_NE(run.out.find(c.logLine), std::string::npos) << run.out;
    else EXPECT_EQ(run.out.find("blank packets"), std::string::npos) << run.out;

    const std::string store = c.header == 32 ? StoredHidImage(dir / c.storeFile) : ReadFile(dir / c.storeFile);
    ASSERT_GE(store.size(), c.header + second.size());
    EXPECT_TRUE(store.substr(c.header, second.size()) == second);
    run = Cli(c.sim, "image read back.bin", c.env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "back.bin") == second);
  }
}

TEST_F(Production, ImagesOnTheDriverTable) {
  // 70,000 bytes whose first 64 KiB are blank fit the 64 KiB store of the
  // maker's USB firmware: the upper 4,464 bytes follow the header.
  std::string upper(4464, '\0');
  for (size_t i = 0; i < upper.size(); ++i) upper[i] = static_cast<char>(i * 5 + 1);
  WriteFile(dir / "big.bin", std::string(65536, '\xFF') + upper);
  const std::string sim = "--simulate=usbasp";
  const std::string maker = "QUORVEL_SIM_PRODUCT=ROVerev";
  auto cli = [&](const std::string& args, const std::string& env) {
    return test::RunCli(dir, env, sim + " --sim-state m128.state --chip ATmega128 " + args);
  };
  CliRun run = cli("image write --write-flash --flash big.bin", maker);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string store = ReadFile(dir / "m128.state.usbasp-image");
  ASSERT_EQ(store.size(), 65536u);
  EXPECT_EQ(store.substr(22, 4), std::string("\x01\x70\x11\xC8", 4));  // 70,000 = 0x11170
  EXPECT_EQ(store.substr(28, 4464), upper);
  run = cli("image read back.bin", maker);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "back.bin"), upper);

  // Data that do not start with 64 KiB of 0xFF would leave an image without
  // them: refused, the store as it was.
  WriteFile(dir / "full.bin", std::string(70000, '\x11'));
  run = cli("image write --write-flash --flash full.bin", maker);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Error Load Flash & Eeprom too Big\n");
  EXPECT_EQ(ReadFile(dir / "m128.state.usbasp-image"), store);

  // A genuine USBasp keeps no image.
  run = cli("image erase", "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("keeps no offline image"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quorvel
