/*
 * Drives HidProtocol against a scripted HID wire. Each test first queues, in order, every report
 * it expects: Set for a feature report sent, Get for one read back with its bytes, and Spi for an
 * SPI transfer with its reply. It then runs the protocol calls inside Run, which opens the
 * programmer, runs the body and closes it again. Waits are checked through the virtual clock's
 * WaitedNs, so the fixture's WD_RESET, WD_ERASE and WD_LOCK values, in milliseconds, can be traced
 * exactly. The cases cover entering programming mode, erasing, Flash and EEPROM block transfers,
 * and lock, fuse, calibration and signature access for each chip family and mode.
 */
#include "programmers/hid/hid_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/programmers/hid/scripted_hid.h"

namespace quorvel::hid {
namespace {

using test::ScriptedHid;

// The enable instruction 0xAC 0x53 counts as echoed when it comes back one byte later, in reply
// bytes 1 and 2; a reply of all 0xFF does not.
const std::vector<uint8_t> kNoEcho = {0xFF, 0xFF, 0xFF, 0xFF};
const std::vector<uint8_t> kEcho = {0xFF, 0xAC, 0x53, 0x00};

class HidProtocolTest : public testing::Test {
 protected:
  // Delays are in milliseconds, which is why the WaitedNs checks multiply them by 1,000,000.
  void SetUp() override {
    info.WD_RESET = 20;
    info.WD_ERASE = 9;
    info.WD_LOCK = 5;
    info.EepromSize = 512;
    target.info = &info;
  }
  // Opens, runs, closes.
  template <typename F>
  void Run(F body) {
    // FindProgrammer must succeed first. An ASSERT failure returns only from Run, so the body is
    // then skipped.
    HidProtocol protocol(wire, clock);
    ASSERT_TRUE(protocol.FindProgrammer());
    body(protocol);
    protocol.Close();
  }
  // Builds the data packet expected for the fixture's flash bytes at offset a.
  DataPacketBytes Chunk(uint32_t a, uint8_t mask, uint8_t flags, uint8_t memory = kMemFlash) {
    return DataPacket(a, mask, flags, memory, flash.data() + a);
  }

  TChipInfo info;
  HidTarget target;
  VirtualClock clock;
  ScriptedHid wire;
  // Flash starts blank (0xFF), and tests set the bytes that must count as data.
  std::vector<uint8_t> flash = std::vector<uint8_t>(4096, 0xFF);
};

TEST_F(HidProtocolTest, EnterAtTopSpeedTriesTwiceThenGivesUp) {
  // Starting at speed 5, Enter tries speed 5 and then speed 6, and stops there.
  target.speedPosition = 5;
  for (uint8_t speed : {5, 6}) {
    // Each attempt raises reset (level 1), lowers it (level 0), then sends the enable instruction.
    wire.Set(ResetSpeed(1, speed)).Set(ResetSpeed(0, speed));
    // At speed 6 the reply does not count, even when it carries the echo.
    wire.Spi(Spi({0xAC, 0x53, 0, 0}, kSpi4), speed == 5 ? kNoEcho : kEcho);
  }
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Enter(target), HidStatus::NoEcho); });
  // There are two WD_RESET waits per attempt over two attempts, so 4 × 20 ms.
  EXPECT_EQ(clock.WaitedNs(), 4u * 20 * 1000000);
}

