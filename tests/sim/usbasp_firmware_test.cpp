#include "sim/usbasp_firmware.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/clock.h"
#include "sim/usbasp_protocol.h"
#include "tests/sim/fake_isp_chip.h"
#include "tests/sim/sim_parts.h"

namespace quorvel::sim {
namespace {

using namespace usbasp;
using test::FakeIspChip;
using Bytes = std::vector<uint8_t>;
using Instruction = FakeIspChip::Instruction;

struct Rig {
  explicit Rig(Flavour flavour = Flavour::kGenuine, bool withChip = true)
      : firmware(clock, flavour, withChip ? &chip : nullptr) {}

  Bytes In(uint8_t request, uint16_t value = 0, uint16_t index = 0, size_t length = 4, int* result = nullptr) {
    Bytes reply(length, 0xEE);
    const int n = firmware.ControlIn(request, value, index, reply);
    if (result) *result = n;
    reply.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return reply;
  }
  int Out(uint8_t request, uint16_t value, uint16_t index, const Bytes& data) {
    return firmware.ControlOut(request, value, index, data);
  }
  void ConnectAndEnable() {
    In(kConnect);
    ASSERT_EQ(In(kEnableProg), Bytes{0});
    chip.instructions.clear();
  }

  VirtualClock clock;
  FakeIspChip chip;
  UsbaspFirmware firmware;
};

Bytes Pattern(size_t n, uint8_t start = 0x10) {
  Bytes data(n);
  std::iota(data.begin(), data.end(), start);
  return data;
}

// ---- Setup bytes of write blocks ---------------------------------------------

TEST(UsbaspProtocol, WriteSetupCarriesPageValueAndFlags) {
  struct Case {
    uint16_t index;
    Flavour flavour;
    uint16_t pageValue, pageSize;
    uint8_t flags;
  };
  const Case cases[] = {
      {0x037F, Flavour::kGenuine, 127, 127, 3},  // page value 127, first and last
      {0x1200, Flavour::kGenuine, 256, 256, 2},  // bits 8-11 of the page value in the high nibble
      {0xF1FF, Flavour::kGenuine, 4095, 4095, 1}, {0x0080, Flavour::kGenuine, 128, 128, 0},
      {0x037F, Flavour::kRoverev, 127, 128, 3},  // the maker's firmware: page size - 1
      {0x02FF, Flavour::kRudura, 255, 256, 2},    {0x0300, Flavour::kRoverev, 0, 0, 3},  // 0 stays "no pages"
  };
  for (const auto& c : cases) {
    const WriteSetup s = DecodeWriteSetup(0xBEEF, c.index, c.flavour);
    EXPECT_EQ(s.address, 0xBEEF);
    EXPECT_EQ(s.pageValue, c.pageValue) << std::hex << c.index;
    EXPECT_EQ(s.pageSize, c.pageSize) << std::hex << c.index;
    EXPECT_EQ(s.flags, c.flags) << std::hex << c.index;
  }
}

TEST(UsbaspProtocol, IdentitiesOfTheFlavours) {
  const auto genuine = IdentityFor("USBasp");
  EXPECT_EQ(genuine.vendorId, 0x16C0);
  EXPECT_EQ(genuine.productId, 0x05DC);
  EXPECT_EQ(genuine.manufacturer, "www.fischl.de");
  for (const char* product : {"ROVerev", "RUDura"}) {
    const auto maker = IdentityFor(product);
    EXPECT_EQ(maker.vendorId, 0x03EB);
    EXPECT_EQ(maker.productId, 0xC7B4);
    EXPECT_EQ(maker.manufacturer, "morvantlabs");
    EXPECT_EQ(maker.product, product);
    EXPECT_NE(FlavourFor(product), Flavour::kGenuine);
  }
  EXPECT_EQ(FlavourFor("ROVerevX"), Flavour::kGenuine);  // exact names only
}

// ---- Requests: setup bytes -> reply and what reaches the chip ---------------

TEST(UsbaspFirmware, RequestTable) {
  struct Case {
    const char* name;
    uint8_t request;
    uint16_t value, index;
    size_t length;
    Bytes reply;
    std::vector<Instruction> instructions;
  };
  const Case cases[] = {
      {"transmit clocks wValue/wIndex low bytes first",
       kTransmit,
       0x53AC,
       0x0000,
       4,
       {0x00, 0xAC, 0x53, 0x00},
       {{0xAC, 0x53, 0x00, 0x00}}},
      {"transmit reply cut to wLength", kTransmit, 0x0030, 0x0100, 3, {0x00, 0x30, 0x00}, {{0x30, 0x00, 0x00, 0x01}}},
      {"read Flash from the 16-bit address",
       kReadFlash,
       0x0101,
       0,
       3,
       {0x11, 0x12, 0x13},
       {{0x4D, 0, 0, 0}, {0x28, 0x00, 0x80, 0}, {0x20, 0x00, 0x81, 0}, {0x28, 0x00, 0x81, 0}}},
      {"read EEPROM", kReadEeprom, 0x0102, 0, 2, {0x22, 0x23}, {{0xA0, 0x01, 0x02, 0}, {0xA0, 0x01, 0x03, 0}}},
      {"set SCK answers one byte 0", kSetIspSck, 12, 0, 4, {0x00}, {}},
      {"capabilities: four bytes, no TPI", kGetCapabilities, 0, 0, 4, {0, 0, 0, 0}, {}},
      {"long address answers nothing", kSetLongAddress, 0x0000, 0x0001, 4, {}, {}},
      {"unknown request answers nothing", 11, 0, 0, 4, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.chip.flash[0x101] = 0x11;
    rig.chip.flash[0x102] = 0x12;
    rig.chip.flash[0x103] = 0x13;
    rig.chip.eeprom[0x102] = 0x22;
    rig.chip.eeprom[0x103] = 0x23;
    rig.ConnectAndEnable();
    EXPECT_EQ(rig.In(c.request, c.value, c.index, c.length), c.reply);
    EXPECT_EQ(rig.chip.instructions, c.instructions);
  }
}

TEST(UsbaspFirmware, ConnectPulsesResetAndDisconnectReleasesTheLines) {
  Rig rig;
  EXPECT_EQ(rig.In(kConnect, 0, 0, 4), Bytes{});  // no reply bytes
  EXPECT_EQ(rig.chip.resetLevels, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(rig.firmware.LinesDriven());
  EXPECT_EQ(rig.In(kEnableProg), Bytes{0});

  EXPECT_EQ(rig.In(kDisconnect), Bytes{});
  EXPECT_EQ(rig.chip.resetLevels.back(), true);  // AVR runs again
  EXPECT_FALSE(rig.firmware.LinesDriven());
  rig.chip.instructions.clear();
  EXPECT_EQ(rig.In(kTransmit, 0x0030), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));  // lines not driven
  EXPECT_TRUE(rig.chip.instructions.empty());
}

TEST(UsbaspFirmware, EnableProgrammingFailsWithoutAnAnsweringChip) {
  {
    Rig empty(Flavour::kGenuine, /*withChip=*/false);
    empty.In(kConnect);
    EXPECT_EQ(empty.In(kEnableProg), Bytes{1});
  }
  {
    Rig silent;
    silent.chip.answers = false;
    silent.In(kConnect);
    EXPECT_EQ(silent.In(kEnableProg), Bytes{1});
    EXPECT_EQ(silent.chip.With(0xAC).size(), 32u);  // 32 tries, as the firmware makes them
  }
  {
    Rig unconnected;  // no CONNECT: the lines are not driven
    EXPECT_EQ(unconnected.In(kEnableProg), Bytes{1});
    EXPECT_TRUE(unconnected.chip.instructions.empty());
  }
}

TEST(UsbaspFirmware, RequestsInTheWrongDirectionAreRefused) {
  Rig rig;
  rig.ConnectAndEnable();
  int result = 0;
  rig.In(kWriteFlash, 0, 0x0380, 4, &result);
  EXPECT_EQ(result, UsbaspFirmware::kStall);
  EXPECT_EQ(rig.Out(kReadFlash, 0, 0, Pattern(4)), UsbaspFirmware::kStall);
  EXPECT_EQ(rig.Out(kTransmit, 0x0030, 0, Pattern(4)), UsbaspFirmware::kStall);
  EXPECT_TRUE(rig.chip.instructions.empty());
}

TEST(UsbaspFirmware, SckOptionTakesEffectAtTheNextConnect) {
  Rig rig;
  rig.In(kConnect);
  EXPECT_EQ(rig.firmware.SckHz(), 375000u);  // automatic
  rig.In(kSetIspSck, 12);
  EXPECT_EQ(rig.firmware.SckHz(), 375000u);
  rig.In(kConnect);
  EXPECT_EQ(rig.firmware.SckHz(), 1500000u);
  // One USB frame, and 32 SCK per instruction at 1.5 MHz: about 21 us.
  const uint64_t before = rig.clock.NowNs();
  rig.In(kTransmit, 0x0030);
  EXPECT_NEAR(static_cast<double>(rig.clock.NowNs() - before), 1'021'333.0, 10.0);
}

// ---- Flash page countdown and block flags ------------------------------------

struct Block {
  uint16_t address;
  uint16_t index;  // page value and flags as sent
  size_t length;
};

struct PageCase {
  const char* name;
  Flavour flavour;
  std::vector<Block> blocks;
  std::vector<uint32_t> pageWrites;  // byte addresses carried by the 4C instructions
};

TEST(UsbaspFirmware, PageCountdownAndBlockFlags) {
  const PageCase cases[] = {
      {"two full pages in one block", Flavour::kGenuine, {{0x0000, 0x0304, 8}}, {3, 7}},
      {"a last block flushes the open page", Flavour::kGenuine, {{0x0000, 0x0304, 6}}, {3, 5}},
      {"the countdown runs across blocks",
       Flavour::kGenuine,
       {{0x0100, 0x0104, 3}, {0x0103, 0x0204, 3}},
       {0x103, 0x105}},
      {"no last flag: the open page waits", Flavour::kGenuine, {{0x0000, 0x0104, 6}}, {3}},
      {"a first flag restarts the countdown", Flavour::kGenuine, {{0x0000, 0x0104, 2}, {0x0010, 0x0304, 4}}, {0x13}},
      {"no first flag on a fresh programmer: only the last block's end writes",
       Flavour::kGenuine,
       {{0x0000, 0x0204, 6}},
       {5}},
      {"the countdown is not restarted after a last block",
       Flavour::kGenuine,
       {{0x0000, 0x0304, 6}, {0x0006, 0x0204, 4}},
       {3, 5, 7, 9}},
      {"the maker's page value is size - 1", Flavour::kRoverev, {{0x0000, 0x0303, 8}}, {3, 7}},
      {"a page of 256 from the high nibble", Flavour::kGenuine, {{0x0000, 0x1100, 200}, {200, 0x1200, 56}}, {255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.flavour);
    rig.ConnectAndEnable();
    uint32_t expectedLoads = 0;
    for (const auto& b : c.blocks) {
      ASSERT_EQ(rig.Out(kWriteFlash, b.address, b.index, Pattern(b.length, static_cast<uint8_t>(b.address))),
                static_cast<int>(b.length));
      expectedLoads += static_cast<uint32_t>(b.length);
    }
    std::vector<uint32_t> pageWrites;
    for (const auto& i : rig.chip.With(0x4C)) pageWrites.push_back((i[1] << 9) | (i[2] << 1) | 1u);
    EXPECT_EQ(pageWrites, c.pageWrites);
    EXPECT_EQ(rig.chip.With(0x40).size() + rig.chip.With(0x48).size(), expectedLoads);
    const auto& first = c.blocks.front();
    EXPECT_EQ(rig.chip.flash[first.address], static_cast<uint8_t>(first.address));
  }
}

TEST(UsbaspFirmware, PageWritePollsUntilTheChipIsReady) {
  Rig rig;
  rig.chip.busyReadsAfterWrite = 3;
  rig.ConnectAndEnable();
  ASSERT_EQ(rig.Out(kWriteFlash, 0x0000, 0x0304, Bytes{1, 2, 3, 4}), 4);
  // The last byte's address is polled until it reads back: 3 busy reads and one good one.
  EXPECT_EQ(rig.chip.With(0x28).size(), 4u);

  // A page ending in 0xFF cannot be polled: a fixed 4.8 ms wait instead.
  rig.chip.instructions.clear();
  const uint64_t before = rig.clock.NowNs();
  ASSERT_EQ(rig.Out(kWriteFlash, 0x0004, 0x0304, Bytes{1, 2, 3, 0xFF}), 4);
  EXPECT_TRUE(rig.chip.With(0x28).empty());
  EXPECT_GE(rig.clock.NowNs() - before, 4'800'000u);
}

TEST(UsbaspFirmware, PollingGivesUpOnAChipThatStaysBusy) {
  Rig rig;
  std::vector<std::string> log;
  rig.firmware.SetHooks({[&log](const std::string& line) { log.push_back(line); }, nullptr});
  rig.chip.busyReadsAfterWrite = 1'000'000;
  rig.ConnectAndEnable();
  const uint64_t before = rig.clock.NowNs();
  EXPECT_EQ(rig.Out(kWriteFlash, 0x0000, 0x0304, Bytes{1, 2, 3, 4}), 4);  // not reported to the host
  const uint64_t waited = rig.clock.NowNs() - before;
  EXPECT_GE(waited, 1'000'000u + 9'600'000u);  // the request's frame and the polling limit
  EXPECT_LT(waited, 12'000'000u);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "usb note Flash polling at 0x00003 timed out");
}

TEST(UsbaspFirmware, PageSizeZeroWritesByteByByte) {
  Rig rig;
  rig.ConnectAndEnable();
  ASSERT_EQ(rig.Out(kWriteFlash, 0x0010, 0x0300, Bytes{0x5A, 0x7F, 0xFF}), 3);
  EXPECT_TRUE(rig.chip.With(0x4C).empty());
  // A byte-wise part reads 0x7F while it programs: every other value is polled for.
  const std::vector<Instruction> expected = {{0x4D, 0, 0, 0},          {0x40, 0x00, 0x08, 0x5A},
                                             {0x20, 0x00, 0x08, 0},                             // written, polled
                                             {0x48, 0x00, 0x08, 0x7F},                          // 0x7F: a wait, no poll
                                             {0x40, 0x00, 0x09, 0xFF}, {0x20, 0x00, 0x09, 0}};  // 0xFF is polled
  EXPECT_EQ(rig.chip.instructions, expected);
}

TEST(UsbaspFirmware, EepromBytesAreWrittenOneByOneWithAWait) {
  Rig rig;
  rig.ConnectAndEnable();
  const uint64_t before = rig.clock.NowNs();
  ASSERT_EQ(rig.Out(kWriteEeprom, 0x0200, 0x0304, Bytes{7, 8}), 2);
  EXPECT_EQ(rig.chip.instructions, (std::vector<Instruction>{{0xC0, 0x02, 0x00, 7}, {0xC0, 0x02, 0x01, 8}}));
  EXPECT_TRUE(rig.chip.With(0x4C).empty());
  EXPECT_GE(rig.clock.NowNs() - before, 2 * 9'600'000u);
}

// ---- 32-bit addressing ------------------------------------------------------

TEST(UsbaspFirmware, LongAddressingReplacesTheBlockAddressUntilTheNextConnect) {
  Rig rig;
  rig.chip.flash[0x20000] = 0xA1;
  rig.chip.flash[0x20001] = 0xA2;
  rig.chip.flash[0x20002] = 0xA3;
  rig.chip.flash[0x1234] = 0x5C;
  rig.ConnectAndEnable();

  rig.In(kSetLongAddress, 0x0000, 0x0002);
  EXPECT_TRUE(rig.firmware.LongAddressing());
  EXPECT_EQ(rig.In(kReadFlash, 0x1234, 0, 2), (Bytes{0xA1, 0xA2}));  // wValue ignored
  EXPECT_EQ(rig.chip.instructions.front(), (Instruction{0x4D, 0x00, 0x01, 0x00}));
  EXPECT_EQ(rig.In(kReadFlash, 0x0000, 0, 1), Bytes{0xA3});  // the address runs on

  rig.In(kConnect);
  EXPECT_FALSE(rig.firmware.LongAddressing());
  EXPECT_EQ(rig.In(kEnableProg), Bytes{0});
  EXPECT_EQ(rig.In(kReadFlash, 0x1234, 0, 1), Bytes{0x5C});
}

TEST(UsbaspFirmware, LongAddressedPageWriteAcrossThe128KiBBoundary) {
  Rig rig;
  rig.ConnectAndEnable();
  rig.In(kSetLongAddress, 0xFFFE, 0x0001);  // 0x1FFFE
  ASSERT_EQ(rig.Out(kWriteFlash, 0xFFFE, 0x0302, Bytes{1, 2, 3, 4}), 4);
  const std::vector<Instruction> expected = {{0x4D, 0x00, 0x00, 0x00}, {0x40, 0xFF, 0xFF, 1}, {0x48, 0xFF, 0xFF, 2},
                                             {0x4C, 0xFF, 0xFF, 0},    {0x28, 0xFF, 0xFF, 0}, {0x4D, 0x00, 0x01, 0x00},
                                             {0x40, 0x00, 0x00, 3},    {0x48, 0x00, 0x00, 4}, {0x4C, 0x00, 0x00, 0},
                                             {0x28, 0x00, 0x00, 0}};
  EXPECT_EQ(rig.chip.instructions, expected);
  EXPECT_EQ(rig.chip.flash[0x1FFFE], 1);
  EXPECT_EQ(rig.chip.flash[0x20001], 4);
}

// ---- The maker's flavours ---------------------------------------------------

TEST(UsbaspFirmware, MakersFlavourMovesOfflineImageBlocks) {
  Rig rig(Flavour::kRudura);
  EXPECT_EQ(rig.firmware.Image().size(), 65536u);
  ASSERT_EQ(rig.Out(kWriteImage, 0x0000, 0x0180, Pattern(128, 0)), 128);
  ASSERT_EQ(rig.Out(kWriteImage, 0xFF80, 0x0280, Pattern(128, 0x80)), 128);
  EXPECT_EQ(rig.In(kReadImage, 0x0004, 0, 3), (Bytes{4, 5, 6}));
  EXPECT_EQ(rig.In(kReadImage, 0xFFFE, 0, 4), (Bytes{0xFE, 0xFF}));  // the store ends at 64 KiB
  EXPECT_EQ(rig.Out(kWriteImage, 0xFFF0, 0x0080, Pattern(32)), UsbaspFirmware::kStall);
  EXPECT_TRUE(rig.chip.instructions.empty());  // the target is not involved

  EXPECT_FALSE(rig.firmware.ImageFinished());
  rig.In(kDisconnect, 1);
  EXPECT_TRUE(rig.firmware.ImageFinished());
  EXPECT_FALSE(rig.firmware.LongAddressing());
  EXPECT_EQ(rig.In(kGetCapabilities), Bytes{});  // not known to this firmware
}

TEST(UsbaspFirmware, MakersConnectReadsAttemptAndChipClass) {
  struct Case {
    uint16_t value;  // attempt value, chip class
    uint32_t sckHz;
    bool resetEndsHigh;
  };
  const Case cases[] = {
      {0x0007, 1500000, false},  // AVR, first attempt
      {0x0001, 16000, false},    // AVR, last attempt
      {0x0104, 187500, true},    // AT89S: reset active high
  };
  for (const auto& c : cases) {
    Rig rig(Flavour::kRoverev);
    rig.chip.at89sEnable = (c.value >> 8) == 1;
    rig.In(kConnect, c.value);
    EXPECT_EQ(rig.firmware.SckHz(), c.sckHz);
    EXPECT_EQ(rig.chip.resetLevels.back(), c.resetEndsHigh);
    EXPECT_EQ(rig.In(kEnableProg), Bytes{0});
    rig.In(kDisconnect);
    EXPECT_EQ(rig.chip.resetLevels.back(), !c.resetEndsHigh);
  }
  // The genuine firmware knows nothing of AT89S: active-low reset, no 0x69.
  Rig genuine;
  genuine.chip.at89sEnable = true;
  genuine.In(kConnect, 0x0104);
  EXPECT_EQ(genuine.In(kEnableProg), Bytes{1});
}

// A chip model behind a recorder of the instructions it is sent.
class RecordedChip : public SpiChip {
 public:
  explicit RecordedChip(SpiChip& chip) : chip_(chip) {}
  void SetReset(bool high) override {
    pos_ = 0;
    chip_.SetReset(high);
  }
  uint8_t OutputByte() override { return chip_.OutputByte(); }
  void InputByte(uint8_t mosi) override {
    frame_[pos_++] = mosi;
    if (pos_ == 4) {
      instructions.push_back(frame_);
      pos_ = 0;
    }
    chip_.InputByte(mosi);
  }
  std::vector<Instruction> instructions;

 private:
  SpiChip& chip_;
  Instruction frame_{};
  size_t pos_ = 0;
};

// Chip class 1 on the maker's firmware: the AT89S code byte instructions
// (20 / 40, address high byte first), no AVR word addressing, signature reads
// or page commits, on the AT89S51 model.
TEST(UsbaspFirmware, MakersFlavourSpeaksAt89sToChipClass1) {
  for (Flavour flavour : {Flavour::kRoverev, Flavour::kRudura}) {
    SCOPED_TRACE(flavour == Flavour::kRoverev ? "ROVerev" : "RUDura");
    VirtualClock clock;
    auto part = test::Make(test::At89s51(), clock);
    RecordedChip chip(*part);
    UsbaspFirmware firmware(clock, flavour, &chip);
    Bytes reply(4);
    firmware.ControlIn(kConnect, 0x0104, 0, reply);
    ASSERT_EQ(firmware.ControlIn(kEnableProg, 0, 0, reply), 1);
    ASSERT_EQ(reply[0], 0);
    firmware.ControlIn(kTransmit, 0x80AC, 0, reply);  // chip erase
    clock.Advance(500'000'000);
    Bytes blank(32, 0);
    ASSERT_EQ(firmware.ControlIn(kReadFlash, 0x0FE0, 0, blank), 32);
    EXPECT_EQ(blank, Bytes(32, 0xFF));

    chip.instructions.clear();
    const Bytes data = {0x12, 0xFF, 0x80, 0x00, 0x7F};
    ASSERT_EQ(firmware.ControlOut(kWriteFlash, 0x0123, 0x0300, data), 5);
    ASSERT_FALSE(chip.instructions.empty());
    EXPECT_EQ(chip.instructions.front(), (Instruction{0x40, 0x01, 0x23, 0x12}));
    for (const Instruction& i : chip.instructions) {
      EXPECT_TRUE(i[0] == 0x40 || i[0] == 0x20) << std::hex << int{i[0]};
      EXPECT_EQ(i[1], 0x01);
    }
    Bytes back(5, 0);
    ASSERT_EQ(firmware.ControlIn(kReadFlash, 0x0123, 0, back), 5);
    EXPECT_EQ(back, data);
    EXPECT_EQ(chip.instructions.back(), (Instruction{0x20, 0x01, 0x27, 0x00}));
  }
}

// ---- Hooks ------------------------------------------------------------------

TEST(UsbaspFirmware, FailedRequestsTimeOutWithoutEffectAndAreLogged) {
  Rig rig;
  std::vector<std::string> log;
  int count = 0;
  rig.firmware.SetHooks(
      {[&log](const std::string& line) { log.push_back(line); }, [&count](uint8_t) { return ++count == 2; }});
  rig.In(kConnect);
  int result = 0;
  rig.In(kTransmit, 0x53AC, 0, 4, &result);
  EXPECT_EQ(result, UsbaspFirmware::kTimeout);
  EXPECT_TRUE(rig.chip.instructions.empty());
  EXPECT_EQ(rig.In(kTransmit, 0x53AC, 0, 4), (Bytes{0x00, 0xAC, 0x53, 0x00}));
  EXPECT_EQ(rig.Out(kWriteEeprom, 0x0001, 0x0300, Bytes{0x42}), 1);
  const std::vector<std::string> expected = {
      "usb ctrl c0 01 0000 0000 len 4 -> (none)",
      "usb ctrl c0 03 53ac 0000 len 4 -> error -110",
      "usb ctrl c0 03 53ac 0000 len 4 -> 00 AC 53 00",
      "usb ctrl 40 08 0001 0300 len 1 42 -> 1",
  };
  EXPECT_EQ(log, expected);
}

TEST(UsbaspFirmware, EveryRequestTakesAFrameAndTheLatency) {
  Rig rig(Flavour::kGenuine, /*withChip=*/false);
  rig.firmware.SetLatencyUs(250);
  rig.In(kGetCapabilities);
  rig.In(kSetIspSck, 10);
  EXPECT_EQ(rig.clock.NowNs(), 2 * (1'000'000u + 250'000u));
  EXPECT_EQ(rig.clock.WaitedNs(), 0u);  // the host itself waited for nothing
}

}  // namespace
}  // namespace quorvel::sim
