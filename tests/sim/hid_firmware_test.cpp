// The simulated HID programmer's firmware at the report level: framing, the
// serial interface, data packets and page commits, reads, utilities, the image
// store and the boot loader. The chip is a small recording fake; the
// high-voltage path runs on a real chip memory in hid_station_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "sim/hid_wire.h"
#include "tests/sim/hid_fake_chip.h"
#include "tests/sim/hid_test_support.h"

namespace quorvel::sim {
namespace {

using test::HidFakeChip;
using test::HidRig;
using test::Pattern;

// ---- Wire parsers ------------------------------------------------------------------

TEST(HidWire, SpiControlByte) {
  struct Case {
    uint8_t control;
    bool valid;
    uint8_t count;
    bool select, deselect;
  };
  const Case cases[] = {
      {0x04, true, 4, false, false},  {0xC1, true, 1, true, true},    {0xC2, true, 2, true, true},
      {0xC5, true, 5, true, true},    {0x84, true, 4, true, false},   {0x85, true, 5, true, false},
      {0x40, true, 0, false, true},   {0x00, false, 0, false, false}, {0x06, false, 0, false, false},
      {0xBF, false, 0, false, false},
  };
  for (const Case& c : cases) {
    hidwire::Command cmd{0x0E, {1, 2, 3, 4, 5, c.control}};
    const auto r = hidwire::ParseSpiTransfer(cmd);
    ASSERT_EQ(r.has_value(), c.valid) << std::hex << int(c.control);
    if (!r) continue;
    EXPECT_EQ(r->count, c.count);
    EXPECT_EQ(r->selectBefore, c.select);
    EXPECT_EQ(r->deselectAfter, c.deselect);
  }
}

TEST(HidWire, DataPacketFieldsAndBootInfo) {
  std::array<uint8_t, 136> p{};
  p[0] = 2;
  p[1] = 0x34;
  p[2] = 0x12;
  p[3] = 0x01;
  p[4] = 0xFF;
  p[5] = 0x80;
  p[6] = 1;
  p[8] = 0xAB;
  const auto d = hidwire::ParseDataPacket(p.data(), p.size());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->address, 0x011234u);
  EXPECT_EQ(d->pageMask, 0xFF);
  EXPECT_EQ(d->flags, 0x80);
  EXPECT_EQ(d->memory, 1);
  EXPECT_EQ(d->data[0], 0xAB);
  EXPECT_FALSE(hidwire::ParseDataPacket(p.data(), 135));
  p[0] = 1;
  EXPECT_FALSE(hidwire::ParseDataPacket(p.data(), p.size()));

  const auto info = hidwire::BootInfo(-1, 0x12345678);
  EXPECT_EQ(info, (std::array<uint8_t, 7>{1, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}));
}

// ---- Firmware ----------------------------------------------------------------------

class HidFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override { Rebuild({}); }
  void Rebuild(HidProgrammerModel::Setup setup) {
    rig.reset();
    chip = HidFakeChip();
    rig = std::make_unique<HidRig>();
    rig->Build(setup, &chip);
  }

  HidFakeChip chip;
  std::unique_ptr<HidRig> rig;
};