TEST_F(HidProtocolTest, EnterFamiliesAndModes) {
  // AVR with a clock for the target, answering at the second speed.
  target.enabledXtal = true;
  // With a target clock enabled, the set-up command goes first.
  wire.Set(Command(kTargetSetup, {0, 0, 1}));
  wire.Set(ResetSpeed(1, 1)).Set(ResetSpeed(0, 1)).Spi(Spi({0xAC, 0x53, 0, 0}, kSpi4), kNoEcho);
  // Speed 1 gets no echo, so Enter retries at speed 2, which answers.
  wire.Set(ResetSpeed(1, 2)).Set(ResetSpeed(0, 2)).Spi(Spi({0xAC, 0x53, 0, 0}, kSpi4), kEcho);
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Enter(target), HidStatus::Ok); });

  // AT89S of sub-class 1: reset high after low, with 0x10 in the level byte.
  target = {.chipClass = 1, .subClass = 1, .info = &info, .speedPosition = 3};
  wire.Set(ResetSpeed(0x10, 3)).Set(ResetSpeed(0x11, 3)).Spi(Spi({0xAC, 0x53, 0, 0}, kSpi4), kEcho);
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Enter(target), HidStatus::Ok); });

  // High-voltage mode: set-up and enter carry sub-class, class and the clock selector.
  target = {.hv = true, .chipClass = 0, .subClass = 2, .info = &info, .speedPosition = 4};
  // No SPI enable and no echo check are expected in this mode.
  wire.Set(Command(kTargetSetup, {2, 0, 16})).Set(Command(kEnter, {2, 0, 16}));
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Enter(target), HidStatus::Ok); });

  // A failed report is a communication error.
  target = {.info = &info};
  // The failing first report ends Enter at once, so nothing else is queued.
  wire.Set(ResetSpeed(1, 1), /*fail=*/true);
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Enter(target), HidStatus::CommError); });
}

TEST_F(HidProtocolTest, AvrEraseTwiceAbove64KiBAndChecksTheEcho) {
  const std::vector<uint8_t> echo = {0xFF, 0xAC, 0x80, 0};
  // At 65536 bytes the erase instruction goes out twice. Each reply is checked for 0xAC 0x80 in
  // bytes 1 and 2, and each is followed by a WD_ERASE wait, giving 2 × 9 ms.
  target.flashsize = 65536;
  wire.Spi(Spi({0xAC, 0x80, 0, 0}, kSpi4), echo).Spi(Spi({0xAC, 0x80, 0, 0}, kSpi4), echo);
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Erase(target), HidStatus::Ok); });
  EXPECT_EQ(clock.WaitedNs(), 2u * 9 * 1000000);

  target.flashsize = 8192;
  // A smaller part sends the instruction once, and an unechoed reply gives NoEcho.
  wire.Spi(Spi({0xAC, 0x80, 0, 0}, kSpi4), kNoEcho);
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Erase(target), HidStatus::NoEcho); });
}

TEST_F(HidProtocolTest, SerialFlashEraseClearsProtectionAndPolls) {
  target = {.chipClass = 8, .info = &info};
  // A nonzero status (0x0C) leads to a write enable and a status write of 0 before the erase.
  wire.Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x0C});
  wire.Spi(Spi({0x06}, kSpiSelect1)).Spi(Spi({0x01, 0x00}, kSpiSelect2));
  // The status write's own cycle ends before the erase is enabled.
  wire.Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x01}).Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x00});
  // Write enable and chip erase come next, then status polls until the status reads 0.
  wire.Spi(Spi({0x06}, kSpiSelect1)).Spi(Spi({0xC7}, kSpiSelect1));
  wire.Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x01}).Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x00});
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Erase(target), HidStatus::Ok); });

  // A chip that stays busy past the bound did not erase.
  info.WD_ERASE = 3;
  // A zero status skips the status write.
  wire.Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x00});
  wire.Spi(Spi({0x06}, kSpiSelect1)).Spi(Spi({0xC7}, kSpiSelect1));
  // With WD_ERASE at 3, four busy replies use up every poll.
  for (int i = 0; i <= 3; ++i) wire.Spi(Spi({0x05}, kSpiSelect2), {0xFF, 0x01});
  Run([&](HidProtocol& p) { EXPECT_EQ(p.Erase(target), HidStatus::NoEcho); });
}

