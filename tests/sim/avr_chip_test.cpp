#include <gtest/gtest.h>

#include "sim/faults.h"
#include "tests/sim/sim_parts.h"

namespace quorvel::sim::test {
namespace {

constexpr uint64_t kMs = 1'000'000;

class AvrChipTest : public ::testing::Test {
 protected:
  void SetUp() override { chip = Make(Atmega328p(), clock); }
  uint8_t ReadFlash(uint32_t address) {
    const uint32_t word = address / 2;
    return Isp(*chip, address & 1 ? 0x28 : 0x20, word >> 8, word & 0xFF, 0)[3];
  }
  void LoadWord(uint32_t word, uint8_t lo, uint8_t hi) {
    Isp(*chip, 0x40, word >> 8, word & 0xFF, lo);
    Isp(*chip, 0x48, word >> 8, word & 0xFF, hi);
  }
  void WritePage(uint32_t word) { Isp(*chip, 0x4C, word >> 8, word & 0xFF, 0); }
  ChipMemory& mem() { return *chip->Memory(); }

  VirtualClock clock;
  std::unique_ptr<SimChip> chip;
};

TEST_F(AvrChipTest, ProgrammingEnableNeedsResetWithSckLow) {
  // Running (RESET high): MISO floats, nothing answers.
  EXPECT_EQ(Isp(*chip, 0xAC, 0x53, 0x00, 0x00), (Reply{0xFF, 0xFF, 0xFF, 0xFF}));
  // RESET taken low while SCK is high: not in programming mode.
  chip->SetReset(true);
  chip->SetSck(true);
  chip->SetReset(false);
  chip->SetSck(false);
  EXPECT_EQ(Isp(*chip, 0xAC, 0x53, 0x00, 0x00)[2], 0xFF);
  EXPECT_FALSE(chip->ProgrammingEnabled());
  // A proper pulse: bytes 1 and 2 echo bytes 0 and 1.
  const Reply r = EnterAvr(*chip);
  EXPECT_EQ(r[1], 0xAC);
  EXPECT_EQ(r[2], 0x53);
  EXPECT_TRUE(chip->ProgrammingEnabled());
  // Releasing RESET leaves programming mode.
  chip->SetReset(true);
  EXPECT_FALSE(chip->ProgrammingEnabled());
}

TEST_F(AvrChipTest, NothingExecutesBeforeProgrammingEnable) {
  mem().FlashCells()[0] = 0x12;
  chip->SetReset(true);
  chip->SetReset(false);
  Isp(*chip, 0xAC, 0x80, 0x00, 0x00);  // chip erase, not yet enabled
  EXPECT_EQ(mem().FlashCells()[0], 0x12);
  // A stray byte before the enable: the chip finds AC 53 on the next byte boundary.
  chip->Transfer(0x00);
  EXPECT_EQ(Isp(*chip, 0xAC, 0x53, 0x00, 0x00)[2], 0x53);
  Isp(*chip, 0xAC, 0x80, 0x00, 0x00);
  EXPECT_EQ(mem().FlashCells()[0], 0xFF);
}

TEST_F(AvrChipTest, EveryByteEchoesTheBytePreviouslyReceived) {
  EnterAvr(*chip);
  const Reply r = Isp(*chip, 0x40, 0x00, 0x05, 0xAA);      // load page, no data out
  EXPECT_EQ(r, (Reply{0x00, 0x40, 0x00, 0x05}));           // byte 0 echoes the enable's last byte
  EXPECT_EQ(Isp(*chip, 0xAC, 0x80, 0x00, 0x00)[2], 0x80);  // the erase echo a programmer checks
}

TEST_F(AvrChipTest, ReadInstructions) {
  EnterAvr(*chip);
  mem().FlashCells()[0x1234] = 0x5A;
  mem().FlashCells()[0x1235] = 0xA5;
  mem().EepromCells()[0x3FF] = 0x42;
  struct Case {
    Reply instruction;
    uint8_t expected;
  } cases[] = {
      {{0x30, 0, 0, 0}, 0x1E},       {{0x30, 0, 1, 0}, 0x95},       {{0x30, 0, 2, 0}, 0x0F},
      {{0x38, 0, 0, 0}, 0x96},       {{0x38, 0, 1, 0}, 0xFF},  // only calibration byte 0 exists
      {{0x50, 0, 0, 0}, 0x62},       {{0x58, 8, 0, 0}, 0xD9},       {{0x50, 8, 0, 0}, 0xFF},
      {{0x58, 0, 0, 0}, 0xFF},       {{0xF0, 0, 0, 0}, 0x00},       {{0x20, 0x09, 0x1A, 0}, 0x5A},
      {{0x28, 0x09, 0x1A, 0}, 0xA5}, {{0xA0, 0x03, 0xFF, 0}, 0x42},
  };
  for (const Case& c : cases) {
    const auto& i = c.instruction;
    EXPECT_EQ(Isp(*chip, i[0], i[1], i[2], i[3])[3], c.expected)
        << std::hex << int(i[0]) << " " << int(i[1]) << " " << int(i[2]);
  }
}

TEST_F(AvrChipTest, PageIsWrittenByPageWriteAndKeepsTheAndOfOldAndNew) {
  EnterAvr(*chip);
  LoadWord(64, 0x0F, 0xF0);  // word 64 = byte 128: second page
  LoadWord(65, 0x33, 0x44);
  EXPECT_EQ(mem().FlashCells()[128], 0xFF) << "loading alone programs nothing";
  WritePage(64);
  EXPECT_EQ(Isp(*chip, 0xF0, 0, 0, 0)[3], 0x01);
  EXPECT_EQ(ReadFlash(128), 0xFF) << "a page being written reads 0xFF";
  clock.Advance(5 * kMs);
  EXPECT_EQ(Isp(*chip, 0xF0, 0, 0, 0)[3], 0x00);
  EXPECT_EQ(ReadFlash(128), 0x0F);
  EXPECT_EQ(ReadFlash(129), 0xF0);
  EXPECT_EQ(ReadFlash(130), 0x33);
  EXPECT_EQ(ReadFlash(132), 0xFF) << "bytes not loaded stay erased";
  // Written again without an erase: old AND new.
  LoadWord(64, 0xF5, 0xFF);
  WritePage(64);
  clock.Advance(5 * kMs);
  EXPECT_EQ(ReadFlash(128), 0x05);
  EXPECT_EQ(ReadFlash(129), 0xF0);
  // Only the chip erase sets cells back to 0xFF, and it takes the erase time.
  Isp(*chip, 0xAC, 0x80, 0, 0);
  EXPECT_EQ(Isp(*chip, 0xF0, 0, 0, 0)[3], 0x01);
  clock.Advance(9 * kMs);
  EXPECT_EQ(ReadFlash(128), 0xFF);
}

TEST_F(AvrChipTest, InstructionsDuringAProgrammingCycleAreIgnored) {
  EnterAvr(*chip);
  LoadWord(0, 0x11, 0x22);
  WritePage(0);
  clock.Advance(1 * kMs);
  LoadWord(64, 0x00, 0x00);  // ignored while busy
  WritePage(64);             // ignored too
  clock.Advance(4 * kMs);
  EXPECT_EQ(ReadFlash(0), 0x11);
  EXPECT_EQ(ReadFlash(1), 0x22);
  EXPECT_EQ(ReadFlash(128), 0xFF);
}

TEST_F(AvrChipTest, EepromBytesAndPagesWithPollingValue) {
  EnterAvr(*chip);
  Isp(*chip, 0xC0, 0x01, 0x02, 0x77);
  EXPECT_EQ(Isp(*chip, 0xA0, 0x01, 0x02, 0)[3], 0xFF) << "the cell being written reads 0xFF";
  clock.Advance(4 * kMs);
  EXPECT_EQ(Isp(*chip, 0xA0, 0x01, 0x02, 0)[3], 0x77);
  // Page mode: C1 loads, C2 writes the loaded bytes of the page only.
  mem().EepromCells()[0x11] = 0x99;
  Isp(*chip, 0xC1, 0x00, 0x00, 0xA1);
  Isp(*chip, 0xC1, 0x00, 0x02, 0xA3);
  Isp(*chip, 0xC2, 0x00, 0x10, 0x00);
  clock.Advance(4 * kMs);
  EXPECT_EQ(mem().EepromCells()[0x10], 0xA1);
  EXPECT_EQ(mem().EepromCells()[0x11], 0x99);
  EXPECT_EQ(mem().EepromCells()[0x12], 0xA3);
  EXPECT_EQ(mem().EepromCells()[0x13], 0xFF);
}

TEST_F(AvrChipTest, FusesAreReplacedAndLockBitsBlockUntilErase) {
  EnterAvr(*chip);
  Isp(*chip, 0xAC, 0xA8, 0x00, 0xDE);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0xD9) << "the old value until the cycle is over";
  Isp(*chip, 0xAC, 0xA0, 0x00, 0x00);  // refused: still busy
  clock.Advance(5 * kMs);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0xDE);
  EXPECT_EQ(Isp(*chip, 0x50, 0x00, 0, 0)[3], 0x62);
  Isp(*chip, 0xAC, 0xA8, 0x00, 0xFF);  // SPIEN (bit 5) stays programmed whatever is sent
  clock.Advance(5 * kMs);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0xDF);
  Isp(*chip, 0xAC, 0xA8, 0x00, 0xD9);  // fuses can be set back
  clock.Advance(5 * kMs);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0xD9);
  mem().FlashCells()[0] = 0x3C;
  // LB1: no more programming; reading still works.
  Isp(*chip, 0xAC, 0xE0, 0x00, 0xFE);
  clock.Advance(5 * kMs);
  EXPECT_EQ(Isp(*chip, 0x58, 0x00, 0, 0)[3], 0xFE);
  LoadWord(0, 0x00, 0x00);
  WritePage(0);
  Isp(*chip, 0xC0, 0x00, 0x00, 0x00);
  Isp(*chip, 0xAC, 0xA0, 0x00, 0x00);
  clock.Advance(20 * kMs);
  EXPECT_EQ(ReadFlash(0), 0x3C);
  EXPECT_EQ(Isp(*chip, 0xA0, 0, 0, 0)[3], 0xFF);
  EXPECT_EQ(Isp(*chip, 0x50, 0, 0, 0)[3], 0x62);
  // Lock bits are only ever programmed: writing 0xFF does not clear LB1.
  Isp(*chip, 0xAC, 0xE0, 0x00, 0xFF);
  clock.Advance(5 * kMs);
  EXPECT_EQ(Isp(*chip, 0x58, 0x00, 0, 0)[3], 0xFE);
  // LB2 as well: read-back refused.
  Isp(*chip, 0xAC, 0xE0, 0x00, 0xFC);
  clock.Advance(5 * kMs);
  EXPECT_EQ(ReadFlash(0), 0xFF);
  // Chip erase clears Flash, EEPROM and the lock bits, not the fuses.
  Isp(*chip, 0xAC, 0x80, 0, 0);
  clock.Advance(9 * kMs);
  EXPECT_EQ(Isp(*chip, 0x58, 0x00, 0, 0)[3], 0xFF);
  EXPECT_EQ(mem().FlashCells()[0], 0xFF);
  EXPECT_EQ(Isp(*chip, 0x58, 0x08, 0, 0)[3], 0xD9);
  LoadWord(0, 0x12, 0x34);
  WritePage(0);
  clock.Advance(5 * kMs);
  EXPECT_EQ(ReadFlash(0), 0x12);
}