TEST_F(HidFirmwareTest, RefusesMalformedReportsWithoutTouchingTheChip) {
  struct Case {
    const char* name;
    std::vector<uint8_t> report;  // as sent; empty id 3 means a read
    bool read;
  };
  std::vector<uint8_t> longCommand(9, 0);
  longCommand[0] = 1;
  std::vector<uint8_t> shortData(135, 0);
  shortData[0] = 2;
  std::vector<uint8_t> hostBlock(128, 0);
  hostBlock[0] = 3;
  const Case cases[] = {
      {"command of 9 bytes", longCommand, false},
      {"data packet of 135 bytes", shortData, false},
      {"report 3 sent by the host", hostBlock, false},
      {"unknown report 7", {7, 0, 0, 0, 0, 0, 0, 0}, false},
      {"unknown command 0x11", {1, 0x11, 0, 0, 0, 0, 0, 0}, false},
      {"SpiTransfer of 6 bytes", {1, 0x0E, 0, 0, 0, 0, 0, 0x06}, false},
      {"high-voltage fuse read in ISP mode", {1, 0x04, 3, 0, 0, 0, 0, 0}, false},
      {"data packet for memory 3",
       [] {
         std::vector<uint8_t> v(136, 0);
         v[0] = 2;
         v[6] = 3;
         return v;
       }(),
       false},
      {"block read with no read address", {3}, true},
      {"reply read with 16 bytes", {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = rig->model->Refusals().size();
    std::vector<uint8_t> buf = c.report;
    bool ok;
    if (c.read) {
      buf.resize(c.report[0] == 1 ? 16 : 128);
      ok = rig->backend.GetFeature(rig->handle, buf.data(), buf.size());
    } else {
      ok = rig->backend.SetFeature(rig->handle, buf.data(), buf.size());
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(rig->model->Refusals().size(), before + 1);
  }
  EXPECT_TRUE(chip.instructions.empty());
  EXPECT_TRUE(chip.resetLevels.empty());
}

TEST_F(HidFirmwareTest, AvrEnableAndReadsThroughSpiTransfer) {
  const auto enable = rig->EnterAvr();
  EXPECT_EQ(enable[2], 0x53);  // reply byte k = byte clocked in while byte k went out
  EXPECT_EQ(enable[1], 0xAC);
  EXPECT_EQ(chip.resetLevels, (std::vector<bool>{true, false}));
  ASSERT_EQ(chip.instructions.size(), 1u);
  EXPECT_EQ(chip.instructions[0], (HidFakeChip::Instruction{0xAC, 0x53, 0, 0}));

  chip.flash[0x0203] = 0x5A;
  const auto read = rig->Spi({0x28, 0x01, 0x01, 0x00, 0x00}, 4);  // high byte of word 0x101
  EXPECT_EQ(read[3], 0x5A);
  EXPECT_EQ(read[4], 0x00);  // only four bytes were clocked
}

TEST_F(HidFirmwareTest, SpeedSetsTheSerialClock) {
  struct Case {
    uint8_t speed;
    uint64_t nsPerInstruction;  // four bytes
  };
  for (const Case c : {Case{1, 32'000}, Case{2, 64'000}, Case{3, 128'000}, Case{4, 320'000}, Case{5, 1'000'000}}) {
    ASSERT_TRUE(rig->Cmd({0x0D, 0, c.speed, 0x20, 0xA0, 0x40, 0xC0}));
    ASSERT_TRUE(rig->Cmd({0x0E, 0x30, 0, 0, 0, 0, 4}));
    const uint64_t t0 = rig->clock.NowNs();
    ASSERT_TRUE(rig->Cmd({0x0E, 0x30, 0, 0, 0, 0, 4}));
    // One USB frame per report plus the bytes on the wire.
    EXPECT_EQ(rig->clock.NowNs() - t0, 1'000'000 + c.nsPerInstruction) << int(c.speed);
  }
}

TEST_F(HidFirmwareTest, TooFastForTheTargetUntilTheHostSlowsDown) {
  Rebuild({.fastestSpeed = 3});
  EXPECT_NE(rig->EnterAvr(1)[2], 0x53);
  EXPECT_NE(rig->EnterAvr(2)[2], 0x53);
  EXPECT_EQ(rig->EnterAvr(3)[2], 0x53);
}

TEST_F(HidFirmwareTest, SelectControlDrivesResetAsChipSelect) {
  chip.flashMode = true;
  ASSERT_TRUE(rig->Cmd({0x0A, 0, 8, 2}));
  ASSERT_TRUE(rig->Cmd({0x0C, 0, 8, 2}));
  EXPECT_EQ(chip.resetLevels, (std::vector<bool>{true}));

  chip.selectedOut = {0xEE, 0x1F, 0x86, 0x01};
  const auto id = rig->Spi({0x9F, 0, 0, 0, 0}, 0xC5);
  EXPECT_EQ(id[1], 0x1F);
  EXPECT_EQ(id[2], 0x86);
  EXPECT_EQ(id[3], 0x01);
  EXPECT_EQ(chip.resetLevels, (std::vector<bool>{true, false, true}));

  // Page program: selected, stays selected through the data packet, deselected by 0x40.
  chip.selectedIn.clear();
  rig->Spi({0x02, 0x00, 0x01, 0x00, 0xFF}, 0x84);
  EXPECT_FALSE(chip.resetHigh);
  const auto data = Pattern(128, 3);
  ASSERT_TRUE(rig->Data(0x100, 0, 0x80, 0, data));
  EXPECT_FALSE(chip.resetHigh);
  rig->Spi({0, 0, 0, 0, 0}, 0x40);
  EXPECT_TRUE(chip.resetHigh);
  ASSERT_EQ(chip.selectedIn.size(), 4u + 128u);
  EXPECT_EQ(std::vector<uint8_t>(chip.selectedIn.begin() + 4, chip.selectedIn.end()), data);

  // Fast read: the 128-byte blocks are clocked from the selected chip.
  rig->Spi({0x0B, 0, 0, 0, 0xFF}, 0x85);
  ASSERT_TRUE(rig->Cmd({0x08, 0, 0, 0}));
  for (int i = 0; i < 128; ++i) chip.selectedOut.push_back(static_cast<uint8_t>(i));
  const auto block = rig->Block();
  ASSERT_EQ(block.size(), 128u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[127], 127);
}

TEST_F(HidFirmwareTest, FlashPagesCommitOnTheirLastByte) {
  struct Case {
    const char* name;
    uint8_t mask;                                      // page size - 1
    std::vector<std::pair<uint32_t, uint8_t>> chunks;  // address, flags
    std::vector<uint32_t> pageWrites;                  // word addresses of the 4C instructions, in order
  };
  const Case cases[] = {
      {"64-byte pages: two per packet", 63, {{0, 0x80}, {128, 0x80}}, {0x00, 0x20, 0x40, 0x60}},
      {"128-byte pages", 127, {{0, 0x80}, {128, 0x80}}, {0x00, 0x40}},
      {"256-byte pages: the second chunk commits", 255, {{0, 0x80}, {128, 0}, {256, 0x80}, {384, 0}}, {0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild({});
    rig->EnterAvr();
    std::vector<uint32_t> writes;
    size_t seen = 0;
    for (const auto& [address, flags] : c.chunks) {
      ASSERT_TRUE(rig->Data(address, c.mask, flags, 0, Pattern(128, static_cast<uint8_t>(address >> 7))));
      const auto w = chip.With(0x4C);
      // Nothing is written before the page's last byte has been loaded.
      for (; seen < w.size(); ++seen) {
        const uint32_t word = (w[seen][1] << 8) | w[seen][2];
        const uint32_t pageEnd = word * 2 + c.mask;
        EXPECT_GE(pageEnd, address) << "page written late";
        EXPECT_LE(pageEnd, address + 127) << "page written early";
        writes.push_back(word);
      }
    }
    EXPECT_EQ(writes, c.pageWrites);
    for (const auto& [address, flags] : c.chunks) {
      const auto want = Pattern(128, static_cast<uint8_t>(address >> 7));
      EXPECT_TRUE(std::equal(want.begin(), want.end(), chip.flash.begin() + address)) << address;
    }
  }
}

TEST_F(HidFirmwareTest, UnfinishedPageIsNotWritten) {
  rig->EnterAvr();
  ASSERT_TRUE(rig->Data(0, 0xFF, 0x80, 0, Pattern(128, 1)));
  ASSERT_TRUE(rig->Cmd({0x0B, 1}));
  EXPECT_TRUE(chip.With(0x4C).empty());
  EXPECT_EQ(chip.flash[0], 0xFF);
}

TEST_F(HidFirmwareTest, BlankPagesAreSkippedAndLoadInstructionsCarryTheAddress) {
  rig->EnterAvr();
  ASSERT_TRUE(rig->Data(0x80, 127, 0x80, 0, std::vector<uint8_t>(128, 0xFF)));
  EXPECT_TRUE(chip.With(0x4C).empty());
  const auto loads = chip.With(0x48);
  ASSERT_EQ(loads.size(), 64u);
  EXPECT_EQ(loads[0], (HidFakeChip::Instruction{0x48, 0x00, 0x40, 0xFF}));  // high byte of word 0x40
}

TEST_F(HidFirmwareTest, ExtendedAddressAboveOneHundredTwentyEightKiB) {
  rig->EnterAvr();
  const auto data = Pattern(128, 9);
  ASSERT_TRUE(rig->Data(0x20000, 0xFF, 0x80, 0, data));
  ASSERT_TRUE(rig->Data(0x20080, 0xFF, 0, 0, data));
  const auto ext = chip.With(0x4D);
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0], (HidFakeChip::Instruction{0x4D, 0, 1, 0}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.flash.begin() + 0x20080));
  // Reads of the same area need no new extended address; a read below 128 KiB sets it back.
  ASSERT_TRUE(rig->Cmd({0x08, 0x80, 0x00, 0x02}));
  const auto block = rig->Block();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin()));
  ASSERT_TRUE(rig->Cmd({0x08, 0, 0, 0}));
  rig->Block();
  EXPECT_EQ(chip.With(0x4D).size(), 2u);
  EXPECT_EQ(chip.With(0x4D)[1][2], 0);
}

TEST_F(HidFirmwareTest, ByteModeWritesWithoutPagesAndSkipsBlankBytes) {
  chip.bytewise = true;
  rig->EnterAvr();
  std::vector<uint8_t> data = Pattern(128, 0x10);
  data[5] = 0xFF;
  ASSERT_TRUE(rig->Data(0x300, 0, 0x80, 0, data));
  EXPECT_TRUE(chip.With(0x4C).empty());
  EXPECT_EQ(chip.With(0x40).size() + chip.With(0x48).size(), 127u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.flash.begin() + 0x300));
}

