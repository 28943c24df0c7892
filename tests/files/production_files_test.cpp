// Project files (save, reopen, damaged records) and the production log's CSV.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/serial_calib.h"
#include "files/production_log.h"
#include "files/project_file.h"
#include "tests/files/file_test_support.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

using test::ReadFile;
using test::WriteFile;

class ProjectFiles : public testing::Test {
 protected:
  ProjectFiles() : ctx(port, Hardware{.clock = &clock}) { Select(ctx, "ATmega8"); }

  // Two catalogue chips; selecting one is the selector's change handling.
  static bool Select(ProgrammingContext& c, const std::string& name) {
    c.ChipList[0].Name = "ATmega8";
    c.ChipList[1].Name = "ATtiny13";
    for (int i = 0; i < 2; ++i) {
      if (c.ChipList[i].Name == name) {
        c.CurrentChip = &c.ChipList[i];
        c.ChipSelected = true;
        return true;
      }
    }
    return false;
  }
  std::function<bool(const std::string&)> Selector(ProgrammingContext& c) {
    return [&c](const std::string& name) { return Select(c, name); };
  }

  // A set-up touching every field of the record.
  void FullSetUp() {
    Select(ctx, "ATtiny13");
    for (int i = 0; i < 1000; ++i) ctx.FlashBuffer()[i] = static_cast<uint8_t>(i * 5);
    ctx.FlashDataLength = 1000;
    ctx.EepromBuffer()[0] = 0x12;
    ctx.EepromBuffer()[1] = 0x34;
    ctx.EepromDataLength = 2;
    ctx.AutoChecked.SignatBox = ctx.AutoChecked.VerifyEEBox = ctx.AutoChecked.LockBox = true;
    ctx.FuseWriteValues = {0x6A, 0xFF, 0x01};
    ctx.LockWriteValue = 0xFC;
    ctx.Options.speedPosition = 3;
    ASSERT_TRUE(SetSerial(ctx, 0x1F0, BufferTab::Flash, "1000", true).changed);
    ASSERT_TRUE(SetCalibration(ctx, 2, 0x1FF, BufferTab::Eeprom, "-3").changed);
  }

  test::TempDir dir;
  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx;
};

TEST_F(ProjectFiles, SavedFileIsDataDataRecordAndReopensToTheSameState) {
  FullSetUp();
  ASSERT_EQ(SaveProject(ctx, dir / "p.prj"), SaveResult::Saved);
  const std::string file = ReadFile(dir / "p.prj");
  // The calibration byte at 0x1FF made the EEPROM data 0x200 bytes long.
  ASSERT_EQ(file.size(), 1000u + 0x200 + 79);
  EXPECT_EQ(file.substr(1000, 2), "\x12\x34");
  const auto* record = reinterpret_cast<const uint8_t*>(file.data() + 1000 + 0x200);
  EXPECT_EQ(record[0], 0x41);  // signature, verify EEPROM
  EXPECT_EQ(record[1], 0x92);  // lock, serial into Flash, big-endian
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 63)), "ATtiny13");
  EXPECT_EQ(record[55] | record[56] << 8, 1000);

  test::RecordingPort other;
  ProgrammingContext back(other, Hardware{.clock = &clock});
  Select(back, "ATmega8");
  back.FlashBuffer()[1500] = 0x77;  // beyond the project's data: kept
  back.EepromBuffer()[100] = 0x55;  // the EEPROM buffer is refilled
  ASSERT_EQ(OpenProject(back, dir / "p.prj", Selector(back)), OpenResult::Opened);
  EXPECT_EQ(back.CurrentChip->Name, "ATtiny13");
  EXPECT_EQ(ProjectRecordOf(back), ProjectRecordOf(ctx));
  EXPECT_TRUE(std::equal(ctx.FlashBuffer().begin(), ctx.FlashBuffer().begin() + 1000, back.FlashBuffer().begin()));
  EXPECT_EQ(back.FlashBuffer()[1500], 0x77);
  EXPECT_EQ(back.EepromBuffer()[100], 0xFF);
  EXPECT_EQ(back.EepromBuffer()[1], 0x34);
  EXPECT_EQ(NoSerialCaption(back), "Serial:1000 At:0x1F0");
  EXPECT_EQ(NoCalibrationCaption(back, 2), "Calib Value:-3 At:0x1FF");
  EXPECT_TRUE(back.Serial.BigEndian1 && back.Serial.FlashRom1 && back.Serial.CalibEeprom[1]);
  EXPECT_EQ(back.Options.speedPosition, 3);
  EXPECT_TRUE(other.boxes.empty());
}

