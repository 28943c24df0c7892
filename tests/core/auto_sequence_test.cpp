// The Auto chain over a small in-memory driver table: which connections it
// makes, what it logs, and that a failure anywhere leaves one error box, no
// success line, the target released and the counters as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/auto_sequence.h"
#include "programmers/usbasp/usbasp_programmer.h"
#include "core/engine.h"
#include "core/serial_calib.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

// An AVR behind the driver table; every call is recorded, and the call with
// index `failAt` fails.
struct FakeAvr {
  // Compared with the post-incremented `calls` in Fails, so -1 matches no call and the fake never
  // fails; 0 makes the very first driver call (open) fail.
  int failAt = -1;
  int calls = 0;
  // Compared with `connects`, which counts only successful connections, so once that connection is
  // refused every later attempt is refused too, since `connects` stops growing.
  int failConnect = -1;                 // the connection (0-based) that is refused
  std::function<void()> onRelease;      // called as the target is released
  bool connected = false;
  int connects = 0;
  std::vector<std::string> trace;
  // Both memories start at 0x00, not erased; a step that only erases leaves 0xFF, so the tests can
  // tell an erase from a write by the bytes left behind.
  std::vector<uint8_t> flash = std::vector<uint8_t>(4096, 0x00);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(256, 0x00);
  // Addresses are bytes, so only the first 256 Flash bytes can be marked; reads of EEPROM are
  // never altered.
  std::vector<uint8_t> verifyDiffersAt;  // flash addresses that read back wrong

  // Every driver call takes the next index whether it fails or not, so a full run's `calls` is the
  // number of fault points the exhaustive test walks through.
  bool Fails() { return calls++ == failAt; }

  ProgrammerOps Ops() {
    ProgrammerOps ops;
    // -1 reports a failed open; 2 is a handle that the other lambdas ignore.
    ops.open = [this] { return Fails() ? -1 : 2; };
    // A refused or failing connection leaves `connected` false and adds nothing to the trace,
    // which is how the tests see which connections were made.
    ops.initialize = [this](int) {
      if (Fails() || connects == failConnect) return 0;
      connected = true;
      ++connects;
      trace.push_back("connect");
      return 1;
    };
    // "release" is traced only for a live connection, so closing after a refused connect leaves no
    // entry; onRelease still fires on every close.
    ops.close = [this](int) {
      if (connected) trace.push_back("release");
      connected = false;
      if (onRelease) onRelease();
    };
    // Any memory code other than kReadFlash reads the EEPROM; the return value is the byte count,
    // 0 meaning failure.
    ops.paged_load = [this](uint8_t* buffer, uint8_t memory, int length, int address) {
      if (Fails()) return 0;
      const std::vector<uint8_t>& m = memory == kReadFlash ? flash : eeprom;
      for (int i = 0; i < length; ++i) buffer[i] = m[address + i];
      // A marked address inside the loaded window gets bit 0 flipped: with {5}, a load of 64 bytes
      // from 0 returns buffer[5] ^ 1, which the verify reports as "5h".
      for (uint8_t a : verifyDiffersAt)
        if (memory == kReadFlash && a >= address && a < address + length) buffer[a - address] ^= 1;
      return length;
    };
    // Page size and the last argument are ignored; the bytes land at once, so a later load sees
    // them.
    ops.paged_write = [this](const uint8_t* buffer, uint8_t memory, int, int length, int address, uint8_t) {
      if (Fails()) return 0;
      std::vector<uint8_t>& m = memory == kWriteFlash ? flash : eeprom;
      for (int i = 0; i < length; ++i) m[address + i] = buffer[i];
      return length;
    };
    ops.cmd = [this](const uint8_t in[4], uint8_t reply[4]) {
      if (Fails()) return 0;
      static const uint8_t signature[3] = {0x1E, 0x93, 0x07};
      reply[0] = 0;
      reply[1] = in[0];
      reply[2] = in[1];
      // 0x30 returns signature byte in[2] mod 3 (0x1E, 0x93, 0x07); 0x38 returns the calibration
      // byte 0x9C; every other command gets 0 in the last byte.
      reply[3] = in[0] == 0x30 ? signature[in[2] % 3] : in[0] == 0x38 ? 0x9C : 0;
      // AC 80 acts as chip erase: both memories become 0xFF, as a real erase would leave them.
      if (in[0] == 0xAC && in[1] == 0x80) {
        trace.push_back("erase");
        std::fill(flash.begin(), flash.end(), 0xFF);
        std::fill(eeprom.begin(), eeprom.end(), 0xFF);
      }
      return 1;
    };
    return ops;
  }
};

