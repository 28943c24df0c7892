#include <gtest/gtest.h>

#include "tests/sim/sim_parts.h"

namespace quorvel::sim::test {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(At89sChip, ProgrammingEnableAnswerPerSubClassAndActiveHighReset) {
  VirtualClock clock;
  auto s51 = Make(At89s51(), clock);
  auto s8253 = Make(At89s8253(), clock);
  // RST low: the part runs and does not answer.
  EXPECT_EQ(Isp(*s51, 0xAC, 0x53, 0, 0), (Reply{0xFF, 0xFF, 0xFF, 0xFF}));
  // The 51/52 answer 0x69 in the fourth byte and drive MISO for nothing else.
  EXPECT_EQ(EnterAt89s(*s51), (Reply{0xFF, 0xFF, 0xFF, 0x69}));
  // The 8253 echoes like an AVR part.
  const Reply r = EnterAt89s(*s8253);
  EXPECT_EQ(r[1], 0xAC);
  EXPECT_EQ(r[2], 0x53);
  EXPECT_NE(r[3], 0x69);
  s51->SetReset(false);
  EXPECT_FALSE(s51->ProgrammingEnabled());
}

TEST(At89sChip, SignatureAtTheAddressesOfEachSubClass) {
  VirtualClock clock;
  auto s51 = Make(At89s51(), clock);
  auto s8253 = Make(At89s8253(), clock);
  EnterAt89s(*s51);
  EnterAt89s(*s8253);
  const uint8_t s51Expected[3] = {0x1E, 0x51, 0x06};
  const uint8_t s8253Expected[3] = {0x1E, 0x73, 0x01};
  for (uint8_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Isp(*s51, 0x28, k, 0, 0)[3], s51Expected[k]);
    EXPECT_EQ(Isp(*s8253, 0x28, 0, 0x30 + k, 0)[3], s8253Expected[k]);
  }
  EXPECT_EQ(Isp(*s51, 0x28, 3, 0, 0)[3], 0xFF);
}

TEST(At89sChip, ByteWritesWithDataPollingAndTheAndRule) {
  VirtualClock clock;
  auto chip = Make(At89s51(), clock);
  EnterAt89s(*chip);
  Isp(*chip, 0x40, 0x0F, 0xFE, 0x35);  // address 0x0FFE
  EXPECT_EQ(Isp(*chip, 0x20, 0x0F, 0xFE, 0)[3], 0x35 ^ 0x80) << "bit 7 reads inverted while busy";
  clock.Advance(1 * kMs);
  EXPECT_EQ(Isp(*chip, 0x20, 0x0F, 0xFE, 0)[3], 0x35);
  Isp(*chip, 0x40, 0x0F, 0xFE, 0xCA);
  clock.Advance(1 * kMs);
  EXPECT_EQ(Isp(*chip, 0x20, 0x0F, 0xFE, 0)[3], 0x35 & 0xCA);
  Isp(*chip, 0xAC, 0x80, 0, 0);
  clock.Advance(500 * kMs);
  EXPECT_EQ(Isp(*chip, 0x20, 0x0F, 0xFE, 0)[3], 0xFF);
}

