/*
 * Checks the HID programmer's packet builders and parsers byte for byte, with no device or backend
 * involved. Command packets are eight bytes that start with report id 1 and a command code. Data
 * packets put an eight-byte header in front of 128 data bytes, and boot loader reports have their
 * own layouts. Further tests cover which instruction each chip class and sub-class uses, the page
 * mask and flag helpers, blank-chunk detection, the programming-enable echo, utility replies and
 * the narrowing of UTF-16 strings.
 */
#include "programmers/hid/hid_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "programmers/hid/usbhid.h"

namespace quorvel::hid {
namespace {

TEST(HidPackets, CommandAndTransferLayouts) {
  // Arguments follow the command code from byte 2, and the rest of the packet is zero-filled.
  EXPECT_EQ(Command(kLeave, {1}), (CommandPacket{1, 0x0B, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ResetSpeed(1, 3), (CommandPacket{1, 0x0D, 1, 3, 0x20, 0xA0, 0x40, 0xC0}));
  // Instruction bytes start at byte 2 and the last byte is the transfer mode: kSpi4 gives 4,
  // kSpiSelectKeep5 gives 0x85, and kSpiDeselect gives 0x40 with no instruction bytes at all.
  EXPECT_EQ(Spi({0xAC, 0x53, 0, 0}, kSpi4), (CommandPacket{1, 0x0E, 0xAC, 0x53, 0, 0, 0, 4}));
  EXPECT_EQ(Spi({0x0B, 1, 2, 3, 0xFF}, kSpiSelectKeep5), (CommandPacket{1, 0x0E, 0x0B, 1, 2, 3, 0xFF, 0x85}));
  EXPECT_EQ(Spi({}, kSpiDeselect), (CommandPacket{1, 0x0E, 0, 0, 0, 0, 0, 0x40}));
  // Addresses go out low byte first, so 0x123456 becomes 0x56, 0x34, 0x12.
  EXPECT_EQ(FlashReadAddress(0x123456), (CommandPacket{1, 0x08, 0x56, 0x34, 0x12, 0, 0, 0}));
  EXPECT_EQ(EepromReadAddress(0x0380), (CommandPacket{1, 0x09, 0x80, 0x03, 0, 0, 0, 0}));

  std::vector<uint8_t> data(128);
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i);
  // The header is id 2, then three address bytes low first (0x01A380 as 0x80, 0xA3, 0x01), then
  // mask, flags, memory (kMemEeprom is 1) and a zero byte; the 128 data bytes follow unchanged.
  const DataPacketBytes p = DataPacket(0x01A380, 0x7F, 0x80, kMemEeprom, data.data());
  EXPECT_EQ((std::vector<uint8_t>(p.begin(), p.begin() + 8)),
            (std::vector<uint8_t>{2, 0x80, 0xA3, 0x01, 0x7F, 0x80, 1, 0}));
  EXPECT_EQ((std::vector<uint8_t>(p.begin() + 8, p.end())), data);
}

TEST(HidPackets, InstructionsPerFamily) {
  struct Case {
    int32_t chipClass, subClass;
    uint8_t k;
    // Each row pairs a class, sub-class and k with the signature and serial-number instructions
    // expected for them.
    Instruction signature, serial;
  } cases[] = {
      {0, 0, 2, {0x30, 0, 2, 0}, {0x30, 0, 1, 0}}, {0, 0, 3, {0x30, 0, 3, 0}, {0x38, 0, 1, 0}},
      {1, 0, 1, {0x28, 1, 0, 0}, {0x28, 1, 0, 0}}, {1, 1, 2, {0x28, 0, 0x32, 0}, {0x28, 0, 0x32, 0}},
      {8, 0, 1, {0x30, 1, 0, 0}, {0, 1, 0, 0}},    {2, 1, 1, {0x30, 0, 0x31, 0}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    // The trace names the row that failed, since the loop itself gives no hint.
    SCOPED_TRACE(testing::Message() << "class " << c.chipClass << " sub " << c.subClass << " k " << int(c.k));
    EXPECT_EQ(SignatureInstruction(c.chipClass, c.subClass, c.k), c.signature);
    EXPECT_EQ(TargetSerialInstruction(c.chipClass, c.subClass, c.k), c.serial);
  }
  // Fuse values go in within the writable bits; 8051 parts of sub-class 1 add
  // 0x10, those of sub-class 0 take the instruction as it stands.
  EXPECT_EQ(FuseWriteInstruction(0, 0, {0xAC, 0xA0, 0, 0}, 3, 0xE2, 0x7F), (Instruction{0xAC, 0xA0, 0, 0x62}));
  EXPECT_EQ(FuseWriteInstruction(1, 1, {0xAC, 0x10, 0, 0}, 1, 0x01, 0x0F), (Instruction{0xAC, 0x11, 0, 0}));
  EXPECT_EQ(FuseWriteInstruction(1, 0, {0xAC, 0x10, 0, 0}, 1, 0x01, 0x0F), (Instruction{0xAC, 0x10, 0, 0}));
}

TEST(HidPackets, PageHandlingAndSkips) {
  // Pages above 128 bytes: the first chunk of a page carries 0x80.
  PageStep s = NextPageStep(256, 256);
  EXPECT_EQ(s.flags, 0x80);
  EXPECT_TRUE(s.pageStart);
  s = NextPageStep(256, s.r);
  EXPECT_EQ(s.flags, 0);
  EXPECT_EQ(s.r, 256);
  // With 64-byte pages every chunk carries 0x80, yet pageStart stays false.
  s = NextPageStep(64, 64);
  EXPECT_EQ(s.flags, 0x80);
  EXPECT_FALSE(s.pageStart);
  // The mask is the page size minus one, and a zero page size gives 0.
  EXPECT_EQ(FlashPageMask(64), 63);
  EXPECT_EQ(FlashPageMask(0), 0);
  EXPECT_EQ(FlashPageMask(256), 0xFF);
  // A 64-byte EEPROM gives 0xC0, while 4096 bytes give 0x80.
  EXPECT_EQ(EepromFlags(64), 0xC0);
  EXPECT_EQ(EepromFlags(4096), 0x80);
  // Only a true first argument turns the page size into a mask.
  EXPECT_EQ(EepromPageMask(true, 8), 7);
  EXPECT_EQ(EepromPageMask(false, 8), 0);

  std::vector<uint8_t> flash(1024, 0xFF);
  // A single zero at offset 300 makes its chunk non-blank, and with 256-byte pages it makes the
  // whole page non-blank.
  flash[300] = 0;
  EXPECT_TRUE(ChunkIsBlank(flash, 0, 128));
  EXPECT_FALSE(ChunkIsBlank(flash, 256, 128));
  // With 256-byte pages every chunk of a page gets the page's answer.
  EXPECT_TRUE(ChunkIsBlank(flash, 128, 256));
  // The page from 256 to 511 holds byte 300.
  EXPECT_FALSE(ChunkIsBlank(flash, 256, 256));
  EXPECT_FALSE(ChunkIsBlank(flash, 384, 256));  // completes the page that holds 300
  EXPECT_TRUE(ChunkIsBlank(flash, 512, 256));
  EXPECT_TRUE(ChunkIsBlank(flash, 1000, 256));  // past the end counts as blank
}

// Class 0 accepts 0x53 in byte 2, class 1 sub-class 0 needs 0x69 in byte 3, and class 1 sub-class
// 1 accepts 0x53 in byte 2.
TEST(HidPackets, ProgrammingEnableEcho) {
  CommandPacket r{};
  r[2] = 0x53;
  EXPECT_TRUE(EnableEchoed(0, 0, r));
  EXPECT_FALSE(EnableEchoed(1, 0, r));
  EXPECT_TRUE(EnableEchoed(1, 1, r));
  r[2] = 0;
  r[3] = 0x69;
  EXPECT_TRUE(EnableEchoed(1, 0, r));
  EXPECT_FALSE(EnableEchoed(0, 0, r));
}

// Every utility command uses command code 0x0F; the table sets each builder's output beside the
// bytes it must produce.
TEST(HidPackets, UtilityCommandsAndReplies) {
  const struct {
    const char* name;
    CommandPacket packet, bytes;
  } cases[] = {
      {"identify", IdentifyCommand(), {1, 0x0F, 1, 0, 0, 0, 2, 0}},
      {"mode hv", SetModeCommand(true), {1, 0x0F, 1, 1, 0, 0, 0, 0}},
      {"mode isp", SetModeCommand(false), {1, 0x0F, 1, 0, 0, 0, 0, 0}},
      {"power on in hv", TargetPowerCommand(true, true), {1, 0x0F, 1, 1, 0, 0, 1, 0}},
      {"power off", TargetPowerCommand(false, false), {1, 0x0F, 1, 0, 0, 0, 2, 0}},
      {"3.3 V", SupplyCommand(true), {1, 0x0F, 1, 0, 0, 0, 4, 0}},
      {"5 V", SupplyCommand(false), {1, 0x0F, 1, 0, 0, 0, 3, 0}},
      {"serial number", SerialNumberCommand(), {1, 0x0F, 0, 0, 0, 0, 0, 0}},
      {"boot loader", RestartIntoBootLoaderCommand(), {1, 0x0F, 0xAA, 0, 0, 0, 0, 0}},
      {"preset reply", PresetReply(), {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.packet, c.bytes) << c.name;

  const UtilityReplyFields r = ParseUtilityReply({1, 0, 0x11, 0x27, 0x01, 0x80, 0x25, 0});
  EXPECT_TRUE(r.highVoltage);
  // Bytes 2 to 5 are read low byte first, so 0x11, 0x27, 0x01, 0x80 give 0x80012711; byte 6 is the
  // version.
  EXPECT_EQ(r.number, 0x80012711u);
  EXPECT_EQ(r.version, 0x25);
  EXPECT_FALSE(ParseUtilityReply({0, 0, 0, 0, 0, 0, 3, 0}).highVoltage);
  // A preset reply that was never overwritten reads as high voltage, 0, 0.
  const UtilityReplyFields preset = ParseUtilityReply(PresetReply());
  EXPECT_TRUE(preset.highVoltage);
  EXPECT_EQ(preset.number, 0u);
}

TEST(HidPackets, BootLoaderReports) {
  BootReport info = BootInfoRequest();
  // The info request is id 1 followed by nothing but zero bytes.
  EXPECT_EQ(info[0], 1);
  EXPECT_TRUE(std::all_of(info.begin() + 1, info.end(), [](uint8_t b) { return b == 0; }));
  info = BootReport{1, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00};
  // The page size is bytes 1 and 2, low byte first (0x0080 = 128), and the flash size is bytes 3
  // to 6 (0x00008000 = 32768).
  EXPECT_EQ(ParseBootInfo(info).pageSize, 128);
  EXPECT_EQ(ParseBootInfo(info).flashSize, 32768u);
  info = BootReport{1, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x02};
  // A page size of 0xFFFF reads as -1, so the field is treated as signed.
  EXPECT_EQ(ParseBootInfo(info).pageSize, -1);
  EXPECT_EQ(ParseBootInfo(info).flashSize, 0x02010000u);

  std::vector<uint8_t> data(128);
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // A boot data block is id 2, three address bytes low first, then the 128 data bytes.
  const BootReport block = BootDataBlock(0x012380, data.data());
  EXPECT_EQ((std::vector<uint8_t>(block.begin(), block.begin() + 4)), (std::vector<uint8_t>{2, 0x80, 0x23, 0x01}));
  EXPECT_EQ((std::vector<uint8_t>(block.begin() + 4, block.end())), data);

  const BootReport leave = BootLeaveReport();
  // The leave report is 132 bytes, the four-byte block header plus 128 data bytes, with every byte
  // after the id zero.
  EXPECT_EQ(leave.size(), 132u);
  EXPECT_EQ(leave[0], 1);
  EXPECT_TRUE(std::all_of(leave.begin() + 1, leave.end(), [](uint8_t b) { return b == 0; }));
}

TEST(HidStrings, WideUnitsBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToNarrow(u"morvantlabs"), "morvantlabs");
  // UTF-16 units up to 0xFF stay one byte (é becomes 0xE9); any wider unit becomes '?'.
  EXPECT_EQ(Utf16ToNarrow(u"caf\u00E9\u4E2Dx"), "caf\xE9?x");
  // Conversion stops at the first NUL unit.
  EXPECT_EQ(Utf16ToNarrow(std::u16string(u"ab\0cd", 5)), "ab");
}

}  // namespace
}  // namespace quorvel::hid