class AutoChain : public testing::Test {
 protected:
  // Members are built in declaration order, so `port` and `clock` exist before `ctx` takes them.
  AutoChain() : ctx(port, Hardware{.clock = &clock}) {
    // The usbasp factory wraps the fake's ops, so every driver call of a run goes through `avr`
    // and is counted.
    ctx.Programmers = std::make_unique<ProgrammerList>(usbasp::MakeUsbaspProgrammer([this] { return avr.Ops(); }));
    TChipInfoHead chip;
    chip.Name = "ATmega8";
    chip.flashsize = 4096;
    chip.pagesize = 64;
    // Slot 1 holds the chip; its 4096-byte Flash matches the fake's Flash vector.
    ctx.ChipList[1] = chip;
    ctx.CurrentChip = &ctx.ChipList[1];
    ctx.ChipSelected = true;
    TChipInfo& info = ctx.ChipInfo;
    info.EepromSize = 256;
    info.EepromPageSize = 4;
    info.Signature = {0x1E, 0x93, 0x07};
    info.CalibMask = 1;
    info.FuseCount = 2;
    info.FuseWCMD = {{{0xAC, 0xA0, 0, 0}, {0xAC, 0xA8, 0, 0}, {}}};
    info.FuseWPos = 3;
    info.FuseProgMask = {0xFF, 0xFF, 0xFF};
    info.LockWCMD = {0xAC, 0xE0, 0, 0};
    info.LockWPos = 3;
    // i * 3 + 1 wraps in a byte: i = 85 gives 256, stored as 0x00; only the first 300 bytes count
    // as data.
    for (int i = 0; i < 300; ++i) ctx.FlashBuffer()[i] = static_cast<uint8_t>(i * 3 + 1);
    ctx.FlashDataLength = 300;
    ctx.EepromBuffer()[0] = 0x42;
    ctx.EepromDataLength = 1;
    // Seven shows up as the "7:" prefix of the first log line and must become 8 only after a
    // success.
    ctx.WriteCounter = 7;
  }

  // Everything is ticked except Reload and ImageBox, which would pull in file loading and the
  // offline image.
  void CheckAll() {
    ctx.AutoChecked = AllBoxes();
    ctx.AutoChecked.Reload = ctx.AutoChecked.ImageBox = false;
  }
  void SerialAndCalibration() {
    // Serial 1000 at Flash 0x200 and calibration slot 1 at EEPROM 0x10 with an offset of 4, added
    // to the byte read from the chip.
    ASSERT_TRUE(SetSerial(ctx, 0x200, BufferTab::Flash, "1000", false).changed);
    ASSERT_TRUE(SetCalibration(ctx, 1, 0x10, BufferTab::Eeprom, "4").changed);
  }

  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx;
  FakeAvr avr;
};

TEST_F(AutoChain, ProgramAndVerifyOnlyConnectOnce) {
  ctx.AutoChecked.ProgFlBox = ctx.AutoChecked.VerifyFlBox = true;
  AutoReport report;
  EXPECT_EQ(RunAuto(ctx, &report), Outcome::Done);
  EXPECT_EQ(avr.trace, (std::vector<std::string>{"connect", "release"}));
  ASSERT_EQ(port.log.size(), 1u);
  // One success line, prefixed with the counter's value before the run, then the counter moves
  // from 7 to 8.
  EXPECT_EQ(port.log[0].rfind("7: Write Flash,Verify Flash,Successfully done (", 0), 0u) << port.log[0];
  EXPECT_EQ(ctx.WriteCounter, 8);
  EXPECT_EQ(report.steps, "Write Flash,Verify Flash,");
  EXPECT_TRUE(port.programPageEnabled);
  EXPECT_EQ(port.beeps, 1);
}

