// The AT89S51/52 lock byte as Read Lock Bits answers it, and the lock mode the
// fuse dialog shows after a read through quorvel-cli and its simulated
// programmers.
#include "core/lock_codes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chipdb/part_description.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(LockCodes, At89s5xReadBackBecomesTheModeCode) {
  struct Case {
    const char* what;
    uint8_t readBack;  // LB1-LB3 in bits 2-4, 1 = programmed
    uint8_t value;
  };
  const Case cases[] = {
      {"nothing programmed", 0x00, 0xFC},
      {"the other bits are no lock bits", 0xE3, 0xFC},
      {"LB1: mode 2", 0x04, 0xFD},
      {"LB1, LB2: mode 3", 0x0C, 0xFE},
      {"LB1-LB3: mode 4", 0x1C, 0xFF},
      {"LB2 alone protects as mode 3", 0x08, 0xFE},
      {"LB3 alone protects as mode 4", 0x10, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t value = LockValueFromReadBack(1, 0, c.readBack);
    EXPECT_EQ(value, c.value);
    // Written back, WriteLock steps E1 up to 0xE3 & value: the same mode again.
    EXPECT_EQ((0xE3 & value) - 0xE0, value & 3);
  }
}

TEST(LockCodes, OtherPartsKeepTheByteRead) {
  const int32_t families[][2] = {{0, 0}, {1, 1}, {8, 0}, {8, 1}};  // AVR, AT89S8253, serial Flash
  for (const auto& f : families)
    for (uint8_t v : {0x00, 0x04, 0x1C, 0xFC, 0xFF}) EXPECT_EQ(LockValueFromReadBack(f[0], f[1], v), v);
}

// ---- Through the simulated programmers --------------------------------------

struct Programmer {
  const char* name;
  const char* options;  // quorvel-cli options choosing it
  const char* env;
};

class LockDisplay : public testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ =
        fs::path(testing::TempDir()) / ("quorvel-lock-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(dir_);
    for (const char* name :
         {"QUORVEL_SIM_CHIP", "QUORVEL_SIM_STATE", "QUORVEL_SIM_LOG", "QUORVEL_SIM_FAULT", "QUORVEL_SIM_PRODUCT",
          "QUORVEL_SIM_DEVICES", "QUORVEL_SIM_LATENCY_US", "QUORVEL_DATA", "QUORVEL_LIBUSB"})
      unsetenv(name);
    TChipInfo info;
    chipdb::CommandControls controls;
    ASSERT_TRUE(
        chipdb::LoadPartDescription(QUORVEL_SOURCE_DIR "/data/eng/AT89S52.xml", port_, info, dialog_, controls));
    for (uint8_t code = 0; code < 4; ++code) {
      modeLine_[code] = -1;
      for (size_t i = 0; i < dialog_.NavigationEntries.size(); ++i) {
        const chipdb::NavigationEntry& e = dialog_.NavigationEntries[i];
        if (e.kind == chipdb::kLockBits && e.mask == 0x03 && e.value == code) modeLine_[code] = static_cast<int>(i);
      }
      ASSERT_GE(modeLine_[code], 0) << "no navigation line for mode " << code + 1;
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(dir_, ignored);
  }

  // quorvel-cli on AT89S52 with the chip kept in "chip.state"; its output, and the exit status.
  std::string Cli(const Programmer& p, const std::string& args, int& status) const {
    const fs::path out = dir_ / "out.txt";
    const std::string command = std::string(p.env) + " '" QUORVEL_BIN_DIR "/quorvel-cli' --lang en --data '" +
                                QUORVEL_SOURCE_DIR "/data' --chip AT89S52 " + p.options + " --sim-state '" +
                                (dir_ / "chip.state").string() + "' " + args + " > '" + out.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The lock byte a read-lock printed ("lock 0x.."); -1 when it printed none.
  int ReadLock(const Programmer& p) const {
    int status = 0;
    const std::string out = Cli(p, "read-lock", status);
    const size_t at = out.find("lock 0x");
    EXPECT_EQ(status, 0) << out;
    if (at == std::string::npos) return -1;
    return static_cast<int>(std::strtol(out.c_str() + at + 7, nullptr, 16));
  }

  // The mode lines the dialog checks for a lock byte (bit `code` set for mode code+1).
  unsigned CheckedModes(uint8_t lockByte) {
    dialog_.LockByte = lockByte;
    chipdb::ShowLockByte(dialog_);
    chipdb::UpdateNavigationChecks(dialog_);
    unsigned checked = 0;
    for (uint8_t code = 0; code < 4; ++code)
      if (dialog_.lines[modeLine_[code]].checked) checked |= 1u << code;
    return checked;
  }

  fs::path dir_;
  test::RecordingPort port_;
  chipdb::FuseDialogModel dialog_;
  int modeLine_[4] = {};
};

// The operator checks a mode in the dialog and writes it; a read of the chip
// (through the same programmer, and through the high-voltage socket) shows
// that mode checked and no other.
TEST_F(LockDisplay, TheModeWrittenIsCheckedAfterARead) {
  const Programmer hv = {"HID high-voltage", "--simulate=hv --hv", ""};
  std::vector<Programmer> programmers = {{"HID ISP", "--simulate=hid", ""}};
#ifdef QUORVEL_WITH_USBASP_STANDIN
  programmers.push_back({"USBasp ROVerev", "--simulate=usbasp", "QUORVEL_SIM_PRODUCT=ROVerev"});
  programmers.push_back({"USBasp RUDura", "--simulate=usbasp", "QUORVEL_SIM_PRODUCT=RUDura"});
#endif
  for (const Programmer& p : programmers) {
    for (uint8_t code = 0; code < 4; ++code) {
      SCOPED_TRACE(std::string(p.name) + ", mode " + std::to_string(code + 1));
      fs::remove(dir_ / "chip.state");
      CheckedModes(0xFF);  // the value the dialog starts from
      if (!dialog_.lines[modeLine_[code]].checked) chipdb::ToggleNavigationLine(dialog_, modeLine_[code]);
      ASSERT_EQ(dialog_.LockByte & 3, code);
      char value[8];
      std::snprintf(value, sizeof value, "0x%02X", dialog_.LockByte);
      int status = 0;
      const std::string written = Cli(p, std::string("write-lock ") + value, status);
      ASSERT_EQ(status, 0) << written;
      for (const Programmer* reader : {&p, &hv}) {
        const int read = ReadLock(*reader);
        ASSERT_GE(read, 0);
        EXPECT_EQ(CheckedModes(static_cast<uint8_t>(read)), 1u << code)
            << "read through " << reader->name << ": lock 0x" << std::hex << read;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
