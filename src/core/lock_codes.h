// The lock byte as a chip family reads it back, turned into the form that the
// part's lock navigation and WriteLock use.
#pragma once

#include <cstdint>

namespace quorvel {

// AT89S51 / AT89S52 (ChipClass 1, SubClass 0): Read Lock Bits answers LB1,
// LB2, LB3 in bits 2, 3, 4, a programmed bit reading 1. Their navigation and
// WriteLock use the mode code in bits 0-1 instead: 0 mode 1 (no lock
// protection), 1 mode 2 (LB1), 2 mode 3 (LB1, LB2), 3 mode 4 (LB1-LB3). The
// modes build on each other, so the highest programmed bit gives the mode.
// Bits 2-7 come back as 1, so that writing the value read programs the same
// mode again (WriteLock steps E1 up to 0xE0 + the code). Every other part's
// byte is returned as read.
inline uint8_t LockValueFromReadBack(int32_t chipClass, int32_t subClass, uint8_t readBack) {
  if (chipClass != 1 || subClass != 0) return readBack;
  uint8_t code = 0;
  for (uint8_t level = 1; level <= 3; ++level)
    if (readBack & (1u << (level + 1))) code = level;  // LB1 in bit 2 ... LB3 in bit 4
  return static_cast<uint8_t>(0xFC | code);
}

}  // namespace quorvel
