// The chip database that ships in data/: every part loads without a message.
#include <gtest/gtest.h>

#include "chipdb/catalogue.h"
#include "chipdb/data_folder.h"
#include "tests/support/recording_port.h"

namespace quorvel::chipdb {
namespace {

using test::RecordingPort;

const std::string kDataDir = std::string(QUORVEL_SOURCE_DIR) + "/data";

class ShippedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kDataDir + "/config.xml")) GTEST_SKIP() << "no data/config.xml in this tree";
    chipList.resize(kChipListSize);
    LoadCatalogue(port, kDataDir, chipList, selector, menu);
    ASSERT_TRUE(port.boxes.empty()) << "config.xml: " << port.boxes.front().text;
  }
  std::string Messages() const {
    std::string all;
    for (const auto& b : port.boxes) all += b.text + "; ";
    return all;
  }

  RecordingPort port;
  std::vector<TChipInfoHead> chipList;
  ChipSelector selector;
  CatalogueMenu menu;
};

TEST_F(ShippedDataTest, EveryPartDescriptionLoadsWithoutAMessage) {
  ASSERT_FALSE(selector.items.empty());
  ASSERT_LE(selector.items.size(), kChipListSize);
  for (size_t n = 0; n < selector.items.size(); ++n) {
    const TChipInfoHead& head = chipList[n];
    for (const char* lang : {"/eng/", "/chn/"}) {
      // Every part ships in both languages: a missing Chinese copy would
      // quietly show the English one.
      const std::string path = kDataDir + lang + head.XmlName;
      ASSERT_TRUE(FileExists(path)) << head.Name << ": " << path;
      port.boxes.clear();
      TChipInfo info;
      FuseDialogModel dialog;
      CommandControls controls;
      EXPECT_TRUE(LoadPartDescription(path, port, info, dialog, controls)) << path;
      EXPECT_TRUE(port.boxes.empty()) << path << ": " << Messages();
      EXPECT_TRUE(controls.HasCommand(CommandId::ReadFlash)) << path;
    }
  }
}

// Facts from avrdude.conf (signature, memory sizes), the datasheets (8051,
// SPI Flash) and avr-libc (factory fuse values).
TEST_F(ShippedDataTest, KnownPartsFacts) {
  struct Fact {
    const char* name;
    int32_t chipClass;
    int32_t flashsize;
    uint16_t pagesize;
    std::array<uint8_t, 3> signature;
    uint16_t eeprom;
    uint8_t fuseCount;
    std::array<uint8_t, 3> fuseDefault;  // only the first fuseCount bytes are checked
  } facts[] = {
      {"ATmega328P", 0, 32768, 128, {0x1E, 0x95, 0x0F}, 1024, 3, {0x62, 0xD9, 0xFF}},
      {"ATmega2560", 0, 262144, 256, {0x1E, 0x98, 0x01}, 4096, 3, {0x62, 0x99, 0xFF}},
      {"ATtiny85", 0, 8192, 64, {0x1E, 0x93, 0x0B}, 512, 3, {0x62, 0xDF, 0xFF}},
      {"ATtiny13A", 0, 1024, 32, {0x1E, 0x90, 0x07}, 64, 2, {0x6A, 0xFF, 0}},
      {"AT89S52", 1, 8192, 0, {0x1E, 0x52, 0x06}, 0, 0, {}},
      {"W25Q64", 8, 8388608, 256, {0xEF, 0x40, 0x17}, 0, 0, {}},
  };
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.name);
    const int index = FindSelectorItem(selector, f.name);
    ASSERT_GE(index, 0) << "not in the catalogue";
    const TChipInfoHead& head = chipList[index];
    EXPECT_EQ(head.ChipClass, f.chipClass);
    EXPECT_EQ(head.flashsize, f.flashsize);
    EXPECT_EQ(head.pagesize, f.pagesize);
    TChipInfo info;
    FuseDialogModel dialog;
    CommandControls controls;
    ASSERT_TRUE(LoadPartDescription(kDataDir + "/eng/" + head.XmlName, port, info, dialog, controls));
    EXPECT_TRUE(port.boxes.empty()) << Messages();
    EXPECT_EQ(info.Signature, f.signature);
    EXPECT_EQ(controls.HasCommand(CommandId::WriteEeprom), f.eeprom != 0);
    if (f.eeprom) {
      EXPECT_EQ(info.EepromSize, f.eeprom);
    }
    EXPECT_EQ(info.FuseCount, f.fuseCount);
    for (int k = 0; k < f.fuseCount; ++k) EXPECT_EQ(info.FuseDefault[k], f.fuseDefault[k]) << "fuse byte " << k;
    EXPECT_TRUE(controls.HasCommand(CommandId::ReadSignature));
    EXPECT_TRUE(controls.HasCommand(CommandId::LockChip));
  }
}

// The memory lock modes of every AVR part, in both languages: Mode 1 both
// bits unprogrammed, Mode 2 LB1 programmed and LB2 not, Mode 3 both
// programmed (0 = programmed). A lock byte in each mode checks its own line
// and no other mode line.
TEST_F(ShippedDataTest, AvrLockModes) {
  int checked = 0;
  for (size_t n = 0; n < selector.items.size(); ++n) {
    const TChipInfoHead& head = chipList[n];
    if (head.ChipClass != 0) continue;
    for (const char* lang : {"/eng/", "/chn/"}) {
      const std::string path = kDataDir + lang + head.XmlName;
      SCOPED_TRACE(path);
      TChipInfo info;
      FuseDialogModel dialog;
      CommandControls controls;
      ASSERT_TRUE(LoadPartDescription(path, port, info, dialog, controls));
      int lb1 = -1, lb2 = -1;
      for (int b = 0; b < 8; ++b) {
        if (dialog.boxes[kLockBits][b].caption == "LB1") lb1 = b;
        if (dialog.boxes[kLockBits][b].caption == "LB2") lb2 = b;
      }
      // Bits 0-1, or 1-2 on the parts that keep bit 0 unused.
      ASSERT_TRUE((lb1 == 0 || lb1 == 1) && lb2 == lb1 + 1) << "LB1 at " << lb1 << ", LB2 at " << lb2;
      const uint8_t l1 = static_cast<uint8_t>(1u << lb1), l2 = static_cast<uint8_t>(1u << lb2);
      const uint8_t mask = l1 | l2;

      std::vector<size_t> modeLines;
      for (size_t i = 0; i < dialog.lines.size(); ++i) {
        const std::string& text = dialog.lines[i].text;
        if (dialog.NavigationEntries[i].kind == kLockBits && (text.starts_with("Mode ") || text.starts_with("模式")))
          modeLines.push_back(i);
      }
      ASSERT_EQ(modeLines.size(), 3u);
      const uint8_t modeValue[3] = {mask, l2, 0};
      for (int m = 0; m < 3; ++m) {
        const NavigationEntry& e = dialog.NavigationEntries[modeLines[m]];
        EXPECT_EQ(int{e.mask}, int{mask}) << "Mode " << m + 1;
        EXPECT_EQ(int{e.value}, int{modeValue[m]}) << "Mode " << m + 1;
      }
      for (int m = 0; m < 3; ++m) {
        dialog.LockByte = static_cast<uint8_t>((0xFF & ~mask) | modeValue[m]);
        UpdateNavigationChecks(dialog);
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(dialog.lines[modeLines[k]].checked, k == m)
              << "lock byte in Mode " << m + 1 << ", line of Mode " << k + 1;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quorvel::chipdb
