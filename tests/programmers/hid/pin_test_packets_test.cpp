#include "programmers/hid/pin_test_packets.h"

#include <gtest/gtest.h>

namespace quorvel::hid {
namespace {

TEST(PinTestPackets, Layouts) {
  EXPECT_EQ(SocketPinTest(1), (CommandPacket{1, 0x0F, 0x02, 0, 0, 1, 0, 0}));
  EXPECT_EQ(SocketPinTest(45), (CommandPacket{1, 0x0F, 0x02, 0, 0, 45, 0, 0}));
  EXPECT_EQ(SocketPinTest(0), (CommandPacket{1, 0x0F, 0x02, 0, 0, 0, 0, 0}));
  EXPECT_EQ(IspLineTest(3), (CommandPacket{1, 0x0F, 0x00, 0, 0x01, 3, 0, 0}));
  EXPECT_EQ(IspLineTest(0), (CommandPacket{1, 0x0F, 0x00, 0, 0x01, 0, 0, 0}));
}

TEST(PinTestPackets, ReplyByteSevenDecides) {
  EXPECT_TRUE(PinActive(CommandPacket{1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(PinActive(CommandPacket{1, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_FALSE(PinActive(CommandPacket{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
  EXPECT_FALSE(PinActive(CommandPacket{1, 0, 0, 0, 0, 0, 0, 0}));  // the preset of a failed read
}

}  // namespace
}  // namespace quorvel::hid
