// quorvel-cli --simulate=usbasp end to end: the device commands go through the
// run-time binding and the stand-in libusb 0.1 library, each command a new
// process that sees the chip only through its state file. avrdude, an
// independent USBasp client, shares the state file: what one writes, the
// other reads back and verifies.
#include <gmock/gmock.h>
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

namespace quorvel::usbasp {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FindAvrdude;
using test::ReadBytes;
using test::WriteBytes;

std::string ReadText(const fs::path& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Pseudo-random firmware with an erased gap, ending in a programmed byte
// (avrdude leaves trailing 0xFF out of what it reads back). Pages never end in
// 0xFF here; that case has its own test.
Bytes FirmwareImage(size_t size, uint32_t seed, size_t pageSize) {
  std::mt19937 random(seed);
  Bytes image(size);
  for (auto& b : image) b = static_cast<uint8_t>(random());
  for (size_t i = size / 3; i < size / 3 + 700 && i < size; ++i) image[i] = 0xFF;
  for (size_t end = pageSize - 1; end < size; end += pageSize)
    if (image[end] == 0xFF) image[end] = 0x00;
  image.back() = 0x5A;
  return image;
}

struct Result {
  int status = -1;
  std::string out, err;
};

class UsbaspCommandLine : public testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = fs::path(testing::TempDir()) /
           ("quorvel-usbasp-cli-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    for (const char* name :
         {"QUORVEL_SIM_CHIP", "QUORVEL_SIM_STATE", "QUORVEL_SIM_LOG", "QUORVEL_SIM_FAULT", "QUORVEL_SIM_PRODUCT",
          "QUORVEL_SIM_DEVICES", "QUORVEL_SIM_LATENCY_US", "QUORVEL_DATA", "QUORVEL_LIBUSB"})
      unsetenv(name);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(dir_, ignored);
  }

  std::string In(const std::string& name) const { return (dir_ / name).string(); }

  Result Shell(const std::string& command) const {
    Result r;
    const std::string full =
        "cd '" + dir_.string() + "' && " + command + " > '" + In("out.txt") + "' 2> '" + In("err.txt") + "'";
    const int raw = std::system(full.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(In("out.txt"));
    r.err = ReadText(In("err.txt"));
    return r;
  }

  // quorvel-cli with a simulated USBasp and `chip` in its socket, state in "chip.state".
  Result Quorvel(const std::string& chip, const std::string& args, const std::string& env = "") const {
    return Shell(env +
                 " '" QUORVEL_BIN_DIR "/quorvel-cli' --lang en --data '" QUORVEL_SOURCE_DIR
                 "/data' --simulate=usbasp --chip " +
                 chip + " --sim-state '" + In("chip.state") + "' " + args);
  }

  // avrdude on the same simulated programmer and chip state.
  Result Avrdude(const std::string& chip, const std::string& part, const std::string& args) const {
    std::string env = "QUORVEL_DATA='" QUORVEL_SOURCE_DIR "/data' QUORVEL_SIM_CHIP=" + chip + " QUORVEL_SIM_STATE='" +
                      In("chip.state") + "' LD_LIBRARY_PATH='" QUORVEL_STANDIN_DIR "'";
#ifdef QUORVEL_ASAN_RUNTIME
    env += " LD_PRELOAD='" QUORVEL_ASAN_RUNTIME
           "' ASAN_OPTIONS=detect_leaks=0";  // the stand-in has the sanitizers, avrdude not
#endif
    return Shell(env + " '" + avrdude_ + "' -C /etc/avrdude.conf -c usbasp -p " + part + " " + args);
  }

  void NeedAvrdude() {
    avrdude_ = FindAvrdude();
    if (avrdude_.empty()) GTEST_SKIP() << "avrdude is not installed (scripts/install-deps.sh installs it)";
  }

  fs::path dir_;
  std::string avrdude_;
};

TEST_F(UsbaspCommandLine, DeviceCommandsReachTheSimulatedProgrammer) {
  const Bytes flash = FirmwareImage(3000, 1, 128);
  Bytes eeprom(100);
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(i * 7);
  WriteBytes(In("flash.bin"), flash);
  WriteBytes(In("eeprom.bin"), eeprom);
  const char* chip = "ATmega328P";
  struct Step {
    std::string args;
    std::string logged;  // in the success line
  };
  const Step steps[] = {
      {"signature", "Read ID Successfully"},
      {"erase", "Chip Erase successfully"},
      {"blank-check", "Blank Chip successfully"},
      {"write-flash flash.bin", "1: Flash written successfully"},
      {"verify-flash flash.bin", "Flash Verify successfully"},
      {"write-eeprom eeprom.bin", "EEprom written successfully"},
      {"verify-eeprom eeprom.bin", "EEprom Verify successfully"},
      {"read-flash back.bin", "Flash successfully read"},
  };
  for (const Step& s : steps) {
    Result r = Quorvel(chip, s.args);
    EXPECT_EQ(r.status, 0) << s.args << "\n" << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr(s.logged)) << s.args;
  }
  EXPECT_EQ(ReadBytes(In("back.bin")), flash);
}