TEST_F(AutoChain, WholeChainWithSerialAndCalibration) {
  CheckAll();
  SerialAndCalibration();
  ctx.ChineseUi = 1;
  // Each successful run stores the current serial and then advances it, so the two runs write 1000
  // and 1001.
  for (uint32_t serial : {1000u, 1001u}) {
    AutoReport report;
    ASSERT_EQ(RunAuto(ctx, &report), Outcome::Done) << testing::PrintToString(port.Errors());
    // The serial lies little-endian: 1000 is 0x03E8, so 0xE8 at 0x200 and 0x03 at 0x201.
    EXPECT_EQ(avr.flash[0x200] | avr.flash[0x201] << 8, static_cast<int>(serial));
    EXPECT_EQ(avr.eeprom[0x10], 0xA0);  // 0x9C + 4
    EXPECT_EQ(report.serial, serial);
  }
  // Calibration read, signature, erase, prewritten fuses, programming.
  EXPECT_EQ(avr.connects, 2 * 5);
  // The newest entry is at index 0: it carries counter 8 and serial 1001 from the second run; 0xA0
  // read as a signed byte is -96.
  EXPECT_EQ(port.log[0].rfind("8: 擦除,预写熔丝,空片检查,写 Flash,校验 Flash,写 Eeprom,校验 Eeprom,写入熔丝,加密芯片,"
                              "写 SN:1001 At:0x200,时钟校正值1:-96 At:0x10,成功, (",
                              0),
            0u)
      << port.log[0];
  EXPECT_EQ(ctx.SerialNumber, 1002u);
  EXPECT_EQ(NoSerialCaption(ctx), "Serial:1001  At:0x200");
  EXPECT_FALSE(avr.connected);
}

TEST_F(AutoChain, VerifyFailureKeepsCountersAndSkipsTheRest) {
  CheckAll();
  SerialAndCalibration();
  // With the read-back fault, the blank check would see a flipped byte and fail before the verify.
  ctx.AutoChecked.BlankBox = false;  // the read-back fault would fail it first
  avr.verifyDiffersAt = {5};
  AutoReport report;
  EXPECT_EQ(RunAuto(ctx, &report), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Flash Verify Error at: 5h"}));
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(ctx.WriteCounter, 7);
  EXPECT_EQ(ctx.SerialNumber, 1000u);
  EXPECT_EQ(report.failedStep, auto_step::kVerifyFlash);
  // 0xFF shows the erase ran but the EEPROM write of 0x42 never did.
  EXPECT_EQ(avr.eeprom[0], 0xFF) << "the EEPROM step was skipped";
  EXPECT_FALSE(avr.connected);
}

TEST_F(AutoChain, ErasePatternsOfTheChipClasses) {
  ctx.AutoChecked.EraseBox = ctx.AutoChecked.ProgFlBox = true;
  // With ChipClass 1 and SubClass 0, each erase takes its own connection before the programming
  // connection.
  ctx.CurrentChip->ChipClass = 1;  // 8051 family, SubClass 0: erased twice
  EXPECT_EQ(RunAuto(ctx), Outcome::Done) << testing::PrintToString(port.Errors());
  EXPECT_EQ(avr.trace, (std::vector<std::string>{"connect", "erase", "release", "connect", "erase", "release",
                                                 "connect", "release"}));
  avr.trace.clear();
  ctx.CurrentChip->ChipClass = 8;  // serial Flash: programmed over the erase's connection
  RunAuto(ctx);
  EXPECT_EQ(avr.trace, (std::vector<std::string>{"connect", "erase", "release"}));
  avr.trace.clear();
  ctx.AutoChecked.EraseBox = false;
  RunAuto(ctx);
  EXPECT_EQ(avr.trace, (std::vector<std::string>{"connect", "release"}));
}

TEST_F(AutoChain, BoxesThePartDisablesAreSkipped) {
  ctx.AutoChecked.ProgFlBox = ctx.AutoChecked.ProgEEBox = true;
  // AutoEnabled overrides AutoChecked: the ticked EEPROM box is skipped, so the EEPROM keeps its
  // initial 0x00.
  ctx.AutoEnabled.ProgEEBox = false;
  AutoReport report;
  EXPECT_EQ(RunAuto(ctx, &report), Outcome::Done);
  EXPECT_EQ(report.steps, "Write Flash,");
  EXPECT_EQ(avr.eeprom[0], 0x00);
}

TEST_F(AutoChain, NoCalibrationTargetMeansNoCalibrationRead) {
  ctx.AutoChecked.ProgFlBox = true;
  ASSERT_TRUE(SetCalibration(ctx, 1, 0x10, BufferTab::Eeprom, "4").changed);
  // Without a calibration target, the calibration read and its connection are dropped, leaving one
  // connection.
  NoCalibration(ctx, 1);
  RunAuto(ctx);
  EXPECT_EQ(avr.connects, 1);
}

TEST_F(AutoChain, ReloadLoadsPendingFilesOnlyWhenChecked) {
  std::vector<bool> reloaded;
  ctx.ReloadFile = [&](ProgrammingContext&, bool eeprom) { reloaded.push_back(eeprom); };
  ctx.FlashReloadPending = ctx.EepromReloadPending = 1;
  ctx.AutoChecked.ProgFlBox = true;
  RunAuto(ctx);
  EXPECT_TRUE(reloaded.empty());
  ctx.AutoChecked.Reload = true;
  RunAuto(ctx);
  // Flash is reloaded before EEPROM, and both pending flags are cleared.
  EXPECT_EQ(reloaded, (std::vector<bool>{false, true}));
  EXPECT_EQ(ctx.FlashReloadPending + ctx.EepromReloadPending, 0);
}

// Every driver call of a full run fails in turn.
TEST_F(AutoChain, AFailureAtAnyCallIsOneErrorAndNoSuccess) {
  CheckAll();
  SerialAndCalibration();
  // A passing full run first counts every driver call; each index is then made to fail in a fresh
  // context and fake, so no state carries over.
  ASSERT_EQ(RunAuto(ctx), Outcome::Done);
  const int total = avr.calls;
  ASSERT_GT(total, 20);
  for (int k = 0; k < total; ++k) {
    SCOPED_TRACE("call " + std::to_string(k));
    test::RecordingPort p;
    ProgrammingContext c(p, Hardware{.clock = &clock});
    FakeAvr a;
    a.failAt = k;
    c.Programmers = std::make_unique<ProgrammerList>(usbasp::MakeUsbaspProgrammer([&a] { return a.Ops(); }));
    c.ChipList[1] = *ctx.CurrentChip;
    c.CurrentChip = &c.ChipList[1];
    c.ChipSelected = true;
    c.ChipInfo = ctx.ChipInfo;
    c.FlashDataLength = 300;
    // The EEPROM as the full run had it: its write moves only what differs.
    c.EepromBuffer()[0] = 0x42;
    c.EepromDataLength = 1;
    c.AutoChecked = ctx.AutoChecked;
    c.WriteCounter = 7;
    ASSERT_TRUE(SetSerial(c, 0x200, BufferTab::Flash, "1000", false).changed);
    ASSERT_TRUE(SetCalibration(c, 1, 0x10, BufferTab::Eeprom, "4").changed);
    AutoReport report;
    EXPECT_EQ(RunAuto(c, &report), Outcome::Failed);
    EXPECT_EQ(p.Errors().size(), 1u) << testing::PrintToString(p.Errors());
    EXPECT_TRUE(p.log.empty());
    EXPECT_FALSE(a.connected);
    EXPECT_EQ(c.WriteCounter, 7);
    EXPECT_EQ(c.SerialNumber, 1000u);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.failedStep.empty());
    // Even on failure, the program page is enabled again.
    EXPECT_TRUE(p.programPageEnabled);
  }
}

