/*
 * Checks how config.xml is loaded into the chip list, the selector and the menu, and how selecting
 * a part reads its description from eng/ or chn/ and fills the view and the fuse dialog. Each test
 * gets a fresh temporary data folder and a RecordingPort that collects message boxes and errors
 * instead of showing them. It also gets a ProgrammingContext on that port and a ChipDatabase
 * pointed at the folder. Most tests call StandardCatalogue first, because selection works only on
 * a loaded list. The last test covers how the data folder is found.
 */
#include "chipdb/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chipdb/data_folder.h"
#include "tests/chipdb/temp_dir.h"
#include "tests/support/recording_port.h"

namespace quorvel::chipdb {
namespace {

using test::RecordingPort;

// Builds the leaf elements of one catalogue entry. Flash and page sizes are strings, so a test can
// pass values that are not plain decimals or do not fit in 16 bits.
std::string Part(const std::string& name, int prgClass, const std::string& xml, const std::string& flash = "8192",
                 const std::string& page = "64") {
  return "<NAME>" + name + "</NAME><prgClass>" + std::to_string(prgClass) +
         "</prgClass><ChipClass>0</ChipClass><SubClass>1</SubClass><ZIFNO>3</ZIFNO><flashsize>" + flash +
         "</flashsize><pagesize>" + page + "</pagesize><XmlName>" + xml + "</XmlName>";
}

// A description with a '$'-prefixed signature, a HIGH fuse with a default, a LOW fuse with one
// text line, a 512-byte EEPROM and two calibration entries; the tests below expect a fuse count of
// 2, an EEPROM size of 512 and calibration entries 0 and 1 from it.
const char* kDescA = R"(<AVRPART><ADMIN><SIGNATURE><ADDR000>$1E</ADDR000><ADDR001>$93</ADDR001><ADDR002>$07</ADDR002>
  </SIGNATURE></ADMIN><FUSE><HIGH><NMB_TEXT>0</NMB_TEXT><FUSE0><DEFAULT>0</DEFAULT></FUSE0></HIGH>
  <LOW><NMB_TEXT>1</NMB_TEXT><TEXT1><MASK>1</MASK><VALUE>0</VALUE><TEXT>English line</TEXT></TEXT1></LOW></FUSE>
  <PROGRAMMING><EEPROM>512</EEPROM><OscCal><OCEntry>0,1MHz</OCEntry><OCEntry>1,2MHz</OCEntry></OscCal></PROGRAMMING>
  </AVRPART>)";

class CatalogueTest : public ::testing::Test {
 protected:
  // dataDir points at the temp folder, so LoadCatalogue and SelectPart read only what each test
  // writes there.
  CatalogueTest() : ctx(port, Hardware{}) { db.dataDir = dir.Path(); }

  void WriteCatalogue(const std::string& body) { dir.Write("config.xml", body); }
  // Three parts in two classes; B is high-voltage only; C has a bad description.
  void StandardCatalogue() {
    // ATmegaB's page size of 70000 and AT89C's flash "0x10" are there to show truncation and
    // atol-like parsing; c.xml's "1E" lacks the '$' that a.xml uses.
    WriteCatalogue(
        "<CLASS0><NAME>AVR</NAME><TYPE0><NAME>ATmega</NAME>"
        "<PART0>" +
        Part("ATmegaA", 0, "a.xml") +
        "</PART0>"
        "<PART1>" +
        Part("ATmegaB", 2, "b.xml", "16384", "70000") +
        "</PART1></TYPE0></CLASS0>"
        "<CLASS1><NAME>8051</NAME><TYPE0><NAME>AT89S</NAME>"
        "<PART0>" +
        Part("AT89C", 0, "c.xml", "0x10") + "</PART0></TYPE0></CLASS1>");
    dir.Write("eng/a.xml", kDescA);
    dir.Write("eng/b.xml", "<AVRPART><PROGRAMMING><PROG_FLASH/></PROGRAMMING></AVRPART>");
    dir.Write("eng/c.xml", "<AVRPART><ADMIN><SIGNATURE><ADDR000>1E</ADDR000></SIGNATURE></ADMIN></AVRPART>");
    LoadCatalogue(ctx, db);
  }
  // Selection goes through the selector's index, just as the list box sets it.
  bool Select(int index) {
    db.selector.itemIndex = index;
    return SelectPart(ctx, db);
  }