TEST_F(HidProtocolTest, FlashWriteCompletesAPartPage) {
  // Three chunks are written, and EndFlashWrite sends the fourth at 384 so that the page from 256
  // to 511 is completed; 0x80 marks the first chunk of each page.
  target.pagesize = 256;
  for (int i = 0; i < 384; ++i) flash[i] = static_cast<uint8_t>(i);
  wire.Set(Chunk(0, 0xFF, 0x80)).Set(Chunk(128, 0xFF, 0)).Set(Chunk(256, 0xFF, 0x80)).Set(Chunk(384, 0xFF, 0));
  Run([&](HidProtocol& p) {
    ASSERT_TRUE(p.BeginFlashWrite(target));
    uint32_t a = 0;
    for (; a < 384; a += 128) ASSERT_TRUE(p.WriteFlashChunk(target, flash, a));
    EXPECT_TRUE(p.EndFlashWrite(target, flash, a));
  });
}

TEST_F(HidProtocolTest, FlashWriteHighSpeedSkipsBlankChunks) {
  target.pagesize = 64;
  target.highSpeed = true;
  // The bytes at 5 and 300 make chunks 0 and 256 non-blank, while chunks 128 and 384 stay blank.
  flash[5] = 0;
  flash[300] = 0;
  // With highSpeed set, only the two non-blank chunks go out, each with mask 63 and flags 0x80 for
  // 64-byte pages.
  wire.Set(Chunk(0, 63, 0x80)).Set(Chunk(256, 63, 0x80));
  Run([&](HidProtocol& p) {
    ASSERT_TRUE(p.BeginFlashWrite(target));
    for (uint32_t a = 0; a < 384; a += 128) ASSERT_TRUE(p.WriteFlashChunk(target, flash, a));
    EXPECT_TRUE(p.EndFlashWrite(target, flash, 384));
  });
}

TEST_F(HidProtocolTest, SerialFlashWriteWithSmallPagesSendsNoData) {
  target = {.chipClass = 8, .pagesize = 128, .info = &info};
  flash[0] = 0;
  // Only status reads and deselects are expected here, even though flash[0] is 0.
  wire.Spi(Spi({0x05}, kSpiSelect2), {0, 0});
  wire.Spi(Spi({}, kSpiDeselect)).Spi(Spi({}, kSpiDeselect));
  wire.Spi(Spi({0x05}, kSpiSelect2), {0, 0});
  Run([&](HidProtocol& p) {
    ASSERT_TRUE(p.BeginFlashWrite(target));
    for (uint32_t a = 0; a < 256; a += 128) ASSERT_TRUE(p.WriteFlashChunk(target, flash, a));
    EXPECT_TRUE(p.EndFlashWrite(target, flash, 256));
  });
}

TEST_F(HidProtocolTest, SerialFlashWriteProgramsPagesOf256) {
  target = {.chipClass = 8, .pagesize = 256, .info = &info};
  const std::vector<uint8_t> idle = {0, 0};
  // Each 256-byte page gets a status check, a write enable, and a page program (0x02) with a
  // three-byte address kept selected. The page's chunks follow with mask 0, then a deselect.
  wire.Spi(Spi({0x05}, kSpiSelect2), idle);
  wire.Spi(Spi({0x05}, kSpiSelect2), idle).Spi(Spi({0x06}, kSpiSelect1));
  wire.Spi(Spi({0x02, 0, 0, 0, 0xFF}, kSpiSelectKeep4)).Set(Chunk(0, 0, 0x80));
  wire.Set(Chunk(128, 0, 0)).Spi(Spi({}, kSpiDeselect));
  wire.Spi(Spi({0x05}, kSpiSelect2), idle).Spi(Spi({0x06}, kSpiSelect1));
  // The second page's address bytes 0, 1, 0 give 0x000100 = 256, and EndFlashWrite closes this
  // page after one chunk.
  wire.Spi(Spi({0x02, 0, 1, 0, 0xFF}, kSpiSelectKeep4)).Set(Chunk(256, 0, 0x80));
  wire.Spi(Spi({}, kSpiDeselect)).Spi(Spi({0x05}, kSpiSelect2), idle);
  Run([&](HidProtocol& p) {
    ASSERT_TRUE(p.BeginFlashWrite(target));
    for (uint32_t a = 0; a < 384; a += 128) ASSERT_TRUE(p.WriteFlashChunk(target, flash, a));
    EXPECT_TRUE(p.EndFlashWrite(target, flash, 384));
  });
}