TEST_F(UsbaspCommandLine, WithoutTheLibraryNoProgrammerIsFound) {
  Result r = Quorvel("ATmega328P", "--libusb /nonexistent/libusb-0.1.so.4 signature");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Programmer can not be found.\nSearched: ", 0), 0u) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr("USBasp devices"));
}

// The device kind decides the Flash page value: the maker's firmware takes
// page size - 1, the genuine firmware the page size.
TEST_F(UsbaspCommandLine, DeviceKindDecidesThePageValue) {
  const Bytes flash = FirmwareImage(256, 2, 128);
  WriteBytes(In("flash.bin"), flash);
  struct Case {
    const char* product;
    const char* writeRequest;
  };
  for (const Case& c : {Case{"USBasp", "40 06 0000 0380 len 256"}, Case{"ROVerev", "40 06 0000 037f len 256"},
                        Case{"RUDura", "40 06 0000 037f len 256"}}) {
    SCOPED_TRACE(c.product);
    const std::string env = std::string("QUORVEL_SIM_PRODUCT=") + c.product + " QUORVEL_SIM_LOG='" + In("log") + "'";
    fs::remove(In("log"));
    EXPECT_EQ(Quorvel("ATmega328P", "erase", env).status, 0);
    EXPECT_EQ(Quorvel("ATmega328P", "write-flash flash.bin", env).status, 0);
    EXPECT_THAT(ReadText(In("log")), testing::HasSubstr("usb ctrl " + std::string(c.writeRequest)));
    Result verify = Quorvel("ATmega328P", "verify-flash flash.bin", env);
    EXPECT_EQ(verify.status, 0) << verify.err;
  }
}

// A page that ends in erased bytes is committed without polling; the next
// page of the same 256-byte block must still arrive whole. The genuine
// firmware waits 4.8 ms after such a page, the chip needs 4.5 ms; disabled
// while the simulated chip takes the part description's rounded-up 5 ms and
// drops the first word of the next page.
TEST_F(UsbaspCommandLine, PageEndingInErasedBytesInsideABlock) {
  Bytes flash = FirmwareImage(1024, 3, 128);
  flash[127] = 0xFF;
  flash[126] = 0xFF;
  flash[0x17F] = 0xFF;
  WriteBytes(In("flash.bin"), flash);
  EXPECT_EQ(Quorvel("ATmega328P", "erase").status, 0);
  EXPECT_EQ(Quorvel("ATmega328P", "write-flash flash.bin").status, 0);
  Result verify = Quorvel("ATmega328P", "verify-flash flash.bin");
  EXPECT_EQ(verify.status, 0) << verify.err;
}

