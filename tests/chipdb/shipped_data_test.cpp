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
      const std::string path = kDataDir + lang + head.XmlName;
      if (std::string(lang) == "/chn/" && !FileExists(path)) continue;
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

TEST_F(ShippedDataTest, ATmega328PFacts) {
  const int index = FindSelectorItem(selector, "ATmega328P");
  ASSERT_GE(index, 0) << "ATmega328P is not in the catalogue";
  const TChipInfoHead& head = chipList[index];
  EXPECT_EQ(head.ChipClass, 0);
  EXPECT_EQ(head.flashsize, 32768);
  EXPECT_EQ(head.pagesize, 128);
  TChipInfo info;
  FuseDialogModel dialog;
  CommandControls controls;
  ASSERT_TRUE(LoadPartDescription(kDataDir + "/eng/" + head.XmlName, port, info, dialog, controls));
  EXPECT_TRUE(port.boxes.empty()) << Messages();
  EXPECT_EQ(info.Signature, (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}));
  EXPECT_EQ(info.EepromSize, 1024);
  EXPECT_EQ(info.FuseCount, 3);
  EXPECT_EQ(info.FuseDefault, (std::array<uint8_t, 3>{0x62, 0xD9, 0xFF}));
  EXPECT_TRUE(controls.HasCommand(CommandId::ReadSignature));
  EXPECT_TRUE(controls.HasCommand(CommandId::WriteEeprom));
  EXPECT_TRUE(controls.HasCommand(CommandId::LockChip));
}

}  // namespace
}  // namespace quorvel::chipdb