TEST_F(HidProtocolTest, BlockReads) {
  // Serial Flash: one fast-read instruction, one address, blocks, deselect.
  target = {.chipClass = 8, .info = &info};
  // Fast read 0x0B takes address 0x010080 as 0x01, 0x00, 0x80 plus a dummy byte, keeps the chip
  // selected, and is followed by one address report.
  wire.Spi(Spi({0x0B, 0x01, 0x00, 0x80, 0xFF}, kSpiSelectKeep5)).Set(FlashReadAddress(0x10080));
  // Blocks come back as report 3 of 128 bytes. The second block needs no new address, and
  // EndFlashRead deselects.
  wire.Get(3, 128, {1, 2}).Get(3, 128).Spi(Spi({}, kSpiDeselect));
  // Small EEPROM: report id 4 in 16-byte blocks, one address each.
  info.EepromSize = 64;
  // Each 16-byte block of a 64-byte EEPROM gets its own address report and comes back as report 4.
  wire.Set(EepromReadAddress(0)).Get(4, 16, {7}).Set(EepromReadAddress(16)).Get(4, 16);
  Run([&](HidProtocol& p) {
    uint8_t block[128];
    ASSERT_TRUE(p.BeginFlashRead(target, 0x10080));
    ASSERT_TRUE(p.ReadFlashBlock(target, 0x10080, block));
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 2);
    ASSERT_TRUE(p.ReadFlashBlock(target, 0x10100, block));
    ASSERT_TRUE(p.EndFlashRead(target));
    // Class 0 selects the AVR EEPROM path for the rest of the body.
    target.chipClass = 0;
    ASSERT_EQ(Programmer::EepromBlockSize(target), 16u);
    ASSERT_TRUE(p.BeginEepromRead(target));
    ASSERT_TRUE(p.ReadEepromBlock(target, 0, block));
    EXPECT_EQ(block[0], 7);
    ASSERT_TRUE(p.ReadEepromBlock(target, 16, block));
  });
}

TEST_F(HidProtocolTest, SmallEepromWriteIsOneChunkWithItsSizeInTheFlags) {
  info.EepromSize = 64;
  info.EepromPageSize = 4;
  // The packet carries 0xC0, the flags for a 64-byte EEPROM. The mask is 0 outside high-voltage
  // mode and the page size minus one (3) inside it.
  wire.Set(DataPacket(0, 0, 0xC0, kMemEeprom, flash.data()));
  target.hv = true;
  wire.Set(DataPacket(0, 3, 0xC0, kMemEeprom, flash.data()));
  Run([&](HidProtocol& p) {
    // hv is switched before each call, so the value set before Run does not matter.
    target.hv = false;
    EXPECT_TRUE(p.WriteEepromChunk(target, 0, flash.data()));
    target.hv = true;
    EXPECT_TRUE(p.WriteEepromChunk(target, 0, flash.data()));
  });
}

TEST_F(HidProtocolTest, Lock8051CountsUpToALimitOf0xFF) {
  target = {.chipClass = 1, .info = &info};
  // The lock byte sits at position 1 of the write instruction.
  info.LockWCMD = {0xAC, 0xFF, 0, 0};
  info.LockWPos = 1;
  // Modes 0xE1 to 0xFF make 31 instructions, each followed by a WD_LOCK wait, so 31 × 5 ms.
  for (int mode = 0xE1; mode <= 0xFF; ++mode) wire.Spi(Spi({0xAC, static_cast<uint8_t>(mode), 0, 0}, kSpi4));
  Run([&](HidProtocol& p) { EXPECT_TRUE(p.WriteLock(target, 0xFF)); });
  EXPECT_EQ(clock.WaitedNs(), 31u * 5 * 1000000);
}

