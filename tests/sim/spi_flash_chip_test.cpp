#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tests/sim/sim_parts.h"

namespace quorvel::sim::test {
namespace {

constexpr uint64_t kMs = 1'000'000;

// One command from select to deselect; returns the bytes clocked in.
std::vector<uint8_t> Command(SpiChip& chip, std::initializer_list<uint8_t> out, size_t extra = 0) {
  std::vector<uint8_t> in;
  chip.SetReset(false);
  for (uint8_t b : out) in.push_back(chip.Transfer(b));
  for (size_t i = 0; i < extra; ++i) in.push_back(chip.Transfer(0xFF));
  chip.SetReset(true);
  return in;
}

uint8_t Status(SpiChip& chip) { return Command(chip, {0x05, 0xFF})[1]; }

class SpiFlashTest : public ::testing::Test {
 protected:
  void SetUp() override { chip = Make(W25q32(), clock); }
  std::span<uint8_t> cells() { return chip->Memory()->FlashCells(); }
  void Program(uint32_t address, std::initializer_list<uint8_t> data) {
    Command(*chip, {0x06});
    chip->SetReset(false);
    for (uint8_t b : {uint8_t{0x02}, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)})
      chip->Transfer(b);
    for (uint8_t b : data) chip->Transfer(b);
    chip->SetReset(true);
  }
  VirtualClock clock;
  std::unique_ptr<SimChip> chip;
};

TEST_F(SpiFlashTest, IdentificationAndReads) {
  EXPECT_EQ(Command(*chip, {0x9F}, 3), (std::vector<uint8_t>{0xFF, 0xEF, 0x40, 0x16}));
  cells()[0x3FFFFE] = 0x11;
  cells()[0x3FFFFF] = 0x22;
  cells()[0] = 0x33;
  // 03: data right after the address, wrapping at the end of the memory.
  EXPECT_EQ(Command(*chip, {0x03, 0x3F, 0xFF, 0xFE}, 3),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33}));
  // 0B: one dummy byte first.
  EXPECT_EQ(Command(*chip, {0x0B, 0x3F, 0xFF, 0xFF, 0x00}, 2),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x22, 0x33}));
  // Deselected, MISO floats.
  EXPECT_EQ(chip->Transfer(0x9F), 0xFF);
}

TEST_F(SpiFlashTest, PageProgramNeedsWriteEnableWrapsInItsPageAndAndsBits) {
  chip->SetReset(false);
  for (uint8_t b : {0x02, 0x00, 0x01, 0x00, 0x00}) chip->Transfer(b);
  chip->SetReset(true);
  EXPECT_EQ(cells()[0x100], 0xFF) << "no write enable, no programming";
  Program(0x0001FE, {0xA1, 0xA2, 0xA3, 0xA4});
  EXPECT_EQ(Status(*chip) & 0x03, 0x01) << "busy, write enable latch cleared";
  EXPECT_EQ(Command(*chip, {0x03, 0x00, 0x01, 0xFE}, 1)[4], 0xFF) << "reads are ignored while busy";
  clock.Advance(3 * kMs);
  EXPECT_EQ(Status(*chip), 0x00);
  EXPECT_EQ(cells()[0x1FE], 0xA1);
  EXPECT_EQ(cells()[0x1FF], 0xA2);
  EXPECT_EQ(cells()[0x100], 0xA3) << "past the page end the address wraps to the page start";
  EXPECT_EQ(cells()[0x101], 0xA4);
  EXPECT_EQ(cells()[0x200], 0xFF);
  Program(0x0001FE, {0x0F});
  clock.Advance(3 * kMs);
  EXPECT_EQ(cells()[0x1FE], 0xA1 & 0x0F);
}

TEST_F(SpiFlashTest, ChipEraseIsBusyForItsTimeAndOnlyStatusAnswers) {
  cells()[5] = 0x00;
  Command(*chip, {0xC7});
  EXPECT_EQ(cells()[5], 0x00) << "no write enable";
  Command(*chip, {0x06});
  EXPECT_EQ(Status(*chip), 0x02);
  Command(*chip, {0xC7});
  EXPECT_EQ(Status(*chip) & 0x01, 0x01);
  EXPECT_EQ(Command(*chip, {0x9F}, 3)[1], 0xFF) << "identification ignored while busy";
  Command(*chip, {0x06});
  EXPECT_EQ(Status(*chip) & 0x02, 0x00) << "write enable ignored while busy";
  clock.Advance(24'999 * kMs);
  EXPECT_EQ(Status(*chip) & 0x01, 0x01);
  clock.Advance(1 * kMs);
  EXPECT_EQ(Status(*chip), 0x00);
  EXPECT_EQ(cells()[5], 0xFF);
}

TEST_F(SpiFlashTest, ProtectionBitsBlockWritesToTheTopAndChipErase) {
  Command(*chip, {0x06});
  Command(*chip, {0x01, 0x04});  // BP0: top 1/64 = 64 KiB protected
  EXPECT_EQ(Status(*chip) & 0x3D, 0x05) << "status write takes its time";
  clock.Advance(15 * kMs);
  EXPECT_EQ(Status(*chip), 0x04);
  Program(0x3F0000, {0x00});
  clock.Advance(3 * kMs);
  Program(0x3EFFFF, {0x00});
  clock.Advance(3 * kMs);
  EXPECT_EQ(cells()[0x3F0000], 0xFF);
  EXPECT_EQ(cells()[0x3EFFFF], 0x00);
  Command(*chip, {0x06});
  Command(*chip, {0xC7});
  EXPECT_EQ(Status(*chip) & 0x01, 0x00) << "a protected chip is not erased";
  EXPECT_EQ(cells()[0x3EFFFF], 0x00);
  // All protected from BP value 7 on.
  Command(*chip, {0x06});
  Command(*chip, {0x01, 0x1C});
  clock.Advance(15 * kMs);
  Program(0, {0x00});
  clock.Advance(3 * kMs);
  EXPECT_EQ(cells()[0], 0xFF);
}

TEST(SpiFlashChip, SstPartsStartProtectedAndProgramOneByteAtATime) {
  VirtualClock clock;
  auto chip = Make(Sst25vf016b(), clock);
  EXPECT_EQ(Status(*chip), 0x1C);
  Command(*chip, {0x01, 0x00});
  EXPECT_EQ(Status(*chip), 0x1C) << "a status write needs 50 or 06 just before";
  Command(*chip, {0x50});
  Command(*chip, {0x01, 0x00});
  EXPECT_EQ(Status(*chip), 0x00);
  Command(*chip, {0x06});
  chip->SetReset(false);
  for (uint8_t b : {0x02, 0x00, 0x00, 0x10, 0x12, 0x34}) chip->Transfer(b);
  chip->SetReset(true);
  clock.Advance(5 * kMs);
  EXPECT_EQ(chip->Memory()->FlashCells()[0x10], 0x12);
  EXPECT_EQ(chip->Memory()->FlashCells()[0x11], 0xFF);
}

}  // namespace
}  // namespace quorvel::sim::test
