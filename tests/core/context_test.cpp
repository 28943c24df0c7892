#include "core/context.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/texts.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

TEST(ProgrammingContext, StartsWithErasedBuffersAndFirstEntry) {
  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx(port, Hardware{.clock = &clock});
  ASSERT_EQ(ctx.ChipList.size(), kChipListSize);
  EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[0]);
  EXPECT_EQ(ctx.WriteCounter, 1);
  EXPECT_EQ(ctx.BitDelayUs, 2);
  EXPECT_EQ(ctx.IsHvModel, 0);
  EXPECT_EQ(ctx.FlashBuffer().size(), 0x1000000u);
  EXPECT_EQ(ctx.EepromBuffer().size(), 0x2000u);
  EXPECT_EQ(ctx.EepromBuffer().data(), ctx.FlashBuffer().data() + 0x1000000);
  for (size_t i = 0; i < kDeviceBufferSize; ++i) {
    if (ctx.DeviceBuffer[i] != 0xFF) FAIL() << "byte " << i << " is not 0xFF";
  }
}

TEST(ProgrammingContext, PicksTextsByInterfaceLanguage) {
  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx(port, Hardware{.clock = &clock});
  EXPECT_STREQ(ctx.T(txt::kReady), "Ready");
  ctx.ChineseUi = 1;
  EXPECT_STREQ(ctx.T(txt::kReady), "空闲");
  EXPECT_STREQ(ctx.T(txt::kCaptionError), "Error");  // English in both
}

TEST(BufferChecksum, FollowsTheOnesComplementRule) {
  struct Case {
    std::vector<uint8_t> data;
    uint16_t expected;
  };
  const Case cases[] = {
      {{}, 0xFFFF},
      {{0x00}, 0xFFFF},
      {{0x01}, 0xFFFE},  // odd byte is a low byte
      {{0x01, 0x02}, static_cast<uint16_t>(~0x0201)},
      {{0xFF, 0xFF}, 0x0000},              // sum 0xFFFF, complement 0
      {{0xFF, 0xFF, 0x01, 0x00}, 0xFFFE},  // carry folds back: 0x10000 -> 0x0001
      // RFC 1071's example words 0001 f203 f4f5 f6f7 (here little-endian):
      {{0x01, 0x00, 0x03, 0xF2, 0xF5, 0xF4, 0xF7, 0xF6}, static_cast<uint16_t>(~0xDDF2)},
  };
  for (const Case& c : cases) EXPECT_EQ(BufferChecksum(c.data.data(), c.data.size()), c.expected);
}

TEST(BufferChecksum, ErasedFlashOfSixteenMebibytesWrapsItsSumIn32Bits) {
  // 8 Mi words of 0xFFFF overflow the 32-bit sum; the result must follow the
  // 32-bit arithmetic, as the checksum label has always shown it.
  std::vector<uint8_t> erased(0x1000000, 0xFF);
  uint32_t sum = 0;
  for (size_t i = 0; i < erased.size() / 2; ++i) sum += 0xFFFF;
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  EXPECT_EQ(BufferChecksum(erased.data(), erased.size()), static_cast<uint16_t>(~sum));
}

}  // namespace
}  // namespace quorvel