TEST_F(HidProtocolTest, ConfigurationBytesInHighVoltageMode) {
  target.hv = true;
  // FuseCount 2 limits fuse reads and writes to two bytes, so the third fuse keeps its 0x55.
  info.FuseCount = 2;
  // Bits 0 and 2 of CalibMask mean only calibration bytes 0 and 2 take the reply (0xA1 and 0xA3).
  info.CalibMask = 0b0101;
  info.LockWCMD = {0xAC, 0xE0, 0, 0};
  info.LockWPos = 1;
  wire.Set(Command(kHvReadFuses, {2})).Get(1, 8, {0x62, 0xD9, 0x77});
  wire.Set(Command(kHvWriteFuses, {2, 0xE1, 0xD8, 0})).Get(1, 8);
  // The lock value 0x0C merged into LockWCMD's 0xE0 at position 1 gives 0xEC.
  wire.Set(Command(kHvWriteLock, {0xEC})).Get(1, 8, {}, /*fail=*/true);  // reply not examined
  wire.Set(Command(kHvReadCalibration, {4})).Get(1, 8, {0xA1, 0xA2, 0xA3, 0xA4});
  // The signature comes from select 3 and a three-byte reply.
  wire.Set(Command(kHvSelect, {3})).Get(1, 8, {0x1E, 0x95, 0x0F});
  Run([&](HidProtocol& p) {
    std::array<uint8_t, 3> fuses{0, 0, 0x55};
    ASSERT_TRUE(p.ReadFuses(target, fuses));
    EXPECT_EQ(fuses, (std::array<uint8_t, 3>{0x62, 0xD9, 0x55}));
    EXPECT_TRUE(p.WriteFuses(target, {0xE1, 0xD8, 0}));
    EXPECT_TRUE(p.WriteLock(target, 0x0C));
    std::array<uint8_t, 4> calib{0, 0, 0, 0};
    ASSERT_TRUE(p.ReadCalibration(target, calib));
    EXPECT_EQ(calib, (std::array<uint8_t, 4>{0xA1, 0, 0xA3, 0}));
    std::array<uint8_t, 3> sig{};
    ASSERT_TRUE(p.ReadSignature(target, sig));
    EXPECT_EQ(sig, (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}));
  });
}

TEST_F(HidProtocolTest, IspCalibrationTakesTheLastByteRead) {
  info.CalibMask = 0b0101;
  // Mask bits 0 and 2 read addresses 0 and 2 (the third instruction byte) and take reply byte 3.
  wire.Spi(Spi({0x38, 0, 0, 0}, kSpi4), {0, 0, 0, 0x9A}).Spi(Spi({0x38, 0, 2, 0}, kSpi4), {0, 0, 0, 0x9C});
  Run([&](HidProtocol& p) {
    std::array<uint8_t, 4> calib{1, 1, 1, 1};
    ASSERT_TRUE(p.ReadCalibration(target, calib));
    // The unmasked slots 1 and 3 take the byte read just before them.
    EXPECT_EQ(calib, (std::array<uint8_t, 4>{0x9A, 0x9A, 0x9C, 0x9C}));
  });
}

}  // namespace
}  // namespace quorvel::hid

