// AVR serial programming, as the ATmega / ATtiny / AT90S datasheets' "Serial
// Programming Instruction Set" tables give it:
// - serial programming starts when RESET is taken low while SCK is low; the
//   chip then shifts out, during each byte, the byte it received before (so
//   reply bytes 1..3 echo instruction bytes 0..2), except where an
//   instruction outputs data (byte 3 of the reads);
// - programming enable AC 53 xx xx: 0x53 comes back during the third byte
//   when the programmer is in step with the chip's byte frame; until it has
//   been seen the chip executes nothing (it looks for AC 53 at every byte
//   boundary, so extra SCK pulses let a programmer find the frame);
// - 20/28 read Flash low/high byte (word address in bytes 1, 2; 4D 00 ext 00
//   sets address bits 16..23 on parts above 128 KiB; a reset clears it unless
//   the test keeps it), 40/48 load the page
//   buffer (or, on parts without pages, program the byte), 4C writes the page,
//   A0/C0 read/write EEPROM, C1/C2 load/write an EEPROM page, 30 signature,
//   38 calibration, AC 80 chip erase, F0 busy poll (bit 0 of byte 3), fuse and
//   lock reads and writes as the part's description gives them; fuse bits
//   outside the description's programming mask (SPIEN) cannot be changed;
// - with RSTDISBL programmed or SPIEN unprogrammed (taking effect at the next
//   reset) RESET low enters nothing: only high-voltage programming reaches the
//   chip then.
#include <algorithm>

#include "sim/chip_models.h"
#include "sim/timing.h"
#include "sim/transfer_log.h"

namespace quorvel::sim {

AvrChip::AvrChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup)
    : InstructionChipBase(head, info, setup) {
  hasExtended_ = memory_.FlashSize() > 0x20000;
  page_.assign(memory_.FlashPageSize(), 0xFF);
  eepromPage_.assign(info.EepromPageSize, 0xFF);
  eepromLoaded_.assign(info.EepromPageSize, 0);
}

void AvrChip::ResetBuffers() {
  std::fill(page_.begin(), page_.end(), 0xFF);
  std::fill(eepromPage_.begin(), eepromPage_.end(), 0xFF);
  std::fill(eepromLoaded_.begin(), eepromLoaded_.end(), 0);
}

void AvrChip::SetReset(bool high) {
  if (high == resetHigh_) return;
  resetHigh_ = high;
  enabled_ = false;
  pos_ = 0;
  previous_ = 0;
  shift_ = 0xFF;
  if (!keepExtended_) extended_ = 0;
  ResetBuffers();
  // RESET low with SCK low enters serial programming; with SCK high it does
  // not, nor when the fuses in force have shut serial programming out.
  if (!high) Entered();
  armed_ = !high && !sckHigh_ && memory_.SerialProgrammingAllowed();
}

void InstructionChipBase::StallIfBusy() {
  if (stallNs_ && memory_.Busy()) {
    AdvanceIfSimulated(memory_.Time(), stallNs_);
    stallNs_ = 0;
  }
}

// Both families: after the enable the reply collects what went out, before it
// the last two outputs are kept for the log of the enable instruction.
uint8_t InstructionChipBase::OutputByte() {
  if (!armed_ || Silent()) return 0xFF;
  if (enabled_) {
    reply_[pos_ & 3] = shift_;
  } else {  // the last two outputs, for the log of the enable instruction
    reply_[0] = reply_[1];
    reply_[1] = shift_;
  }
  return shift_;
}

uint32_t AvrChip::FlashWordAddress() const {
  return (uint32_t{extended_} << 16) | (uint32_t{frame_[1]} << 8) | frame_[2];
}

uint32_t AvrChip::EepromAddress() const { return (uint32_t{frame_[1]} << 8) | frame_[2]; }

// An instruction of the part's description: the two opcode bytes must agree,
// except the byte that carries the value. Where that is byte 1 (the classic
// parts), the kind of instruction sits in its top three bits.
bool AvrChip::Matches(const std::array<uint8_t, 4>& templ, unsigned valuePos) const {
  if (templ[0] == 0 || frame_[0] != templ[0]) return false;
  if (valuePos == 1) return (frame_[1] & 0xE0) == (templ[1] & 0xE0);
  return frame_[1] == templ[1];
}

bool AvrChip::ReadOut(unsigned position, uint8_t& value) {
  const TChipInfo& info = memory_.Info();
  if (position == 3) {
    switch (frame_[0]) {
      case 0x20:
      case 0x28: {
        const uint32_t word = FlashWordAddress();
        const uint32_t address = word * 2 + (frame_[0] == 0x28 ? 1 : 0);
        if (memory_.FlashSize() == 0) return false;
        memory_.ReadFlash(address % memory_.FlashSize(), value);
        StallIfBusy();
        return true;
      }
      case 0x30: value = memory_.SignatureByte(frame_[2]); return true;
      case 0x38: value = memory_.Calibration(frame_[2]); return true;
      case 0xA0: {
        if (memory_.EepromSize() == 0) return false;
        memory_.ReadEeprom(EepromAddress() % memory_.EepromSize(), value);
        return true;
      }
      case 0xF0: value = memory_.Busy() ? 0x01 : 0x00; return true;
      default: break;
    }
  }
  for (unsigned i = 0; i < info.FuseCount && i < 3; ++i) {
    if (info.FuseRPos == position && Matches(info.FuseRCMD[i], position)) {
      memory_.ReadFuse(i, value);
      return true;
    }
  }
  if (info.LockRPos == position && Matches(info.LockRCMD, position)) {
    memory_.ReadLock(value);
    return true;
  }
  return false;
}