TEST(At89sChip, LockModesAreProgrammedInTurnAndClearedByErase) {
  VirtualClock clock;
  auto chip = Make(At89s51(), clock);
  EnterAt89s(*chip);
  Isp(*chip, 0x40, 0, 0, 0x5A);
  clock.Advance(1 * kMs);
  struct Step {
    uint8_t lockByte;   // byte 1 of the lock instruction
    uint8_t readLock;   // lock bits as 24 reads them (bits 4..2, 1 = programmed)
    bool programmable;  // a byte write still works
    uint8_t code;       // what reading address 0 gives
    uint8_t signature;  // signature byte 0
  } steps[] = {
      {0xE0, 0x00, true, 0x5A, 0x1E},   // mode 1: nothing programmed
      {0xE1, 0x04, false, 0x5A, 0x1E},  // mode 2: LB1
      {0xE2, 0x0C, false, 0xFF, 0xFF},  // mode 3: LB2 too, no verify, no signature
      {0xE3, 0x1C, false, 0xFF, 0xFF},  // mode 4: LB3
  };
  uint8_t address = 1;
  for (const Step& s : steps) {
    ++address;
    Isp(*chip, 0xAC, s.lockByte, 0, 0);
    clock.Advance(50 * kMs);
    EXPECT_EQ(Isp(*chip, 0x24, 0, 0, 0)[3], s.readLock) << std::hex << int(s.lockByte);
    Isp(*chip, 0x40, 0, address, 0x00);
    clock.Advance(1 * kMs);
    EXPECT_EQ(chip->Memory()->FlashCells()[address] == 0x00, s.programmable) << std::hex << int(s.lockByte);
    EXPECT_EQ(Isp(*chip, 0x20, 0, 0, 0)[3], s.code);
    EXPECT_EQ(Isp(*chip, 0x28, 0, 0, 0)[3], s.signature);
  }
  Isp(*chip, 0xAC, 0x80, 0, 0);
  clock.Advance(500 * kMs);
  EXPECT_EQ(Isp(*chip, 0x24, 0, 0, 0)[3], 0x00);
  EXPECT_EQ(Isp(*chip, 0x20, 0, 0, 0)[3], 0xFF);
}

// A programmer may program a higher lock mode on its own (AC E2 or E3 without
// E1 before): the chip is then as protected as in that mode.
TEST(At89sChip, AHigherLockModeProgrammedAloneProtectsAsItsMode) {
  struct Case {
    bool sub1;           // the 8253 (lock bits in byte 1 bits 2..0) or the 51
    uint8_t lockByte;    // byte 1 of the lock instruction
    bool verifyAllowed;  // code and signature still readable
  } cases[] = {
      {false, 0xE2, false},
      {false, 0xE3, false},  // AT89S51 modes 3 and 4
      {true, 0xE2, false},
      {true, 0xE4, false},  // AT89S8253 LB2 or LB3 alone
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    auto chip = Make(c.sub1 ? At89s8253() : At89s51(), clock);
    EnterAt89s(*chip);
    Isp(*chip, 0x40, 0, 0, 0x5A);
    clock.Advance(10 * kMs);
    Isp(*chip, 0xAC, c.lockByte, 0, 0);
    clock.Advance(50 * kMs);
    Isp(*chip, 0x40, 0, 1, 0x00);
    clock.Advance(10 * kMs);
    EXPECT_EQ(chip->Memory()->FlashCells()[1], 0xFF)
        << "programming went through, lock " << std::hex << int(c.lockByte);
    EXPECT_EQ(Isp(*chip, 0x20, 0, 0, 0)[3] == 0x5A, c.verifyAllowed) << std::hex << int(c.lockByte);
  }
}

TEST(At89sChip, DataEepromAndUserFusesOfThe8253) {
  VirtualClock clock;
  auto chip = Make(At89s8253(), clock);
  EnterAt89s(*chip);
  Isp(*chip, 0xC0, 0x07, 0xFF, 0x21);
  EXPECT_EQ(Isp(*chip, 0xA0, 0x07, 0xFF, 0)[3], 0xFF);
  clock.Advance(10 * kMs);
  EXPECT_EQ(Isp(*chip, 0xA0, 0x07, 0xFF, 0)[3], 0x21);
  Isp(*chip, 0xAC, 0x10 | 0x05, 0, 0);  // user fuses in byte 1: 0001 ffff
  clock.Advance(50 * kMs);
  EXPECT_EQ(Isp(*chip, 0x21, 0, 0, 0)[3], 0x15);
  // Lock bits of the 8253: 1110 0 LB3 LB2 LB1, read back in bits 2..0.
  Isp(*chip, 0xAC, 0xE1, 0, 0);
  clock.Advance(50 * kMs);
  EXPECT_EQ(Isp(*chip, 0x24, 0, 0, 0)[3], 0x01);
}

}  // namespace
}  // namespace quorvel::sim::test