// AT89S52 on the maker's firmware: chip class 1 in the connect request makes
// it speak the AT89S code byte instructions, so a fresh chip reads blank after
// an erase and what was written reads back in place.
TEST_F(UsbaspCommandLine, At89s52OnTheMakersFirmware) {
  const Bytes flash = FirmwareImage(8192, 4, 256);
  WriteBytes(In("flash.bin"), flash);
  for (const char* product : {"ROVerev", "RUDura"}) {
    SCOPED_TRACE(product);
    fs::remove(In("chip.state"));
    fs::remove(In("back.bin"));
    const std::string env = std::string("QUORVEL_SIM_PRODUCT=") + product;
    const std::pair<const char*, const char*> steps[] = {
        {"erase", "Chip Erase successfully"},
        {"blank-check", "Blank Chip successfully"},
        {"write-flash flash.bin", "Flash written successfully"},
        {"verify-flash flash.bin", "Flash Verify successfully"},
        {"read-flash back.bin", "Flash successfully read"},
    };
    for (const auto& [args, logged] : steps) {
      Result r = Quorvel("AT89S52", args, env);
      EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
      EXPECT_THAT(r.out, testing::HasSubstr(logged)) << args;
    }
    EXPECT_EQ(ReadBytes(In("back.bin")), flash);
  }
}

struct Chip {
  const char* name;  // --chip
  const char* part;  // avrdude -p
  size_t bytes;      // image size; above 64 KiB on the big part
  size_t pageSize;
};

void PrintTo(const Chip& chip, std::ostream* os) { *os << chip.name; }

class UsbaspCrossCheck : public UsbaspCommandLine, public testing::WithParamInterface<Chip> {};

TEST_P(UsbaspCrossCheck, AvrdudeReadsBackWhatQuorvelWrote) {
  NeedAvrdude();
  const Chip& c = GetParam();
  const Bytes image = FirmwareImage(c.bytes, 11, c.pageSize);
  WriteBytes(In("image.bin"), image);
  Result erase = Quorvel(c.name, "erase");
  ASSERT_EQ(erase.status, 0) << erase.err;
  Result write = Quorvel(c.name, "write-flash image.bin");
  ASSERT_EQ(write.status, 0) << write.err;
  Result read = Avrdude(c.name, c.part, "-U flash:r:back.bin:r");
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadBytes(In("back.bin")), image);
}

TEST_P(UsbaspCrossCheck, QuorvelVerifiesWhatAvrdudeWrote) {
  NeedAvrdude();
  const Chip& c = GetParam();
  const Bytes image = FirmwareImage(c.bytes, 12, c.pageSize);
  WriteBytes(In("image.bin"), image);
  Result write = Avrdude(c.name, c.part, "-e -U flash:w:image.bin:r");
  ASSERT_EQ(write.status, 0) << write.err;
  Result verify = Quorvel(c.name, "verify-flash image.bin");
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_THAT(verify.out, testing::HasSubstr("Flash Verify successfully"));
  // And a difference above 64 KiB (or near the end) is found where it is.
  Bytes changed = image;
  changed[c.bytes - 0x100] ^= 0x01;
  WriteBytes(In("changed.bin"), changed);
  Result mismatch = Quorvel(c.name, "verify-flash changed.bin");
  EXPECT_EQ(mismatch.status, 1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Flash Verify Error at: %zXh", c.bytes - 0x100);
  EXPECT_THAT(mismatch.err, testing::HasSubstr(expected));
}

INSTANTIATE_TEST_SUITE_P(Parts, UsbaspCrossCheck,
                         testing::Values(Chip{"ATmega328P", "m328p", 32768, 128},
                                         Chip{"ATmega2560", "m2560", 0x12000, 256}),
                         [](const testing::TestParamInfo<Chip>& info) { return std::string(info.param.part); });

}  // namespace
}  // namespace quorvel::usbasp