  test::TempDir dir;
  RecordingPort port;
  ProgrammingContext ctx;
  ChipDatabase db;
};

TEST_F(CatalogueTest, FillsListSelectorAndMenu) {
  StandardCatalogue();
  EXPECT_TRUE(port.boxes.empty());
  ASSERT_EQ(db.selector.items.size(), 3u);
  EXPECT_EQ(db.selector.items[1].text, "ATmegaB");
  EXPECT_EQ(db.selector.items[1].icon, 24);
  // The icon follows prgClass: 22 for class 0 and 24 for class 2.
  EXPECT_EQ(db.selector.items[0].icon, 22);
  EXPECT_EQ(db.selector.itemIndex, -1);
  const TChipInfoHead& b = ctx.ChipList[1];
  EXPECT_EQ(b.Name, "ATmegaB");
  EXPECT_EQ(b.prgClass, 2);
  EXPECT_EQ(b.SubClass, 1);
  EXPECT_EQ(b.ZIFNO, 3);
  EXPECT_EQ(b.flashsize, 16384);
  // 70000 wraps to 4464, which is 70000 minus 65536.
  EXPECT_EQ(b.pagesize, 70000 - 65536);  // kept in 16 bits
  EXPECT_EQ(b.XmlName, "b.xml");
  // atol-like parsing reads the leading "0", stops at the 'x' and gives 0.
  EXPECT_EQ(ctx.ChipList[2].flashsize, 0);  // "0x10" reads like atol
  EXPECT_EQ(ctx.ChipList.size(), kChipListSize);
  ASSERT_EQ(db.menu.classes.size(), 2u);
  EXPECT_EQ(db.menu.classes[1].caption, "8051");
  EXPECT_EQ(db.menu.classes[0].types[0].caption, "ATmega");
  EXPECT_EQ(db.menu.classes[0].types[0].parts[1].caption, "ATmegaB");
  // The menu entry is the part's index across all classes, so the only part of the second class is
  // entry 2.
  EXPECT_EQ(db.menu.classes[1].types[0].parts[0].entry, 2);
}

// Indices are read in order up to the first gap. PART2 is skipped because PART1 is missing, TYPE2
// because TYPE1 is, and CLASS3 because CLASS2 is, which leaves two classes and one part.
TEST_F(CatalogueTest, StopsAtTheFirstMissingIndex) {
  WriteCatalogue("<CLASS0><NAME>c0</NAME><TYPE0><NAME>t0</NAME><PART0>" + Part("P0", 0, "x") + "</PART0><PART2>" +
                 Part("P2", 0, "x") +
                 "</PART2></TYPE0><TYPE2><NAME>t2</NAME></TYPE2></CLASS0>"
                 "<CLASS1><NAME>c1</NAME></CLASS1><CLASS3><NAME>c3</NAME></CLASS3>");
  LoadCatalogue(ctx, db);
  EXPECT_EQ(db.menu.classes.size(), 2u);
  EXPECT_EQ(db.menu.classes[0].types.size(), 1u);
  EXPECT_EQ(db.selector.items.size(), 1u);
}

// A part with only a NAME gets one error for each of its seven missing leaves, the first being
// prgClass, and it still appears in the selector.
TEST_F(CatalogueTest, MissingLeafIsReportedByTheReader) {
  WriteCatalogue("<CLASS0><NAME>c</NAME><TYPE0><NAME>t</NAME><PART0><NAME>P</NAME></PART0></TYPE0></CLASS0>");
  LoadCatalogue(ctx, db);
  EXPECT_EQ(port.Errors().size(), 7u);
  EXPECT_EQ(port.Errors()[0], "Node 'prgClass' not found!");
  EXPECT_EQ(db.selector.items.size(), 1u);
}

// Of 505 parts written, only the first 500 are kept in the selector, the menu and the list;
// LoadCatalogue returns the kept count, and P499 is the last part kept.
TEST_F(CatalogueTest, PartsPastTheListSizeAreDropped) {
  std::string parts;
  for (int k = 0; k < 505; ++k)
    parts +=
        "<PART" + std::to_string(k) + ">" + Part("P" + std::to_string(k), 0, "x") + "</PART" + std::to_string(k) + ">";
  WriteCatalogue("<CLASS0><NAME>c</NAME><TYPE0><NAME>t</NAME>" + parts + "</TYPE0></CLASS0>");
  EXPECT_EQ(LoadCatalogue(ctx, db), 500u);
  EXPECT_EQ(db.selector.items.size(), 500u);
  EXPECT_EQ(db.menu.classes[0].types[0].parts.size(), 500u);
  EXPECT_EQ(ctx.ChipList.size(), kChipListSize);
  EXPECT_EQ(ctx.ChipList[499].Name, "P499");
}

// Without config.xml nothing loads and nothing is reported. Stale fuse lines are added first to
// show that a failed selection clears them. CurrentChip still points at the first list slot while
// ChipSelected is false, and RequireChip then reports its single error.
TEST_F(CatalogueTest, EmptyCatalogueSelectsNoChip) {
  EXPECT_EQ(LoadCatalogue(ctx, db), 0u);  // no config.xml: nothing reported
  EXPECT_TRUE(port.boxes.empty());
  db.fuseDialog.lines.push_back({"old", true});
  db.fuseDialog.NavigationEntries.push_back({});
  ctx.SelectedChipIndex = 0;
  EXPECT_FALSE(Select(0));
  EXPECT_FALSE(ctx.ChipSelected);
  EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[0]);
  EXPECT_TRUE(db.fuseDialog.lines.empty());
  EXPECT_TRUE(db.commands.buttons.empty());
  EXPECT_FALSE(RequireChip(ctx));
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"No chip selected. Choose a chip from the chip list first."});
}