TEST(AvrChip, ExtendedAddressReachesAbove128KiB) {
  VirtualClock clock;
  auto chip = Make(Atmega2560(), clock);
  EnterAvr(*chip);
  Isp(*chip, 0x4D, 0x00, 0x01, 0x00);  // words 0x10000.. = bytes 0x20000..
  Isp(*chip, 0x40, 0x00, 0x00, 0xAB);
  Isp(*chip, 0x4C, 0x00, 0x00, 0x00);
  clock.Advance(5 * kMs);
  EXPECT_EQ(chip->Memory()->FlashCells()[0x20000], 0xAB);
  EXPECT_EQ(chip->Memory()->FlashCells()[0], 0xFF);
  EXPECT_EQ(Isp(*chip, 0x20, 0, 0, 0)[3], 0xAB) << "the extended byte stays until set again";
  Isp(*chip, 0x4D, 0x00, 0x00, 0x00);
  EXPECT_EQ(Isp(*chip, 0x20, 0, 0, 0)[3], 0xFF);
  // A new programming session starts at extended address 0.
  Isp(*chip, 0x4D, 0x00, 0x01, 0x00);
  EnterAvr(*chip);
  EXPECT_EQ(Isp(*chip, 0x20, 0, 0, 0)[3], 0xFF);
}