void AvrChip::Execute() {
  const TChipInfo& info = memory_.Info();
  const uint8_t op = frame_[0];
  if (op == 0xAC && frame_[1] == 0x53) return;  // programming enable: nothing more to do
  if (op == 0xAC && (frame_[1] & 0xE0) == 0x80) {
    memory_.EraseChip();
    return;
  }
  for (unsigned i = 0; i < info.FuseCount && i < 3; ++i) {
    if (info.FuseWPos < 4 && Matches(info.FuseWCMD[i], info.FuseWPos)) {
      // Bits outside the part's programming mask (SPIEN) are out of reach of
      // serial programming: they keep their value.
      const uint8_t mask = info.FuseProgMask[i];
      const auto keep = static_cast<uint8_t>(memory_.FuseCells()[i] & ~mask);
      memory_.WriteFuse(i, static_cast<uint8_t>((frame_[info.FuseWPos] & mask) | keep));
      return;
    }
  }
  if (info.LockWPos < 4 && Matches(info.LockWCMD, info.LockWPos)) {
    memory_.WriteLock(frame_[info.LockWPos]);
    return;
  }
  const uint32_t pageSize = memory_.FlashPageSize();
  switch (op) {
    case 0x40:
    case 0x48: {
      const uint32_t byteInWord = op == 0x48 ? 1 : 0;
      if (pageSize) {
        if (memory_.Busy()) return;  // the chip takes no instruction but polls while it programs
        const uint32_t offset = ((uint32_t{frame_[1]} << 8 | frame_[2]) * 2 + byteInWord) % pageSize;
        page_[offset] = frame_[3];
      } else if (memory_.FlashSize()) {
        const uint32_t address = (FlashWordAddress() * 2 + byteInWord) % memory_.FlashSize();
        memory_.ProgramFlash(address, std::span<const uint8_t>(&frame_[3], 1));
      }
      return;
    }
    case 0x4C: {
      if (!pageSize || !memory_.FlashSize()) return;
      const uint32_t address = (FlashWordAddress() * 2) % memory_.FlashSize();
      const uint32_t start = address - address % pageSize;
      if (memory_.ProgramFlash(start, page_) != MemStatus::kBusy) std::fill(page_.begin(), page_.end(), 0xFF);
      return;
    }
    case 0x4D:
      if (hasExtended_) extended_ = frame_[2];
      return;
    case 0xC0:
      if (memory_.EepromSize())
        memory_.WriteEeprom(EepromAddress() % memory_.EepromSize(), std::span<const uint8_t>(&frame_[3], 1));
      return;
    case 0xC1: {
      if (eepromPage_.empty() || memory_.Busy()) return;
      const uint32_t offset = EepromAddress() % eepromPage_.size();
      eepromPage_[offset] = frame_[3];
      eepromLoaded_[offset] = 1;
      return;
    }
    case 0xC2: {
      if (eepromPage_.empty() || !memory_.EepromSize()) return;
      const uint32_t address = EepromAddress() % memory_.EepromSize();
      const uint32_t start = address - address % eepromPage_.size();
      const size_t n = std::min<size_t>(eepromPage_.size(), memory_.EepromSize() - start);
      if (memory_.WriteEeprom(start, std::span<const uint8_t>(eepromPage_.data(), n),
                              std::span<const uint8_t>(eepromLoaded_.data(), n)) != MemStatus::kBusy) {
        std::fill(eepromPage_.begin(), eepromPage_.end(), 0xFF);
        std::fill(eepromLoaded_.begin(), eepromLoaded_.end(), 0);
      }
      return;
    }
    default: return;  // unknown instructions do nothing
  }
}

void AvrChip::InputByte(uint8_t mosi) {
  if (!armed_ || Silent()) return;
  if (!enabled_) {
    // Until programming is enabled only the enable recognizer answers: it
    // echoes the part of AC 53 it has matched, and MISO is low otherwise. A
    // programmer out of step with the chip's byte frame therefore never sees
    // the 0x53 echo.
    shift_ = mosi == 0xAC || (previous_ == 0xAC && mosi == 0x53) ? mosi : 0x00;
    if (previous_ == 0xAC && mosi == 0x53) {
      if (TakenOut()) return;
      enabled_ = true;
      frame_[0] = 0xAC;
      frame_[1] = 0x53;
      pos_ = 2;
    } else {
      previous_ = mosi;
    }
    return;
  }
  shift_ = mosi;  // what came in goes out during the next byte
  frame_[pos_] = mosi;
  if (pos_ == 1 || pos_ == 2) {
    uint8_t value = 0xFF;
    if (ReadOut(pos_ + 1, value)) shift_ = value;
  }
  if (pos_ < 3) {
    ++pos_;
    return;
  }
  pos_ = 0;
  Execute();
  if (log_ && log_->Enabled()) log_->Bytes("avr", "instr", std::span<const uint8_t>(frame_, 4), reply_);
}

}  // namespace quorvel::sim