TEST_F(CatalogueTest, SavedIndexOutsideTheCatalogueSelectsNoChip) {
  StandardCatalogue();
  // 3 is one past the three loaded parts, 499 is the last list slot but empty, 500 is past the
  // list, and the negatives are below it. A good selection runs before each one, so that the
  // clearing of fuse, lock and calibration state is really exercised.
  for (int index : {3, 499, 500, -1, -7}) {
    // After a part with fuses, lock bits and calibration entries: nothing of it stays on offer.
    ASSERT_TRUE(Select(0));
    ASSERT_TRUE(db.fuseDialog.fuseReadEnabled && db.view.calibrationMenu[0]);
    EXPECT_FALSE(Select(index)) << index;
    EXPECT_FALSE(ctx.ChipSelected);
    EXPECT_TRUE(db.commands.buttons.empty());
    const FuseDialogModel& d = db.fuseDialog;
    EXPECT_FALSE(d.fuseReadEnabled || d.fuseWriteEnabled || d.readLockEnabled || d.writeLockEnabled ||
                 d.updCalibREnabled);
    EXPECT_EQ(d.calibEnabled, (std::array<bool, 4>{}));
    EXPECT_EQ(db.view.calibrationMenu, (std::array<bool, 4>{}));
  }
  ASSERT_TRUE(Select(0));
  EXPECT_TRUE(RequireChip(ctx));
}