TEST(AvrChip, PagelessPartsProgramEachByteWithDataPolling) {
  VirtualClock clock;
  auto chip = Make(Attiny12(), clock);
  EnterAvr(*chip);
  Isp(*chip, 0x48, 0x00, 0x10, 0x3C);  // high byte of word 0x10 = byte 0x21
  EXPECT_EQ(Isp(*chip, 0x28, 0x00, 0x10, 0)[3], 0x7F) << "polling value while the byte is programmed";
  EXPECT_EQ(Isp(*chip, 0x20, 0x00, 0x10, 0)[3], 0xFF) << "other cells read normally";
  clock.Advance(20 * kMs);
  EXPECT_EQ(Isp(*chip, 0x28, 0x00, 0x10, 0)[3], 0x3C);
  Isp(*chip, 0x4C, 0x00, 0x00, 0x00);  // no page write on this part
  EXPECT_EQ(Isp(*chip, 0xF0, 0, 0, 0)[3], 0x00);
  // Lock bits in byte 1 (1111 1211): LB1 at bit 1.
  Isp(*chip, 0xAC, 0xFD, 0x00, 0x00);
  clock.Advance(9 * kMs);
  Isp(*chip, 0x40, 0x00, 0x00, 0x00);
  clock.Advance(20 * kMs);
  EXPECT_EQ(chip->Memory()->FlashCells()[0], 0xFF);
}

