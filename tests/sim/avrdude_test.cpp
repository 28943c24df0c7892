// avrdude, an independent USBasp client, programs simulated chips through the
// stand-in libusb 0.1 library: Flash, EEPROM and fuses are written and
// verified in one run and read back in a second run (a new process that only
// sees the chip through its state file). The read-back must equal the images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/binary_files.h"

namespace {

namespace fs = std::filesystem;
using quorvel::test::Bytes;
using quorvel::test::FindAvrdude;
using quorvel::test::ReadBytes;
using quorvel::test::WriteBytes;

Bytes RandomImage(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes image(size);
  for (auto& b : image) b = static_cast<uint8_t>(random());
  image.back() = 0x5A;  // avrdude trims trailing 0xFF from what it reads
  return image;
}

std::string ReadText(const fs::path& path) {
  const Bytes b = ReadBytes(path);
  std::string text(b.begin(), b.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct Part {
  const char* catalogueName;  // the simulated chip
  const char* avrdudeName;    // -p
  size_t flashBytes;          // image size (even: avrdude reads Flash back in whole words)
  size_t eepromBytes;
};

void PrintTo(const Part& part, std::ostream* os) { *os << part.catalogueName; }

class AvrdudeThroughStandIn : public ::testing::TestWithParam<Part> {
 protected:
  void SetUp() override {
    avrdude_ = FindAvrdude();
    if (avrdude_.empty()) GTEST_SKIP() << "avrdude is not installed";
    dir_ = fs::temp_directory_path() / ("quorvel-avrdude-" + std::to_string(::getpid()) + "-" + GetParam().avrdudeName);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
    if (HasFailure()) std::printf("avrdude's files are kept in %s\n", dir_.c_str());
  }

  // Runs avrdude with the stand-in library in front of the system's; its output goes to <name>.out.
  int Run(const std::string& name, const std::string& operations) {
    const Part& part = GetParam();
    std::string env =
        "env -u QUORVEL_SIM_FAULT -u QUORVEL_SIM_DEVICES -u QUORVEL_SIM_PRODUCT -u QUORVEL_SIM_LATENCY_US "
        "-u QUORVEL_SIM_LOG";
    env += " LD_LIBRARY_PATH='" QUORVEL_STANDIN_DIR "'";
#ifdef QUORVEL_ASAN_RUNTIME
    // The library is built with the sanitizers; avrdude is not.
    env += " LD_PRELOAD='" QUORVEL_ASAN_RUNTIME "' ASAN_OPTIONS=detect_leaks=0";
#endif
    env += " QUORVEL_DATA='" QUORVEL_SOURCE_DIR "/data'";
    env += std::string(" QUORVEL_SIM_CHIP=") + part.catalogueName;
    env += " QUORVEL_SIM_STATE='" + (dir_ / "chip.state").string() + "'";
    const std::string command = "cd '" + dir_.string() + "' && " + env + " '" + avrdude_ +
                                "' -C /etc/avrdude.conf -c usbasp -p " + part.avrdudeName + " " + operations + " > '" +
                                (dir_ / (name + ".out")).string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output(const std::string& name) { return ReadText(dir_ / (name + ".out")); }

  std::string avrdude_;
  fs::path dir_;
};

TEST_P(AvrdudeThroughStandIn, WritesVerifiesAndReadsBackFlashEepromAndFuses) {
  const Part& part = GetParam();
  const Bytes flash = RandomImage(part.flashBytes, 1);
  const Bytes eeprom = RandomImage(part.eepromBytes, 2);
  WriteBytes(dir_ / "flash.bin", flash);
  WriteBytes(dir_ / "eeprom.bin", eeprom);

  ASSERT_EQ(Run("write",
                "-U flash:w:flash.bin:r -U eeprom:w:eeprom.bin:r "
                "-U lfuse:w:0xE2:m -U hfuse:w:0xD9:m -U efuse:w:0xFD:m"),
            0)
      << Output("write");
  const std::string written = Output("write");
  EXPECT_NE(written.find("bytes of flash verified"), std::string::npos) << written;
  EXPECT_NE(written.find("bytes of eeprom verified"), std::string::npos) << written;

  ASSERT_EQ(Run("read",
                "-U flash:r:flash.out.bin:r -U eeprom:r:eeprom.out.bin:r "
                "-U lfuse:r:lfuse.txt:h -U hfuse:r:hfuse.txt:h -U efuse:r:efuse.txt:h"),
            0)
      << Output("read");
  EXPECT_TRUE(ReadBytes(dir_ / "flash.out.bin") == flash) << "Flash read back differs";
  EXPECT_TRUE(ReadBytes(dir_ / "eeprom.out.bin") == eeprom) << "EEPROM read back differs";
  EXPECT_EQ(ReadText(dir_ / "lfuse.txt"), "0xe2");
  EXPECT_EQ(ReadText(dir_ / "hfuse.txt"), "0xd9");
  // Only bits 0-2 of the extended fuse exist on these parts; the others read 1.
  EXPECT_EQ(ReadText(dir_ / "efuse.txt"), "0xfd");
}

INSTANTIATE_TEST_SUITE_P(Parts, AvrdudeThroughStandIn,
                         ::testing::Values(Part{"ATmega328P", "m328p", 24000, 1024},
                                           // above 64 KiB and across the 128 KiB extended-address step
                                           Part{"ATmega2560", "m2560", 200000, 4096}),
                         [](const auto& info) { return std::string(info.param.catalogueName); });

}  // namespace