TEST_F(HidFirmwareTest, Avr89sFamilyFromTheResetLevel) {
  chip.at89s = true;
  // AT89S: reset high holds the part in programming; bytes go one by one by byte address.
  ASSERT_TRUE(rig->Cmd({0x0D, 0, 1, 0x20, 0xA0, 0x40, 0xC0}));
  ASSERT_TRUE(rig->Cmd({0x0D, 1, 1, 0x20, 0xA0, 0x40, 0xC0}));
  const auto data = Pattern(128, 0x21);
  ASSERT_TRUE(rig->Data(0x1280, 0, 0x80, 0, data));
  const auto writes = chip.With(0x40);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0], (HidFakeChip::Instruction{0x40, 0x12, 0x80, data[0]}));
  ASSERT_TRUE(rig->Cmd({0x08, 0x80, 0x12, 0x00}));
  EXPECT_EQ(rig->Block(), data);
  // Leaving releases RST, which the part pulls low.
  ASSERT_TRUE(rig->Cmd({0x0B, 1}));
  EXPECT_FALSE(chip.resetLevels.back());
}

TEST_F(HidFirmwareTest, EepromSmallBlocksAndSizeInTheFlags) {
  rig->EnterAvr();
  for (size_t i = 0; i < 64; ++i) chip.eeprom[i] = static_cast<uint8_t>(i);
  // Report 4 blocks of 16 bytes follow an EEPROM read address, advancing.
  ASSERT_TRUE(rig->Cmd({0x09, 16, 0}));
  const auto b1 = rig->Block(4, 16);
  const auto b2 = rig->Block(4, 16);
  ASSERT_EQ(b1.size(), 16u);
  EXPECT_EQ(b1[0], 16);
  EXPECT_EQ(b2[0], 32);
  // Report 4 is only for the EEPROM; 16 bytes of report 3 are refused.
  EXPECT_TRUE(rig->Block(3, 16).empty());
  ASSERT_TRUE(rig->Cmd({0x08, 0, 0, 0}));
  EXPECT_TRUE(rig->Block(4, 16).empty());

  // A 64-byte EEPROM: flags 0x80 | 64 limit the packet to 64 bytes; equal bytes are not rewritten.
  std::vector<uint8_t> data(128, 0x77);
  data[3] = 3;
  ASSERT_TRUE(rig->Data(0, 0, 0x80 | 64, 1, data));
  const auto writes = chip.With(0xC0);
  EXPECT_EQ(writes.size(), 63u);
  EXPECT_EQ(chip.eeprom[63], 0x77);
  EXPECT_EQ(chip.eeprom[64], 0xFF);  // beyond the part's size: untouched
  EXPECT_EQ(chip.eeprom[3], 3);
}

