// A small AVR-like chip for the USBasp firmware tests: it records every reset
// level and every 4-byte instruction, answers like an AVR (reply bytes 1 and 2
// echo instruction bytes 0 and 1, Programming Enable echoes 0x53), keeps Flash
// (written at once on page loads, extended address from 4D) and EEPROM, and can
// read 0xFF for a number of reads after a page write (busy).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/spi_chip.h"

namespace quorvel::sim::test {

class FakeIspChip : public SpiChip {
 public:
  using Instruction = std::array<uint8_t, 4>;

  std::vector<uint8_t> flash = std::vector<uint8_t>(256 * 1024, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(4096, 0xFF);
  std::vector<Instruction> instructions;
  std::vector<bool> resetLevels;
  bool answers = true;       // false: MISO stays high
  bool at89sEnable = false;  // Programming Enable answered with 0x69 in byte 3, no echo
  int busyReadsAfterWrite = 0;

  void SetReset(bool high) override {
    resetLevels.push_back(high);
    pos_ = 0;
  }

  uint8_t OutputByte() override {
    if (!answers) return 0xFF;
    switch (pos_) {
      case 0: return 0x00;
      case 1: return cmd_[0];
      case 2: return (at89sEnable && cmd_[0] == 0xAC) ? 0x00 : cmd_[1];
      default: return ByteThree();
    }
  }

  void InputByte(uint8_t mosi) override {
    cmd_[pos_++] = mosi;
    if (pos_ < 4) return;
    pos_ = 0;
    instructions.push_back(cmd_);
    Execute();
  }

  // Instructions with this first byte, in order.
  std::vector<Instruction> With(uint8_t op) const {
    std::vector<Instruction> out;
    for (const auto& i : instructions)
      if (i[0] == op) out.push_back(i);
    return out;
  }

 private:
  uint32_t FlashAddress() const {
    return (static_cast<uint32_t>(extended_) << 17) | (static_cast<uint32_t>(cmd_[1]) << 9) |
           (static_cast<uint32_t>(cmd_[2]) << 1) | ((cmd_[0] & 0x08) ? 1u : 0u);
  }

  uint8_t ByteThree() {
    // cmd_[0..2] hold the first three bytes of the instruction in progress.
    if (cmd_[0] == 0xAC && at89sEnable) return 0x69;
    if ((cmd_[0] == 0x20 || cmd_[0] == 0x28)) {
      if (busy_ > 0) {
        --busy_;
        return 0xFF;
      }
      return flash[FlashAddress() % flash.size()];
    }
    if (cmd_[0] == 0xA0) return eeprom[((cmd_[1] << 8) | cmd_[2]) % eeprom.size()];
    return cmd_[2];
  }

  void Execute() {
    switch (cmd_[0]) {
      case 0x40:
      case 0x48: flash[FlashAddress() % flash.size()] = cmd_[3]; break;
      case 0x4C: busy_ = busyReadsAfterWrite; break;
      case 0x4D: extended_ = cmd_[2]; break;
      case 0xC0: eeprom[((cmd_[1] << 8) | cmd_[2]) % eeprom.size()] = cmd_[3]; break;
      default: break;
    }
  }

  Instruction cmd_{};
  int pos_ = 0;
  uint8_t extended_ = 0;
  int busy_ = 0;
};

}  // namespace quorvel::sim::test