TEST_F(ProjectFiles, DamagedRecordsAreRefusedAndChangeNothing) {
  FullSetUp();
  ASSERT_EQ(SaveProject(ctx, dir / "good.prj"), SaveResult::Saved);
  const std::string good = ReadFile(dir / "good.prj");
  const size_t at = good.size() - 79;
  auto with = [&](size_t offset, uint32_t value) {
    std::string f = good;
    for (int i = 0; i < 4; ++i) f[at + offset + i] = static_cast<char>(value >> (8 * i));
    return f;
  };
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"flash length beyond the file", with(43, 5000), "is damaged"},
      {"negative EEPROM length", with(47, 0xFFFFFFFF), "is damaged"},
      {"EEPROM length beyond its buffer", with(47, 0x2001), "is damaged"},
      {"serial beyond the Flash buffer", with(51, 0xFFFFFE), "outside the Flash buffer"},
      {"calibration beyond the EEPROM buffer", with(15, 0x2000), "outside the EEPROM buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "bad.prj", c.file);
    test::RecordingPort p;
    ProgrammingContext fresh(p, Hardware{.clock = &clock});
    Select(fresh, "ATmega8");
    const ProjectRecord before = ProjectRecordOf(fresh);
    EXPECT_EQ(OpenProject(fresh, dir / "bad.prj", Selector(fresh)), OpenResult::Refused);
    ASSERT_EQ(p.Errors().size(), 1u);
    EXPECT_NE(p.Errors()[0].find(c.message), std::string::npos) << p.Errors()[0];
    EXPECT_EQ(ProjectRecordOf(fresh), before);
  }

  // Too short for a record: ignored without a word.
  WriteFile(dir / "short.prj", good.substr(0, 78));
  EXPECT_EQ(OpenProject(ctx, dir / "short.prj", Selector(ctx)), OpenResult::Ignored);
  EXPECT_EQ(OpenProject(ctx, dir / "none.prj", Selector(ctx)), OpenResult::Refused);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Can't open File"}));

  // A chip the list does not hold: the current one stays, and the box says so.
  std::string unknown = good;
  std::memcpy(&unknown[at + 63], "ATmega999\0", 10);
  WriteFile(dir / "unknown.prj", unknown);
  Select(ctx, "ATmega8");
  EXPECT_EQ(OpenProject(ctx, dir / "unknown.prj", Selector(ctx)), OpenResult::Opened);
  EXPECT_EQ(ctx.CurrentChip->Name, "ATmega8");
  ASSERT_FALSE(port.boxes.empty());
  EXPECT_EQ(port.boxes.back().text,
            "The project's chip \"ATmega999\" is not in the chip list; ATmega8 stays selected.");
}

TEST(ProductionLog, LinesAreWholeQuotedAndHeadedOnce) {
  test::TempDir dir;
  ProductionLogEntry e;
  e.dateTime = "2026-01-02 03:04:05";
  e.chip = "ATmega8";
  e.programmer = "usb:001:002 \"USBasp\"";
  e.flashFile = "fw,v2.hex";
  e.flashLength = 1000;
  e.flashChecksum = 0xBEEF;
  e.serial = "1000";
  e.steps = "Erase,Write Flash,";
  e.result = "verify-flash: Flash Verify Error at: 5h";
  e.elapsedSeconds = 1.5;
  std::string error;
  ASSERT_TRUE(AppendProductionLog(dir / "log.csv", e, error)) << error;
  e.result = "ok";
  ASSERT_TRUE(AppendProductionLog(dir / "log.csv", e, error)) << error;
  const std::string line =
      "2026-01-02 03:04:05,ATmega8,\"usb:001:002 \"\"USBasp\"\"\",\"fw,v2.hex\",1000,BEEF,,0,0000,1000,,"
      "\"Erase,Write Flash,\",";
  EXPECT_EQ(ReadFile(dir / "log.csv"),
            ProductionLogHeader() + line + "verify-flash: Flash Verify Error at: 5h,1.500\r\n" + line + "ok,1.500\r\n");
  EXPECT_FALSE(AppendProductionLog(dir / "no/such/log.csv", e, error));
}

}  // namespace
}  // namespace quorvel