TEST(SerialMenu, SetSerialStoresCaptionsAndLengths) {
  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx(port, Hardware{.clock = &clock});
  ASSERT_TRUE(SetSerial(ctx, 0x100, BufferTab::Flash, "258", false).changed);
  // 258 is 0x0102, stored low byte first.
  EXPECT_EQ(ctx.FlashBuffer()[0x100], 0x02);
  EXPECT_EQ(ctx.FlashBuffer()[0x101], 0x01);
  EXPECT_EQ(NoSerialCaption(ctx), "Serial:258 At:0x100");
  ASSERT_TRUE(SetSerial(ctx, 0x100, BufferTab::Flash, "0x102", true).changed);
  EXPECT_EQ(ctx.FlashBuffer()[0x102], 0x01);
  EXPECT_EQ(ctx.FlashBuffer()[0x103], 0x02);
  EXPECT_EQ(NoSerialCaption(ctx), "Serial:0x102 At:0x100");
  EXPECT_EQ(ctx.SerialNumber, 0x102u);
  ASSERT_TRUE(SetSerial(ctx, 0x101, BufferTab::Flash, "1", false).changed);
  EXPECT_EQ(ctx.FlashDataLength, 0x106);

  // Refusals change nothing.
  EXPECT_EQ(SetSerial(ctx, 0, BufferTab::Flash, "abc", false).message, "'abc' is not a valid integer value");
  EXPECT_EQ(SetSerial(ctx, 0, BufferTab::Flash, "abc", true).message, "");
  // Three bytes short of the end cannot hold the serial; the refusal leaves address 0x101 and the
  // Flash target as they were.
  const MenuEffect outside = SetSerial(ctx, kEepromBufferSize - 3, BufferTab::Eeprom, "5", false);
  EXPECT_FALSE(outside.changed);
  EXPECT_NE(outside.message.find("outside the EEPROM buffer"), std::string::npos) << outside.message;
  EXPECT_EQ(ctx.SerialAddress, 0x101);
  EXPECT_TRUE(ctx.Serial.FlashRom1);

  ASSERT_TRUE(SetCalibration(ctx, 2, 0x1FFF, BufferTab::Flash, "300").changed);
  // 300 is 0x12C: its low byte 0x2C (44) is stored together with 0x100.
  EXPECT_EQ(ctx.CalibSetting[1], 44 + 0x100);
  EXPECT_EQ(NoCalibrationCaption(ctx, 2), "Calib Value:300 At:1FFF");
  NoSerial(ctx);
  EXPECT_EQ(NoSerialCaption(ctx), "No Serial");
  EXPECT_FALSE(ctx.Serial.SerialOn());
  EXPECT_EQ(SerialPrompt(ctx, 0x1F0), "Current Address: 0x1F0\nInput Serial Number Please.");
}

