// A small AVR-like chip for the HID programmer tests. It records every reset
// level and every byte clocked in (with the reset level at the time), and, for
// 4-byte instructions, behaves like an AVR in serial programming: reply bytes
// 1 and 2 echo instruction bytes 0 and 1, 40/48 load the page buffer, 4C
// writes the buffer to the page it names (cells AND the buffer), 4D sets the
// extended address, 20/28 and A0 read, C0 writes EEPROM. With `at89s` set, 40
// writes and 20 reads a byte at the address in bytes 1 and 2. Bytes clocked in
// while RESET is high go to `selectedIn` (a serial Flash's view) and are
// answered from `selectedOut`.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "sim/spi_chip.h"

namespace quorvel::sim::test {

class HidFakeChip : public SpiChip {
 public:
  using Instruction = std::array<uint8_t, 4>;

  std::vector<uint8_t> flash = std::vector<uint8_t>(256 * 1024, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(1024, 0xFF);
  std::vector<Instruction> instructions;
  std::vector<bool> resetLevels;
  bool at89s = false;
  bool bytewise = false;  // an AVR without pages: 40/48 program the byte at once
  bool resetHigh = true;
  std::vector<uint8_t> selectedIn;  // bytes clocked in with RESET low (chip selected)
  std::deque<uint8_t> selectedOut;  // answers for those bytes
  bool flashMode = false;           // serial-Flash view instead of AVR instructions

  void SetReset(bool high) override {
    resetLevels.push_back(high);
    resetHigh = high;
    pos_ = 0;
  }

  uint8_t OutputByte() override {
    if (flashMode) {
      if (resetHigh || selectedOut.empty()) return 0xFF;
      const uint8_t b = selectedOut.front();
      selectedOut.pop_front();
      return b;
    }
    switch (pos_) {
      case 0: return 0x00;
      case 1: return cmd_[0];
      case 2: return cmd_[1];
      default: return ByteThree();
    }
  }

  void InputByte(uint8_t mosi) override {
    if (flashMode) {
      if (!resetHigh) selectedIn.push_back(mosi);
      return;
    }
    cmd_[pos_++] = mosi;
    if (pos_ < 4) return;
    pos_ = 0;
    instructions.push_back(cmd_);
    Execute();
  }

  std::vector<Instruction> With(uint8_t op) const {
    std::vector<Instruction> out;
    for (const auto& i : instructions)
      if (i[0] == op) out.push_back(i);
    return out;
  }

 private:
  uint32_t WordAddress() const { return (uint32_t{extended_} << 16) | (uint32_t{cmd_[1]} << 8) | cmd_[2]; }
  uint32_t ByteAddress() const { return (uint32_t{cmd_[1]} << 8) | cmd_[2]; }

  uint8_t ByteThree() const {
    if (at89s) {
      if (cmd_[0] == 0x20) return flash[ByteAddress() % flash.size()];
      if (cmd_[0] == 0xA0) return eeprom[ByteAddress() % eeprom.size()];
      return cmd_[2];
    }
    if (cmd_[0] == 0x20 || cmd_[0] == 0x28) {
      return flash[(WordAddress() * 2 + (cmd_[0] == 0x28 ? 1 : 0)) % flash.size()];
    }
    if (cmd_[0] == 0xA0) return eeprom[ByteAddress() % eeprom.size()];
    return cmd_[2];
  }

  void Execute() {
    if (at89s) {
      if (cmd_[0] == 0x40) flash[ByteAddress() % flash.size()] &= cmd_[3];
      if (cmd_[0] == 0xC0) eeprom[ByteAddress() % eeprom.size()] = cmd_[3];
      return;
    }
    switch (cmd_[0]) {
      case 0x40:
      case 0x48:
        if (bytewise) {
          flash[(WordAddress() * 2 + (cmd_[0] == 0x48 ? 1 : 0)) % flash.size()] &= cmd_[3];
          break;
        }
        // The page buffer is indexed by the low address bits (pages up to 512 bytes).
        buffer_.push_back({(cmd_[2] * 2u + (cmd_[0] == 0x48 ? 1u : 0u)) & 0x1FF, cmd_[3]});
        break;
      case 0x4C: {
        // Written to the page named: cells take the AND of old and loaded bytes.
        const uint32_t base = (WordAddress() * 2) & ~0x1FFu;
        for (const auto& [index, value] : buffer_) flash[(base + index) % flash.size()] &= value;
        buffer_.clear();
        break;
      }
      case 0x4D: extended_ = cmd_[2]; break;
      case 0xC0: eeprom[ByteAddress() % eeprom.size()] = cmd_[3]; break;
      default: break;
    }
  }

  Instruction cmd_{};
  int pos_ = 0;
  uint8_t extended_ = 0;
  std::vector<std::pair<uint32_t, uint8_t>> buffer_;
};

}  // namespace quorvel::sim::test