TEST_F(CatalogueTest, SelectionLoadsTheDescriptionAndFillsTheView) {
  StandardCatalogue();
  // 9000 bytes of flash data exceed the part's 8192, so that size turns red; 100 bytes of EEPROM
  // fit in 512 and stay plain.
  ctx.FlashDataLength = 9000;
  ctx.EepromDataLength = 100;
  ctx.LockWriteValue = 0x3C;
  ASSERT_TRUE(Select(0));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_TRUE(ctx.ChipSelected);
  EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[0]);
  EXPECT_EQ(db.view.signature, "1E : 93 : 07");
  EXPECT_EQ(ctx.ChipInfo.FuseCount, 2);
  EXPECT_EQ(ctx.PreFuseValues, (std::array<uint8_t, 3>{0xFF, 0xFE, 0x00}));
  EXPECT_EQ(ctx.FuseWriteValues, ctx.PreFuseValues);
  // Selection resets the lock value to 0xFF over the 0x3C set before it.
  EXPECT_EQ(ctx.LockWriteValue, 0xFF);
  EXPECT_EQ(db.view.fuseVal1, "0xFEFF");
  EXPECT_EQ(db.view.fuseVal2, "0xFEFF");
  EXPECT_EQ(db.view.flashSize.text, "Flash:9000/8192");
  EXPECT_TRUE(db.view.flashSize.red);
  EXPECT_EQ(db.view.eepromSize.text, "Eprom:100/512");
  EXPECT_FALSE(db.view.eepromSize.red);
  EXPECT_EQ(db.view.calibrationMenu, (std::array<bool, 4>{true, true, false, false}));
  EXPECT_EQ(db.fuseDialog.calibEnabled, (std::array<bool, 4>{true, true, false, false}));
  EXPECT_EQ(db.fuseDialog.calibLabels[1], "2MHz");
  EXPECT_EQ(db.fuseDialog.lines.size(), 1u);
}

TEST_F(CatalogueTest, HighVoltageOnlyPartNeedsTheHvModel) {
  StandardCatalogue();
  ASSERT_TRUE(Select(0));
  // Opening the list records entry 0 as the entry to fall back to.
  ComboBox1DropDown(ctx, db);  // the list opens on entry 0
  EXPECT_EQ(ctx.SelectedChipIndex, 0);
  ctx.Options.highVoltage = 0;
  // Select still returns true when the part is refused, because entry 0 is loaded again in its
  // place.
  EXPECT_TRUE(Select(1));  // refused: back to entry 0, loaded again
  EXPECT_EQ(db.selector.itemIndex, 0);
  EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[0]);
  EXPECT_TRUE(port.boxes.empty());  // no message
  ctx.Options.highVoltage = 1;
  // With the high-voltage model enabled, the same part loads; b.xml has no signature and no EEPROM
  // entry.
  EXPECT_TRUE(Select(1));
  EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[1]);
  // Kept from the previous part: EEPROM size; signature reset to 00 00 00.
  EXPECT_EQ(ctx.ChipInfo.EepromSize, 512);
  EXPECT_EQ(db.view.signature, "00 : 00 : 00");
  EXPECT_EQ(ctx.PreFuseValues, (std::array<uint8_t, 3>{0, 0, 0}));
}

// c.xml's "1E" has no '$', so its conversion fails and the selection stops there. CurrentChip has
// moved and the signature is zeroed, but the lock value and the fuse texts are never set, so they
// keep the previous part's values.
TEST_F(CatalogueTest, ConversionErrorEndsTheSelectionEarly) {
  StandardCatalogue();
  ASSERT_TRUE(Select(0));
  ctx.LockWriteValue = 0x12;
  EXPECT_FALSE(Select(2));
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"'1E' is not a valid integer value"});
  EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[2]);
  EXPECT_EQ(db.view.signature, "00 : 00 : 00");
  EXPECT_EQ(ctx.LockWriteValue, 0x12);  // the rest of the selection was skipped
  EXPECT_EQ(db.view.fuseVal1, "0xFEFF");
}

TEST_F(CatalogueTest, ChineseDescriptionWithEnglishFallback) {
  StandardCatalogue();
  // The Chinese copy swaps the 12 characters of "English line" for a Chinese line.
  dir.Write("chn/a.xml", std::string(kDescA).replace(std::string(kDescA).find("English line"), 12, "中文行"));
  ctx.ChineseUi = 1;
  ASSERT_TRUE(Select(0));
  EXPECT_EQ(db.fuseDialog.lines[0].text, "中文行");
  ctx.ChineseUi = 0;
  ASSERT_TRUE(Select(0));
  EXPECT_EQ(db.fuseDialog.lines[0].text, "English line");
  ctx.ChineseUi = 1;
  // Once the chn copy is gone, Chinese mode falls back to the eng description.
  std::filesystem::remove(dir.Path() + "/chn/a.xml");
  ASSERT_TRUE(Select(0));
  EXPECT_EQ(db.fuseDialog.lines[0].text, "English line");
}