TEST(AvrChip, Faults) {
  VirtualClock clock;
  FaultPlan silent, busy, stuck;
  silent.SetNoAnswer();
  busy.SetStaysBusy();
  stuck.AddStuckCell(0x81);
  {
    auto chip = Make(Atmega328p(), clock, &silent);
    EXPECT_EQ(EnterAvr(*chip), (Reply{0xFF, 0xFF, 0xFF, 0xFF}));
  }
  {
    auto chip = Make(Atmega328p(), clock, &busy);
    EnterAvr(*chip);
    clock.Advance(1000 * kMs);
    EXPECT_EQ(Isp(*chip, 0xF0, 0, 0, 0)[3], 0x01);
    Isp(*chip, 0xAC, 0x80, 0, 0);
    EXPECT_EQ(Isp(*chip, 0x30, 0, 0, 0)[3], 0x1E) << "a busy chip still identifies itself";
  }
  {
    auto chip = Make(Atmega328p(), clock, &stuck);
    EnterAvr(*chip);
    Isp(*chip, 0x40, 0x00, 0x40, 0x00);
    Isp(*chip, 0x48, 0x00, 0x40, 0x00);
    Isp(*chip, 0x4C, 0x00, 0x40, 0x00);
    clock.Advance(5 * kMs);
    EXPECT_EQ(chip->Memory()->FlashCells()[0x80], 0x00);
    EXPECT_EQ(chip->Memory()->FlashCells()[0x81], 0xFF);
  }
}

}  // namespace
}  // namespace quorvel::sim::test
