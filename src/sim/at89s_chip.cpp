// AT89S serial programming, as the AT89S51 / AT89S52 / AT89S8253 datasheets
// give it:
// - RST held high enables the serial interface (the reset is active high);
// - programming enable AC 53 xx xx: the AT89S51/52 (SubClass 0) answer 0x69
//   during the fourth byte; the AT89S8253 (SubClass 1) echoes like an AVR
//   part (0x53 during the third byte). The 51/52 drive MISO (P1.6) only for
//   data; otherwise the pin's pull-up reads high;
// - 20 / 40 read / write a code byte at the address in bytes 1 (high) and 2
//   (low); a write takes a self-timed cycle during which reading the byte
//   gives its bit 7 inverted (data polling);
// - 28 reads the signature: bytes 1 = 0, 1, 2 on the 51/52 (addresses 000H,
//   100H, 200H), byte 2 = 30H..32H on the 8253; not readable in lock modes 3
//   and 4;
// - AC 80 chip erase; AC E1..E3 program lock bit LB1..LB3 (51/52: 1110 00B1B2;
//   8253: 1110 0 LB3 LB2 LB1); 24 reads the lock bits (51/52: bits 4..2,
//   8253: bits 2..0, 1 = programmed);
// - the 8253's data EEPROM: A0 / C0 like the code byte instructions;
// - user fuses as the part's description gives them.
#include "sim/chip_models.h"
#include "sim/transfer_log.h"

namespace quorvel::sim {

At89sChip::At89sChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup)
    : InstructionChipBase(head, info, setup), echo_(head.SubClass == 1) {}

void At89sChip::SetReset(bool high) {
  if (high == resetHigh_) return;
  resetHigh_ = high;
  if (high) Entered();
  armed_ = high;
  enabled_ = false;
  pos_ = 0;
  previous_ = 0;
  shift_ = 0xFF;
}

uint32_t At89sChip::CodeAddress() const {
  const uint32_t size = memory_.FlashSize();
  const uint32_t address = (uint32_t{frame_[1]} << 8) | frame_[2];
  return size ? address % size : 0;
}

bool At89sChip::Matches(const std::array<uint8_t, 4>& templ, unsigned valuePos) const {
  if (templ[0] == 0 || frame_[0] != templ[0]) return false;
  if (valuePos == 1) return (frame_[1] & 0xE0) == (templ[1] & 0xE0);
  return frame_[1] == templ[1];
}

bool At89sChip::ReadOut(unsigned position, uint8_t& value) {
  if (position != 3) return false;
  const bool sub1 = memory_.Head().SubClass == 1;
  switch (frame_[0]) {
    case 0xAC:
      if (frame_[1] == 0x53 && !sub1) {
        value = 0x69;
        return true;
      }
      return false;
    case 0x20:
      if (!memory_.FlashSize()) return false;
      memory_.ReadFlash(CodeAddress(), value);
      StallIfBusy();
      return true;
    case 0x28: {
      const unsigned k = sub1 ? static_cast<unsigned>(frame_[2]) - 0x30u : frame_[1];
      value = memory_.SignatureByte(k);
      return true;
    }
    case 0x24: {
      uint8_t lock = 0xFF;
      memory_.ReadLock(lock);
      const uint8_t programmed = static_cast<uint8_t>(~lock & 0x07);
      value = sub1 ? programmed : static_cast<uint8_t>(programmed << 2);
      return true;
    }
    case 0xA0:
      if (!memory_.EepromSize()) return false;
      memory_.ReadEeprom(((uint32_t{frame_[1]} << 8) | frame_[2]) % memory_.EepromSize(), value);
      return true;
    default: break;
  }
  const TChipInfo& info = memory_.Info();
  for (unsigned i = 0; i < info.FuseCount && i < 3; ++i) {
    if (info.FuseRPos == position && Matches(info.FuseRCMD[i], position)) {
      memory_.ReadFuse(i, value);
      return true;
    }
  }
  return false;
}

void At89sChip::Execute() {
  const bool sub1 = memory_.Head().SubClass == 1;
  const uint8_t op = frame_[0];
  if (op == 0xAC) {
    const uint8_t b1 = frame_[1];
    if (b1 == 0x53) return;
    if ((b1 & 0xE0) == 0x80) {
      memory_.EraseChip();
      return;
    }
    if (!sub1 && (b1 & 0xFC) == 0xE0) {
      static constexpr uint8_t kLockBit[4] = {0x00, 0x01, 0x02, 0x04};  // E1 LB1, E2 LB2, E3 LB3
      if (kLockBit[b1 & 3]) memory_.WriteLock(static_cast<uint8_t>(~kLockBit[b1 & 3]));
      return;
    }
    if (sub1 && (b1 & 0xF8) == 0xE0) {
      if (b1 & 7) memory_.WriteLock(static_cast<uint8_t>(~(b1 & 7)));
      return;
    }
  }
  const TChipInfo& info = memory_.Info();
  for (unsigned i = 0; i < info.FuseCount && i < 3; ++i) {
    if (info.FuseWPos < 4 && Matches(info.FuseWCMD[i], info.FuseWPos)) {
      memory_.WriteFuse(i, frame_[info.FuseWPos]);
      return;
    }
  }
  switch (op) {
    case 0x40:
      if (memory_.FlashSize()) memory_.ProgramFlash(CodeAddress(), std::span<const uint8_t>(&frame_[3], 1));
      return;
    case 0xC0:
      if (memory_.EepromSize())
        memory_.WriteEeprom(((uint32_t{frame_[1]} << 8) | frame_[2]) % memory_.EepromSize(),
                            std::span<const uint8_t>(&frame_[3], 1));
      return;
    default: return;
  }
}

void At89sChip::InputByte(uint8_t mosi) {
  if (!armed_ || Silent()) return;
  shift_ = echo_ ? mosi : 0xFF;
  if (!enabled_) {
    if (previous_ == 0xAC && mosi == 0x53) {
      if (TakenOut()) return;
      enabled_ = true;
      frame_[0] = 0xAC;
      frame_[1] = 0x53;
      pos_ = 2;
      if (!echo_) shift_ = 0xFF;
    } else {
      previous_ = mosi;
    }
    return;
  }
  frame_[pos_] = mosi;
  if (pos_ == 2) {
    uint8_t value = 0xFF;
    if (ReadOut(3, value)) shift_ = value;
  }
  if (pos_ < 3) {
    ++pos_;
    return;
  }
  pos_ = 0;
  Execute();
  if (log_ && log_->Enabled()) log_->Bytes("at89s", "instr", std::span<const uint8_t>(frame_, 4), reply_);
}

}  // namespace quorvel::sim