// A missing description raises no message. Only the fuse dialog's lines are cleared, and the
// previous part's signature stays, whereas the high-voltage test, where b.xml exists without a
// signature, zeroes it.
TEST_F(CatalogueTest, MissingDescriptionOnlyClearsTheNavigationList) {
  StandardCatalogue();
  ASSERT_TRUE(Select(0));
  std::filesystem::remove(dir.Path() + "/eng/b.xml");
  ctx.Options.highVoltage = 1;
  ASSERT_TRUE(Select(1));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_TRUE(db.fuseDialog.lines.empty());
  EXPECT_EQ(ctx.ChipInfo.Signature, (std::array<uint8_t, 3>{0x1E, 0x93, 0x07}));  // untouched
  EXPECT_EQ(db.view.signature, "1E : 93 : 07");
}

// Two captions differ only in case, and the first, at index 0, wins. A caption with no match
// returns false and leaves the selection where it was.
TEST_F(CatalogueTest, MenuSelectsTheFirstCaseInsensitiveMatch) {
  WriteCatalogue("<CLASS0><NAME>c</NAME><TYPE0><NAME>t</NAME><PART0>" + Part("Chip", 0, "a.xml") + "</PART0><PART1>" +
                 Part("CHIP", 0, "a.xml") + "</PART1><PART2>" + Part("Other", 0, "a.xml") +
                 "</PART2></TYPE0></CLASS0>");
  dir.Write("eng/a.xml", kDescA);
  LoadCatalogue(ctx, db);
  EXPECT_TRUE(SelectPartByCaption(ctx, db, "CHIP"));
  EXPECT_EQ(db.selector.itemIndex, 0);
  EXPECT_EQ(FindSelectorItem(db.selector, "other"), 2);
  EXPECT_FALSE(SelectPartByCaption(ctx, db, "none"));
  EXPECT_EQ(db.selector.itemIndex, 0);
}

// The file is filled with longer text first, to show that the export truncates it. The export ends
// lines with CRLF, while ChipListText uses the separator it is given; a path inside a missing
// folder returns false.
TEST_F(CatalogueTest, ChipListExport) {
  StandardCatalogue();
  const std::string path = dir.Path() + "/chiplist.txt";
  dir.Write("chiplist.txt", "old content that is longer than the new one........................");
  ASSERT_TRUE(WriteChipList(db.selector, path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "ATmegaA\r\nATmegaB\r\nAT89C\r\n");
  EXPECT_EQ(ChipListText(db.selector, "\n"), "ATmegaA\nATmegaB\nAT89C\n");
  EXPECT_FALSE(WriteChipList(db.selector, dir.Path() + "/no/such/folder/chiplist.txt"));
}

// An explicit folder loses its trailing slash, and "/x" is returned as given. QUORVEL_DATA decides
// only when no folder is passed. After the variable is removed, the executable's folder is used if
// it holds config.xml; otherwise the install folder that the build defines is used.
TEST(DataFolderTest, OverrideEnvironmentAndExecutableFolder) {
  test::TempDir dir;
  EXPECT_EQ(FindDataFolder(dir.Path() + "/"), dir.Path());
  setenv("QUORVEL_DATA", dir.Path().c_str(), 1);
  EXPECT_EQ(FindDataFolder(), dir.Path());
  EXPECT_EQ(FindDataFolder("/x"), "/x");
  unsetenv("QUORVEL_DATA");
  const std::string exe = ExecutableFolder();
  ASSERT_FALSE(exe.empty());
  const std::string found = FindDataFolder();
  if (FileExists(exe + "/config.xml")) {
    EXPECT_EQ(found, exe);
  } else {
    EXPECT_EQ(found, QUORVEL_EXPECTED_INSTALL_DIR);
  }
}

}  // namespace
}  // namespace quorvel::chipdb