TEST_F(HidFirmwareTest, LeaveReleasesTheTargetAndForgetsTheReadAddress) {
  rig->EnterAvr();
  ASSERT_TRUE(rig->Cmd({0x08, 0, 0, 0}));
  ASSERT_TRUE(rig->Cmd({0x0B, 1}));
  EXPECT_TRUE(chip.resetLevels.back());
  EXPECT_TRUE(rig->Block().empty());
}

TEST_F(HidFirmwareTest, UtilityCommands) {
  Rebuild({.version = 5, .serialNumber = 0x01020304});
  struct Case {
    const char* name;
    std::vector<uint8_t> cmd;
    HidRig::Reply reply;
  };
  const Case cases[] = {
      // byte 2 = 1: reply byte 0 high-voltage mode, 2-5 target supply in mV, 6 version.
      {"identify (also power off)", {0x0F, 1, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 0, 5, 0}},
      {"power on, 5 V", {0x0F, 1, 0, 0, 0, 1}, {0, 0, 0x88, 0x13, 0, 0, 5, 0}},
      {"3.3 V", {0x0F, 1, 0, 0, 0, 4}, {0, 0, 0xE4, 0x0C, 0, 0, 5, 0}},
      {"5 V again", {0x0F, 1, 0, 0, 0, 3}, {0, 0, 0x88, 0x13, 0, 0, 5, 0}},
      {"ISP model stays in ISP mode", {0x0F, 1, 1, 0, 0, 0}, {0, 0, 0x88, 0x13, 0, 0, 5, 0}},
      {"serial number and image block code", {0x0F, 0}, {0, 0, 4, 3, 2, 1, 2, 0}},
      {"ISP line RESET", {0x0F, 0, 0, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"ISP line VTG while powered", {0x0F, 0, 0, 1, 6}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"socket pin on the ISP model", {0x0F, 2, 0, 0, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"power off", {0x0F, 1, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 0, 5, 0}},
      {"ISP line VTG unpowered", {0x0F, 0, 0, 1, 6}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"ISP lines released", {0x0F, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig->Ask(c.cmd), c.reply);
  }
  EXPECT_FALSE(rig->Cmd({0x0F, 1, 0, 0, 0, 9}));
  EXPECT_FALSE(rig->Cmd({0x0F, 0x55}));
}

TEST_F(HidFirmwareTest, HighVoltageModelModeSwitchAndSocketPins) {
  Rebuild({.highVoltageModel = true, .version = 2, .deadSocketPins = {13}});
  EXPECT_EQ(rig->Ask({0x0F, 1, 0, 0, 0, 2})[6], 0x20);  // version in the high nibble
  EXPECT_EQ(rig->Ask({0x0F, 1, 0, 0, 0, 2})[0], 0);
  EXPECT_EQ(rig->Ask({0x0F, 1, 1, 0, 0, 0})[0], 1);
  EXPECT_TRUE(rig->model->HighVoltageMode());
  EXPECT_EQ(rig->Ask({0x0F, 1, 1, 0, 0, 2})[0], 1);  // power requests keep the mode
  EXPECT_EQ(rig->Ask({0x0F, 2, 0, 0, 12})[7], 1);
  EXPECT_EQ(rig->Ask({0x0F, 2, 0, 0, 13})[7], 0);
  EXPECT_EQ(rig->Ask({0x0F, 2, 0, 0, 45})[7], 1);
  EXPECT_EQ(rig->Ask({0x0F, 2, 0, 0, 46})[7], 0);
  EXPECT_EQ(rig->Ask({0x0F, 2, 0, 0, 0})[7], 0);
  EXPECT_EQ(rig->Ask({0x0F, 1, 0, 0, 0, 0})[0], 0);
  EXPECT_FALSE(rig->model->HighVoltageMode());
}

TEST_F(HidFirmwareTest, ImageStoreRoundTrip) {
  struct Case {
    uint8_t blockCode;
    size_t capacity;
  };
  for (const Case c : {Case{1, 65536}, Case{2, 131072}}) {
    SCOPED_TRACE(int(c.blockCode));
    Rebuild({.imageBlockCode = c.blockCode});
    EXPECT_EQ(rig->Ask({0x0F})[6], c.blockCode);
    const uint8_t mask = static_cast<uint8_t>(c.capacity / 512 - 1);
    // An old image, then a new one that skips a blank block: the skipped block reads blank.
    ASSERT_TRUE(rig->Data(0, mask, 0x80, 2, Pattern(128, 1)));
    ASSERT_TRUE(rig->Data(512, mask, 0x80, 2, Pattern(128, 2)));
    ASSERT_TRUE(rig->Data(0, mask, 0x80, 2, Pattern(128, 3)));
    ASSERT_TRUE(rig->Data(c.capacity - 128, mask, 0, 2, Pattern(128, 4)));
    ASSERT_TRUE(rig->Cmd({0x10, 0, 0, 0, 1}));
    EXPECT_TRUE(rig->model->ImageComplete());
    EXPECT_FALSE(rig->Data(c.capacity, mask, 0x80, 2, Pattern(128, 5)));

    ASSERT_TRUE(rig->Cmd({0x10, 0, 0, 0, 0}));
    EXPECT_EQ(rig->Block(), Pattern(128, 3));
    ASSERT_TRUE(rig->Cmd({0x10, 0x00, 0x02, 0x00, 0}));
    EXPECT_EQ(rig->Block(), std::vector<uint8_t>(128, 0xFF));
    const uint32_t last = static_cast<uint32_t>(c.capacity - 128);
    ASSERT_TRUE(rig->Cmd(
        {0x10, static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last >> 16), 0}));
    EXPECT_EQ(rig->Block(), Pattern(128, 4));
    EXPECT_EQ(rig->Block(), std::vector<uint8_t>(128, 0xFF));  // past the store
  }
}

TEST_F(HidFirmwareTest, OldHardwareHasNoImageStore) {
  Rebuild({.imageBlockCode = 0});
  EXPECT_EQ(rig->Ask({0x0F})[6], 0);
  EXPECT_FALSE(rig->Data(0, 127, 0x80, 2, Pattern(128, 1)));
}

TEST_F(HidFirmwareTest, FaultPlanFailsTheNthReportAndSilencesTheTarget) {
  rig->faults.FailTransfer(3);
  EXPECT_TRUE(rig->Cmd({0x0F, 0}));
  rig->ReadReply();
  EXPECT_FALSE(rig->Cmd({0x0F, 0}));
  EXPECT_TRUE(rig->Cmd({0x0F, 0}));
  EXPECT_TRUE(rig->model->Refusals().empty());  // a fault is not a refusal

  rig->faults.SetNoAnswer();
  const auto r = rig->EnterAvr();
  EXPECT_EQ(r[2], 0xFF);
  EXPECT_TRUE(chip.resetLevels.empty());
  EXPECT_TRUE(chip.instructions.empty());
}

TEST_F(HidFirmwareTest, LatencyPerReport) {
  Rebuild({.latencyUs = 250});
  const uint64_t t0 = rig->clock.NowNs();
  rig->Ask({0x0F, 0});
  EXPECT_EQ(rig->clock.NowNs() - t0, 2 * (1'000'000u + 250'000u));
  EXPECT_EQ(rig->clock.WaitedNs(), 0u);  // the host did not wait; the device took the time
}

// ---- Boot loader ---------------------------------------------------------------------

std::vector<uint8_t> BootBlock(uint32_t address, const uint8_t* data) {
  std::vector<uint8_t> r(132, 0xFF);
  r[0] = 2;
  r[1] = address & 0xFF;
  r[2] = (address >> 8) & 0xFF;
  r[3] = (address >> 16) & 0xFF;
  std::copy(data, data + 128, r.begin() + 4);
  return r;
}

HidBackend::Handle OpenFirst(SimHidBackend& backend, uint16_t productId) {
  for (const auto& path : backend.EnumeratePaths()) {
    const auto h = backend.Open(path);
    uint16_t vid = 0, pid = 0;
    if (h != HidBackend::kInvalid && backend.GetAttributes(h, vid, pid) && vid == 0x03EB && pid == productId) return h;
    if (h != HidBackend::kInvalid) backend.Close(h);
  }
  return HidBackend::kInvalid;
}

TEST_F(HidFirmwareTest, BootLoaderUploadChangesTheFirmwareVersion) {
  EXPECT_EQ(rig->Ask({0x0F, 1, 0, 0, 0, 2})[6], 3);
  // Restart: the reply is still read from the running firmware, then it is gone.
  rig->Ask({0x0F, 0xAA});
  EXPECT_TRUE(rig->model->InBootLoader());
  EXPECT_FALSE(rig->Cmd({0x0F, 0}));  // the old handle talks to no one
  rig->backend.Close(rig->handle);
  EXPECT_EQ(OpenFirst(rig->backend, 0xC8B4), HidBackend::kInvalid);
  const auto boot = OpenFirst(rig->backend, 0xC9B4);
  ASSERT_NE(boot, HidBackend::kInvalid);
  std::u16string manufacturer, product;
  ASSERT_TRUE(rig->backend.GetManufacturer(boot, manufacturer));
  ASSERT_TRUE(rig->backend.GetProduct(boot, product));
  EXPECT_EQ(manufacturer, u"morvantlabs");
  EXPECT_EQ(product, u"ROVerev");

  std::vector<uint8_t> info(132, 0);
  info[0] = 1;
  ASSERT_TRUE(rig->backend.GetFeature(boot, info.data(), info.size()));
  EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 7), (std::vector<uint8_t>{1, 128, 0, 0, 0x80, 0, 0}));

  const auto image = SimulatedFirmwareImage(9, 300);
  std::vector<uint8_t> padded(384, 0xFF);
  std::copy(image.begin(), image.end(), padded.begin());
  for (uint32_t a = 0; a < padded.size(); a += 128) {
    auto block = BootBlock(a, padded.data() + a);
    ASSERT_TRUE(rig->backend.SetFeature(boot, block.data(), block.size()));
  }
  // The boot section (the top 4 KiB) is not writable.
  auto high = BootBlock(32768 - 4096, padded.data());
  EXPECT_FALSE(rig->backend.SetFeature(boot, high.data(), high.size()));

  std::vector<uint8_t> leave(132, 0);
  leave[0] = 1;
  ASSERT_TRUE(rig->backend.SetFeature(boot, leave.data(), leave.size()));
  rig->backend.Close(boot);

  rig->handle = OpenFirst(rig->backend, 0xC8B4);
  ASSERT_NE(rig->handle, HidBackend::kInvalid);
  EXPECT_EQ(rig->Ask({0x0F, 1, 0, 0, 0, 2})[6], 9);
  EXPECT_EQ(rig->backend.OpenHandles(), 1u);
  EXPECT_TRUE(rig->backend.Misuse().empty());
}

TEST_F(HidFirmwareTest, BootLoaderStaysWithoutAValidApplication) {
  Rebuild({.startInBootLoader = true});
  EXPECT_TRUE(rig->model->InBootLoader());
  // Report 3 means nothing to the boot loader.
  EXPECT_TRUE(rig->Block().empty());
  std::vector<uint8_t> junk(128, 0x12);
  auto block = BootBlock(0x100, junk.data());
  ASSERT_TRUE(rig->backend.SetFeature(rig->handle, block.data(), block.size()));
  std::vector<uint8_t> leave(132, 0);
  leave[0] = 1;
  ASSERT_TRUE(rig->backend.SetFeature(rig->handle, leave.data(), leave.size()));
  EXPECT_TRUE(rig->model->InBootLoader());
  EXPECT_EQ(OpenFirst(rig->backend, 0xC8B4), HidBackend::kInvalid);
}

TEST_F(HidFirmwareTest, RestartHappensWhenTheHostClosesWithoutReading) {
  ASSERT_TRUE(rig->Cmd({0x0F, 0xAA}));
  EXPECT_FALSE(rig->model->InBootLoader());
  rig->backend.Close(rig->handle);
  EXPECT_TRUE(rig->model->InBootLoader());
}

}  // namespace
}  // namespace quorvel::sim