// A stop that comes once the last step is done finds a programmed device:
// it is counted and logged as done, not as cancelled.
TEST_F(AutoChain, AStopAfterTheLastStepLeavesTheDeviceDone) {
  ctx.AutoChecked.ProgFlBox = true;
  SerialAndCalibration();
  int releases = 0;
  // Releases: the calibration read's, then the programming connection's.
  avr.onRelease = [&] {
    // The second release ends the programming connection, so the stop comes after the last step.
    if (++releases == 2) ctx.RequestStop();
  };
  AutoReport report;
  EXPECT_EQ(RunAuto(ctx, &report), Outcome::Done);
  EXPECT_TRUE(report.ok);
  ASSERT_EQ(port.log.size(), 1u);
  EXPECT_NE(port.log[0].find("Write SN:1000 At:0x200,"), std::string::npos) << port.log[0];
  EXPECT_EQ(ctx.WriteCounter, 8);
}

// A reconnect refused after the prewritten fuses were written is the
// connection's failure, not the fuses'.
TEST_F(AutoChain, AFailedReconnectAfterPrewrittenFusesIsTheConnections) {
  ctx.AutoChecked.PreProgramFuseBox = ctx.AutoChecked.ProgFlBox = true;
  // The prewritten-fuse connection (index 0) succeeds and the reconnect for programming (index 1)
  // is refused.
  avr.failConnect = 1;
  AutoReport report;
  EXPECT_EQ(RunAuto(ctx, &report), Outcome::Failed);
  EXPECT_EQ(report.failedStep, auto_step::kConnect);
  EXPECT_EQ(report.steps, "PreWrite Fuse,") << "the fuses were written";
}

TEST(SerialForms, NumbersAsTheyAreLaidIntoMemory) {
  struct Case {
    SerialCoding coding;
    bool bigEndian;
    int width;
    uint64_t value;
    std::vector<uint8_t> bytes;  // empty: does not fit
  };
  const Case cases[] = {
      {SerialCoding::Binary, false, 4, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {SerialCoding::Binary, true, 4, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {SerialCoding::Binary, true, 2, 0x04D2, {0x04, 0xD2}},
      {SerialCoding::Binary, false, 2, 0x10000, {}},
      {SerialCoding::Decimal, false, 6, 1234, {'0', '0', '1', '2', '3', '4'}},
      {SerialCoding::Decimal, false, 3, 1000, {}},
      {SerialCoding::Hex, false, 4, 0xBEEF, {'B', 'E', 'E', 'F'}},
      {SerialCoding::Hex, false, 3, 0x1000, {}},
      {SerialCoding::Bcd, false, 3, 12345, {0x01, 0x23, 0x45}},
      {SerialCoding::Bcd, false, 2, 10000, {}},
      {SerialCoding::Binary, false, 9, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.coding) << " width " << c.width << " value " << c.value);
    SerialMarks marks;
    marks.Coding = c.coding;
    marks.BigEndian1 = c.bigEndian;
    marks.LittleEndian1 = !c.bigEndian;
    marks.Width = c.width;
    std::vector<uint8_t> out;
    // The return says whether the value fits the width; `out` is compared only when it does.
    EXPECT_EQ(EncodeSerial(marks, c.value, out), !c.bytes.empty());
    if (!c.bytes.empty()) {
      EXPECT_EQ(out, c.bytes);
    }
  }
}

}  // namespace
}  // namespace quorvel
