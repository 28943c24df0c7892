#include "chipdb/part_description.h"

#include <gtest/gtest.h>

#include "tests/chipdb/temp_dir.h"
#include "tests/support/recording_port.h"

namespace quorvel::chipdb {
namespace {

using test::RecordingPort;

// A small complete description: three fuses, lock bits, two calibration entries.
const char* kFullPart = R"(<AVRPART>
  <ADMIN><SIGNATURE><ADDR000>$1E</ADDR000><ADDR001>$93</ADDR001><ADDR002>$07</ADDR002></SIGNATURE></ADMIN>
  <FUSE>
    <EXTENDED><NMB_TEXT>1</NMB_TEXT>
      <TEXT1><MASK>0x01</MASK><VALUE>0x00</VALUE><TEXT>SELFPRGEN</TEXT></TEXT1>
      <FUSE0><NAME>SELFPRGEN</NAME></FUSE0>
    </EXTENDED>
    <HIGH><NMB_TEXT>2</NMB_TEXT>
      <TEXT1><MASK>$80</MASK><VALUE>$00</VALUE><TEXT>RSTDISBL</TEXT></TEXT1>
      <TEXT2><MASK>$06</MASK><VALUE>$02</VALUE><TEXT>Boot 512</TEXT></TEXT2>
      <FUSE0><NAME>BOOTRST</NAME><DEFAULT>1</DEFAULT></FUSE0>
      <FUSE1><NAME>BOOTSZ0</NAME><DEFAULT>0</DEFAULT></FUSE1>
      <FUSE2><NAME>BOOTSZ1</NAME><DEFAULT>0</DEFAULT></FUSE2>
      <FUSE5><NAME>EESAVE</NAME><DEFAULT>0</DEFAULT></FUSE5>
      <FUSE6><NAME>SPIEN</NAME><DEFAULT>0</DEFAULT></FUSE6>
    </HIGH>
    <LOW><NMB_TEXT>1</NMB_TEXT>
      <TEXT1><MASK>0x0F</MASK><VALUE>0x02</VALUE><TEXT>Int RC 8MHz</TEXT></TEXT1>
      <FUSE0><NAME>CKSEL0</NAME><DEFAULT>0</DEFAULT></FUSE0>
      <FUSE7><NAME>CKDIV8</NAME><DEFAULT>0</DEFAULT></FUSE7>
    </LOW>
  </FUSE>
  <LOCKBIT><NMB_TEXT>1</NMB_TEXT>
    <TEXT1><MASK>0x03</MASK><VALUE>0x00</VALUE><TEXT>Locked</TEXT></TEXT1>
    <LOCKBIT0><NAME>LB1</NAME></LOCKBIT0><LOCKBIT1><NAME>LB2</NAME></LOCKBIT1>
  </LOCKBIT>
  <PROGRAMMING>
    <PROG_FLASH/>
    <EEPROM>512</EEPROM><EepromPageSize>4</EepromPageSize>
    <WD_Flash>5</WD_Flash><WD_EEPROM>4</WD_EEPROM><WD_ERASE>10</WD_ERASE>
    <WD_FUSE>5</WD_FUSE><WD_LOCK>6</WD_LOCK><WD_RESET>20</WD_RESET>
    <FuseRPos>1</FuseRPos><FuseRCMD0>0x11111111</FuseRCMD0>
    <LockRPos>3</LockRPos><LockRCMD>0x58000000</LockRCMD>
    <LockWPos>3</LockWPos><LockWCMD>0xACE00000</LockWCMD>
    <OscCal><OCEntry>0,1MHz</OCEntry><OCEntry> 1,2MHz </OCEntry></OscCal>
    <ISPInterface><FuseProgMask> 0x3F, 0xFF </FuseProgMask></ISPInterface>
  </PROGRAMMING>
</AVRPART>)";

class PartDescriptionTest : public ::testing::Test {
 protected:
  bool Load(const std::string& text) {
    XMLFile doc(XMLText{text}, port);
    return LoadPartDescription(doc, port, info, dialog, controls);
  }
  std::vector<CommandId> Buttons() const {
    std::vector<CommandId> ids;
    for (const CommandButton& b : controls.buttons) ids.push_back(b.id);
    return ids;
  }
  RecordingPort port;
  TChipInfo info;
  FuseDialogModel dialog;
  CommandControls controls;
};

using Cmd = std::array<uint8_t, 4>;

TEST_F(PartDescriptionTest, LoadsACompleteDescription) {
  ASSERT_TRUE(Load(kFullPart));
  EXPECT_TRUE(port.boxes.empty()) << port.boxes.front().text;
  EXPECT_EQ(info.Signature, (std::array<uint8_t, 3>{0x1E, 0x93, 0x07}));
  EXPECT_EQ(info.EepromSize, 512);
  EXPECT_EQ(info.EepromPageSize, 4);
  EXPECT_EQ(info.WD_Flash, 5);
  EXPECT_EQ(info.WD_EEPROM, 4);
  EXPECT_EQ(info.WD_ERASE, 10);
  EXPECT_EQ(info.WD_FUSE, 5);
  EXPECT_EQ(info.WD_LOCK, 6);
  EXPECT_EQ(info.WD_RESET, 20);
  EXPECT_EQ(info.FuseCount, 3);
  // Standard instructions from two fuse bytes on; the file's are ignored.
  EXPECT_EQ(info.FuseRCMD[0], (Cmd{0x50, 0x00, 0x00, 0x00}));
  EXPECT_EQ(info.FuseRCMD[1], (Cmd{0x58, 0x08, 0x00, 0x00}));
  EXPECT_EQ(info.FuseRCMD[2], (Cmd{0x50, 0x08, 0x00, 0x00}));
  EXPECT_EQ(info.FuseWCMD[0], (Cmd{0xAC, 0xA0, 0x00, 0x00}));
  EXPECT_EQ(info.FuseWCMD[1], (Cmd{0xAC, 0xA8, 0x00, 0x00}));
  EXPECT_EQ(info.FuseWCMD[2], (Cmd{0xAC, 0xA4, 0x00, 0x00}));
  EXPECT_EQ(info.FuseRPos, 3);
  EXPECT_EQ(info.FuseWPos, 3);
  EXPECT_EQ(info.LockRCMD, (Cmd{0x58, 0x00, 0x00, 0x00}));
  EXPECT_EQ(info.LockWCMD, (Cmd{0xAC, 0xE0, 0x00, 0x00}));
  EXPECT_EQ(info.LockRPos, 3);
  EXPECT_EQ(info.LockWPos, 3);
  EXPECT_EQ(info.FuseProgMask, (std::array<uint8_t, 3>{0x3F, 0xFF, 0xFF}));
  // Defaults: named bits without DEFAULT and unnamed bits are 1.
  EXPECT_EQ(info.FuseDefault, (std::array<uint8_t, 3>{0x7E, 0x99, 0xFF}));
  EXPECT_EQ(info.CalibMask, 0x03);
  EXPECT_EQ(info.OCEntry[0], "1MHz");
  EXPECT_EQ(info.OCEntry[1], "2MHz");
  // Navigation: extended, high, low, lock.
  ASSERT_EQ(dialog.lines.size(), 5u);
  EXPECT_EQ(dialog.lines[0].text, "SELFPRGEN");
  EXPECT_EQ(dialog.lines[1].text, "RSTDISBL");
  EXPECT_EQ(dialog.lines[3].text, "Int RC 8MHz");
  EXPECT_EQ(dialog.lines[4].text, "Locked");
  const uint8_t kinds[] = {2, 1, 1, 0, 3};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(dialog.NavigationEntries[i].kind, kinds[i]);
  EXPECT_EQ(dialog.NavigationEntries[2].mask, 0x06);
  EXPECT_EQ(dialog.NavigationEntries[2].value, 0x02);
  // Bit boxes.
  EXPECT_EQ(dialog.boxes[kHighFuse][6].caption, "SPIEN");
  EXPECT_TRUE(dialog.boxes[kHighFuse][6].enabled);
  EXPECT_EQ(dialog.boxes[kHighFuse][7].caption, "NC");
  EXPECT_EQ(dialog.boxes[kLockBits][1].caption, "LB2");
  EXPECT_FALSE(dialog.boxes[kLockBits][2].enabled);
  // Commands.
  EXPECT_EQ(Buttons(), (std::vector<CommandId>{CommandId::Auto, CommandId::EraseChip, CommandId::BlankCheck,
                                               CommandId::ReadSignature, CommandId::ReadFlash, CommandId::WriteFlash,
                                               CommandId::VerifyFlash, CommandId::ReadEeprom, CommandId::WriteEeprom,
                                               CommandId::VerifyEeprom, CommandId::ProgramFuse, CommandId::LockChip}));
  EXPECT_STREQ(controls.buttons[1].caption.en, "Erase Chip");
  EXPECT_STREQ(controls.buttons[1].caption.zh, "擦除");
  for (size_t c = 0; c < kControlCount; ++c) EXPECT_TRUE(controls.enabled[c]) << ControlName(static_cast<Control>(c));
  EXPECT_TRUE(dialog.fuseReadEnabled && dialog.fuseWriteEnabled && dialog.readLockEnabled && dialog.updCalibREnabled);
}

TEST_F(PartDescriptionTest, EmptyDescriptionDisablesEverythingButAuto) {
  controls.enabled.fill(true);
  ASSERT_TRUE(Load("<AVRPART></AVRPART>"));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(Buttons(), std::vector<CommandId>{CommandId::Auto});
  for (size_t c = 0; c < kControlCount; ++c) EXPECT_FALSE(controls.enabled[c]) << ControlName(static_cast<Control>(c));
  EXPECT_EQ(info.FuseCount, 0);
  EXPECT_EQ(info.FuseProgMask, (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
}

TEST_F(PartDescriptionTest, OnlyLowFuseTakesTheFilesInstructions) {
  ASSERT_TRUE(Load(R"(<AVRPART><FUSE><LOW><NMB_TEXT>0</NMB_TEXT></LOW></FUSE><PROGRAMMING>
      <FuseRPos>2</FuseRPos><FuseRCMD0>0x50000000</FuseRCMD0><FuseRCMD2>0x99999999</FuseRCMD2>
      <FuseWPos>3</FuseWPos><FuseWCMD0>$ACA00000</FuseWCMD0><FuseWCMD1>x12345678</FuseWCMD1>
      </PROGRAMMING></AVRPART>)"));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(info.FuseCount, 1);
  EXPECT_EQ(info.FuseRPos, 2);
  EXPECT_EQ(info.FuseRCMD[0], (Cmd{0x50, 0, 0, 0}));
  EXPECT_EQ(info.FuseRCMD[2], (Cmd{0, 0, 0, 0}));  // reading stops at the missing FuseRCMD1
  EXPECT_EQ(info.FuseWPos, 3);
  EXPECT_EQ(info.FuseWCMD[0], (Cmd{0xAC, 0xA0, 0, 0}));
  EXPECT_EQ(info.FuseWCMD[1], (Cmd{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(info.FuseDefault[0], 0xFF);
}

TEST_F(PartDescriptionTest, FuseProgMaskForms) {
  struct {
    const char* text;
    std::array<uint8_t, 3> masks;
    const char* error;  // "" = none
  } cases[] = {{" 0x3F, 0xFF ", {0x3F, 0xFF, 0xFF}, ""},
               {"0x3F,0xDF,0x07", {0x3F, 0xDF, 0x07}, ""},
               {"0x3F,0xDF,0x07,0x01", {0x3F, 0xDF, 0xFF}, ""},
               {"$1F", {0x1F, 0xFF, 0xFF}, ""},
               {"0x3F ,0xFF", {0xFF, 0xFF, 0xFF}, "'0x3F ' is not a valid integer value"}};
  for (const auto& c : cases) {
    port.boxes.clear();
    const bool ok = Load(std::string("<AVRPART><PROGRAMMING><ISPInterface><FuseProgMask>") + c.text +
                         "</FuseProgMask></ISPInterface></PROGRAMMING></AVRPART>");
    EXPECT_EQ(ok, !*c.error) << c.text;
    EXPECT_EQ(info.FuseProgMask, c.masks) << c.text;
    if (*c.error) {
      EXPECT_EQ(port.Errors(), std::vector<std::string>{c.error}) << c.text;
    } else {
      EXPECT_TRUE(port.boxes.empty()) << c.text;
    }
  }
}

TEST_F(PartDescriptionTest, CalibrationEntryMatching) {
  struct {
    const char* entries;
    uint8_t mask;
    std::array<std::string, 4> texts;
  } cases[] = {
      {"<OCEntry>0,1MHz</OCEntry><OCEntry>1,2MHz</OCEntry><OCEntry>2,4MHz</OCEntry>",
       0x07,
       {"1MHz", "2MHz", "4MHz", ""}},
      {"<OCEntry>1,2MHz</OCEntry><OCEntry>0,1MHz</OCEntry>", 0x00, {"", "", "", ""}},
      {"<OCEntry>8MHz</OCEntry>", 0x00, {"old0", "old1", "old2", "old3"}},  // no comma: nothing changes
  };
  for (const auto& c : cases) {
    info.OCEntry = {"old0", "old1", "old2", "old3"};
    ASSERT_TRUE(Load(std::string("<AVRPART><PROGRAMMING><OscCal>") + c.entries + "</OscCal></PROGRAMMING></AVRPART>"));
    EXPECT_EQ(info.CalibMask, c.mask) << c.entries;
    EXPECT_EQ(info.OCEntry, c.texts) << c.entries;
    EXPECT_EQ(controls.Enabled(Control::UpdCalibR), c.mask != 0);
  }
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(PartDescriptionTest, MissingKeysKeepThePreviousPartsValues) {
  ASSERT_TRUE(Load(kFullPart));
  ASSERT_TRUE(Load(R"(<AVRPART><FUSE><HIGH><NMB_TEXT>0</NMB_TEXT></HIGH><LOW><NMB_TEXT>0</NMB_TEXT></LOW></FUSE>
      <PROGRAMMING><WD_ERASE>none</WD_ERASE></PROGRAMMING></AVRPART>)"));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(info.EepromSize, 512);  // kept, but the EEPROM commands are off
  EXPECT_FALSE(controls.Enabled(Control::ReadEeprom1));
  EXPECT_FALSE(controls.Enabled(Control::EEFileSize));
  EXPECT_EQ(info.WD_Flash, 5);
  EXPECT_EQ(info.LockWCMD, (Cmd{0xAC, 0xE0, 0, 0}));
  EXPECT_EQ(info.WD_ERASE, 0);  // present without digits: 0, and Erase Chip is on
  EXPECT_TRUE(controls.Enabled(Control::EraseChip1));
  EXPECT_EQ(info.FuseCount, 2);
  EXPECT_EQ(info.FuseDefault[2], 0xFF);                  // the extended default of the previous part stays
  EXPECT_EQ(info.FuseRCMD[2], (Cmd{0x50, 0x08, 0, 0}));  // only set with three fuses; kept
  EXPECT_EQ(info.Signature, (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_FALSE(controls.Enabled(Control::ReadSignature1));
  EXPECT_EQ(info.CalibMask, 0);
  EXPECT_TRUE(dialog.lines.empty());
}

TEST_F(PartDescriptionTest, TwoSignatureBytesDisableReadSignature) {
  ASSERT_TRUE(
      Load("<AVRPART><ADMIN><SIGNATURE><ADDR000>$1E</ADDR000><ADDR002>$07</ADDR002>"
           "</SIGNATURE></ADMIN></AVRPART>"));
  EXPECT_EQ(info.Signature, (std::array<uint8_t, 3>{0x1E, 0, 0}));
  EXPECT_FALSE(controls.HasCommand(CommandId::ReadSignature));
}

TEST_F(PartDescriptionTest, NavigationEdgeCases) {
  // NMB_TEXT 0 with TEXT1 present: no line. Chinese subtree replaces counts and texts only.
  ASSERT_TRUE(Load(R"(<AVRPART><FUSE><LOW><NMB_TEXT>0</NMB_TEXT>
      <TEXT1><MASK>1</MASK><VALUE>0</VALUE><TEXT>x</TEXT></TEXT1><FUSE3><NAME>B3</NAME></FUSE3></LOW></FUSE></AVRPART>)"));
  EXPECT_TRUE(dialog.lines.empty());
  ASSERT_TRUE(
      Load(R"(<AVRPART><FUSE><LOW><NMB_TEXT>0</NMB_TEXT><FUSE3><NAME>B3</NAME><DEFAULT>2</DEFAULT></FUSE3></LOW></FUSE>
      <LOCKBIT><NMB_TEXT>0</NMB_TEXT></LOCKBIT>
      <CHINESE><FUSE><LOW><NMB_TEXT>1</NMB_TEXT><TEXT1><MASK>8</MASK><VALUE>0</VALUE><TEXT>中文</TEXT></TEXT1></LOW></FUSE>
      <LOCKBIT><NMB_TEXT>1</NMB_TEXT><TEXT1><MASK>3</MASK><VALUE>0</VALUE><TEXT>加密</TEXT></TEXT1></LOCKBIT></CHINESE>
      </AVRPART>)"));
  EXPECT_TRUE(port.boxes.empty());
  ASSERT_EQ(dialog.lines.size(), 2u);
  EXPECT_EQ(dialog.lines[0].text, "中文");
  EXPECT_EQ(dialog.lines[1].text, "加密");
  EXPECT_EQ(dialog.boxes[kLowFuse][3].caption, "B3");  // names from the plain path
  EXPECT_EQ(info.FuseDefault[0], 0xF7 | 0x10);         // DEFAULT 2 sets the next bit up
}

TEST_F(PartDescriptionTest, MoreThan256NavigationEntriesAreDropped) {
  std::string text = "<AVRPART><FUSE><LOW><NMB_TEXT>300</NMB_TEXT>";
  for (int n = 1; n <= 300; ++n)
    text += "<TEXT" + std::to_string(n) + "><MASK>1</MASK><VALUE>0</VALUE><TEXT>" + std::to_string(n) +
            "</TEXT></TEXT" + std::to_string(n) + ">";
  text +=
      "</LOW></FUSE><LOCKBIT><NMB_TEXT>1</NMB_TEXT><TEXT1><MASK>3</MASK><VALUE>0</VALUE><TEXT>L</TEXT></TEXT1>"
      "</LOCKBIT></AVRPART>";
  ASSERT_TRUE(Load(text));
  EXPECT_TRUE(port.boxes.empty());
  ASSERT_EQ(dialog.lines.size(), 256u);
  EXPECT_EQ(dialog.NavigationEntries.size(), 256u);
  EXPECT_EQ(dialog.lines.back().text, "256");
}

TEST_F(PartDescriptionTest, ConversionErrorStopsTheLoadAndKeepsEarlierFields) {
  info.WD_Flash = 99;
  info.EepromSize = 77;
  controls.buttons = {{CommandId::Auto, txt::kCmdAuto}, {CommandId::LockChip, txt::kCmdLockChip}};
  // The LockRCMD is bad: fuses, calibration and masks are in, delays and commands are not.
  ASSERT_FALSE(Load(R"(<AVRPART><FUSE><LOW><NMB_TEXT>0</NMB_TEXT><FUSE0><DEFAULT>0</DEFAULT></FUSE0></LOW></FUSE>
      <PROGRAMMING><LockRCMD>0x5800 0000</LockRCMD><WD_Flash>5</WD_Flash><EEPROM>512</EEPROM>
      <OscCal><OCEntry>0,8MHz</OCEntry></OscCal></PROGRAMMING></AVRPART>)"));
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"'0x5800 0000' is not a valid integer value"});
  EXPECT_EQ(port.boxes[0].caption, "Error");
  EXPECT_EQ(info.FuseCount, 1);
  EXPECT_EQ(info.FuseDefault[0], 0xFE);
  EXPECT_EQ(info.CalibMask, 1);
  EXPECT_EQ(info.WD_Flash, 99);
  EXPECT_EQ(info.EepromSize, 77);
  EXPECT_EQ(controls.buttons.size(), 2u);  // the command category was not rebuilt
}

TEST_F(PartDescriptionTest, MissingRequiredKeysAreReported) {
  // A fuse section without NMB_TEXT: "not found", count 0; a navigation entry
  // without MASK: "not found", then the empty text fails the conversion.
  ASSERT_TRUE(Load("<AVRPART><FUSE><LOW><X/></LOW></FUSE></AVRPART>"));
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"Node 'NMB_TEXT' not found!"});
  port.boxes.clear();
  ASSERT_FALSE(Load("<AVRPART><FUSE><LOW><NMB_TEXT>1000000000</NMB_TEXT></LOW></FUSE></AVRPART>"));
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Node 'TEXT1' not found!", "'' is not a valid integer value"}));
}

TEST_F(PartDescriptionTest, ReadsAFileAndReportsAMissingOne) {
  test::TempDir dir;
  ASSERT_TRUE(LoadPartDescription(dir.Write("eng/p.xml", kFullPart), port, info, dialog, controls));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(info.EepromSize, 512);
  ASSERT_TRUE(LoadPartDescription(dir.Path() + "/eng/none.xml", port, info, dialog, controls));
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"Error opening XML file for input!"});
  EXPECT_EQ(controls.buttons.size(), 1u);
}

}  // namespace
}  // namespace quorvel::chipdb
