// The seven operations of a driver set: how USBasp devices and the bit-bang
// cables are spoken to. A TableProgrammer (table_programmer.h) offers one set
// to the operations through the programmer interface.
#pragma once

#include <cstdint>
#include <functional>

#include "quorvel/programmer.h"

namespace quorvel {

struct ProgrammerOps {
  // USBasp set: the device kind 1..3, or -1 when none; bit-bang sets: 1 usable, 0 not.
  std::function<int()> open;
  // enable: bit 7 = drive a clock to the target, bits 0-6 = ChipClass. Nonzero: in programming mode.
  std::function<int(int enable)> initialize;
  std::function<void(int chipClass)> close;
  // Bytes delivered into buffer; 0 = failure.
  std::function<int(uint8_t* buffer, uint8_t memory, int length, int address)> paged_load;
  // The length on success, 0 on failure.
  std::function<int(const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags)>
      paged_write;
  // Four bytes out, four back; nonzero when they were exchanged.
  std::function<int(const uint8_t instruction[4], uint8_t reply[4])> cmd;
  std::function<void()> finish_image;
};

}  // namespace quorvel