namespace quorvel::hid {
namespace {

// The erase of each family and mode, report for report.
TEST_F(HidProtocolTest, EraseDispatchByFamilyAndMode) {
  // Each row gives a target, the reports it must produce, and the expected wait in milliseconds.
  struct Case {
    const char* name;
    HidTarget target;
    void (*script)(ScriptedHid&);
    uint64_t waitedMs;
  } cases[] = {
      {"ISP 8051: no echo check",
       {.chipClass = 1},
       [](ScriptedHid& w) {
         // 8051 parts report success even when the echo is missing.
         w.Spi(Spi({0xAC, 0x80, 0, 0}, kSpi4), kNoEcho);
       },
       9},
      {"ISP class 7: the erase command",
       {.chipClass = 7},
       [](ScriptedHid& w) { w.Set(Command(kHvErase, {9})).Get(1, 8); },
       9},
      {"ISP class 10: nothing to send", {.chipClass = 10}, [](ScriptedHid&) {}, 0},
      {"HV AVR sub-class 2: default fuses first",
       {.hv = true, .chipClass = 0, .subClass = 2},
       [](ScriptedHid& w) {
         // The first two FuseDefault bytes go out before the erase; 0x55 is left out because
         // FuseCount is 2.
         w.Set(Command(kHvWriteFuses, {2, 0x6A, 0xFF, 0})).Get(1, 8);
         w.Set(Command(kHvErase, {9})).Get(1, 8);
       },
       9},
      {"HV class 10: Flash prepared first",
       {.hv = true, .chipClass = 10},
       [](ScriptedHid& w) {
         w.Set(Command(kHvSelect, {0})).Get(1, 8);
         w.Set(Command(kHvErase, {9})).Get(1, 8, {}, /*fail=*/true);  // reply not examined
       },
       9},
  };
  info.FuseCount = 2;
  info.FuseDefault = {0x6A, 0xFF, 0x55};
  // Rows leave info unset, so each row gets the fixture's info before it runs.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = clock.WaitedNs();
    c.target.info = &info;
    c.script(wire);
    Run([&](HidProtocol& p) { EXPECT_EQ(p.Erase(c.target), HidStatus::Ok); });
    // Every queued report must have been consumed.
    EXPECT_TRUE(wire.script.empty());
    // The wait is measured per row against the clock's running total.
    EXPECT_EQ(clock.WaitedNs() - before, c.waitedMs * 1000000);
  }
}

// ChipClass 10 prepares Flash (0) or EEPROM (1) access before each transfer.
TEST_F(HidProtocolTest, Class10PreparesEachMemory) {
  // Before each transfer, class 10 sends a select (0 for Flash, 1 for EEPROM) and reads report 1.
  target = {.chipClass = 10, .pagesize = 64, .info = &info};
  wire.Set(Command(kHvSelect, {0})).Get(1, 8).Set(FlashReadAddress(0)).Get(3, 128);
  wire.Set(Command(kHvSelect, {0})).Get(1, 8).Set(Chunk(0, 63, 0x80));
  // This 512-byte EEPROM reads as report 3 in 128-byte blocks, unlike the 64-byte case.
  wire.Set(Command(kHvSelect, {1})).Get(1, 8).Set(EepromReadAddress(0)).Get(3, 128);
  // For a 512-byte EEPROM in ISP mode the packet carries flags 0x80 and mask 0.
  wire.Set(Command(kHvSelect, {1})).Get(1, 8).Set(DataPacket(0, 0, 0x80, kMemEeprom, flash.data()));
  Run([&](HidProtocol& p) {
    uint8_t block[128];
    ASSERT_TRUE(p.BeginFlashRead(target, 0));
    ASSERT_TRUE(p.ReadFlashBlock(target, 0, block));
    ASSERT_TRUE(p.EndFlashRead(target));
    ASSERT_TRUE(p.BeginFlashWrite(target));
    ASSERT_TRUE(p.WriteFlashChunk(target, flash, 0));
    ASSERT_TRUE(p.EndFlashWrite(target, flash, 128));
    ASSERT_TRUE(p.BeginEepromRead(target));
    ASSERT_TRUE(p.ReadEepromBlock(target, 0, block));
    ASSERT_TRUE(p.BeginEepromWrite(target));
    ASSERT_TRUE(p.WriteEepromChunk(target, 0, flash.data()));
  });
}

}  // namespace
}  // namespace quorvel::hid
