// 25-series serial Flash, as the W25X/W25Q, MX25L, GD25Q and SST25VF
// datasheets give it:
// - chip select (the RESET pin, active low) starts a command; the first byte
//   is the instruction; writes take effect when the chip is deselected;
// - 05 read status (repeated while selected): bit 0 busy, bit 1 write enable
//   latch, bits 2..5 block protection, bit 7 status protection;
// - 06 / 04 set / clear the write enable latch; 50 enables one status write
//   (SST); 01 writes the status (needs the latch or 50 just before);
// - 9F JEDEC id (the part's three signature bytes);
// - 03 read, 0B fast read (one dummy byte after the address), any length,
//   wrapping at the end of the memory;
// - 02 page program (needs the latch): data past the end of the page wrap to
//   its start, programming only clears bits; SST parts (SubClass 1) program
//   only the first byte (byte program);
// - C7 / 60 chip erase (needs the latch; refused while any block is protected);
// - 20 sector erase of the 4 KiB sector holding the address (needs the latch;
//   refused when the sector is protected);
// - while busy only 05 is answered; every other command is ignored.
// Block protection: BP value n (1..6) protects the top 1/64 << (n - 1) of the
// memory, 7 and above all of it.
#include <algorithm>

#include "sim/chip_models.h"
#include "sim/transfer_log.h"

namespace quorvel::sim {

SpiFlashChip::SpiFlashChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup)
    : ChipModelBase(head, info, setup) {
  page_.assign(memory_.FlashPageSize(), 0xFF);
  if (log_ && log_->Enabled()) {
    logOut_.reserve(64);
    logIn_.reserve(64);
  }
}

uint8_t SpiFlashChip::Status() const {
  uint8_t status = 0;
  memory_.ReadLock(status);
  status &= 0xBC;
  if (writeEnabled_) status |= 0x02;
  if (memory_.Busy()) status |= 0x01;
  return status;
}

void SpiFlashChip::SetReset(bool high) {
  if (!high && !selected_) {
    selected_ = true;
    count_ = 0;
    opcode_ = 0;
    ignored_ = false;
    logOut_.clear();
    logIn_.clear();
  } else if (high && selected_) {
    selected_ = false;
    Finish();
  }
}

uint8_t SpiFlashChip::OutputByte() {
  uint8_t out = 0xFF;
  if (selected_ && !Silent() && count_ > 0 && !ignored_) {
    switch (opcode_) {
      case 0x05: out = Status(); break;
      case 0x9F:
        if (count_ <= 3) out = memory_.Signature()[count_ - 1];
        break;
      case 0x03:
      case 0x0B: {
        const uint32_t first = opcode_ == 0x03 ? 4 : 5;
        if (count_ >= first && memory_.FlashSize()) {
          memory_.ReadFlash(readAddress_, out);
          readAddress_ = (readAddress_ + 1) % memory_.FlashSize();
        }
        break;
      }
      default: break;
    }
  }
  if (log_ && log_->Enabled() && selected_ && logIn_.size() < 64) logIn_.push_back(out);
  return out;
}

void SpiFlashChip::InputByte(uint8_t mosi) {
  if (!selected_ || Silent()) return;
  if (log_ && log_->Enabled() && logOut_.size() < 64) logOut_.push_back(mosi);
  const uint32_t index = count_++;
  if (index == 0) {
    opcode_ = mosi;
    ignored_ = mosi != 0x05 && memory_.Busy();
    if (opcode_ == 0x02) std::fill(page_.begin(), page_.end(), 0xFF);
    return;
  }
  if (ignored_) return;
  switch (opcode_) {
    case 0x02:
    case 0x03:
    case 0x0B:
    case 0x20:
      if (index <= 3) {
        address_ = (address_ << 8 | mosi) & 0xFFFFFF;
        if (index == 3) {
          if (memory_.FlashSize()) address_ %= memory_.FlashSize();
          readAddress_ = address_;
          pageOffset_ = page_.empty() ? 0 : address_ % static_cast<uint32_t>(page_.size());
        }
      } else if (opcode_ == 0x02 && !page_.empty()) {
        const uint32_t n = index - 4;
        if (memory_.Head().SubClass == 1 && n > 0) break;  // byte program: one byte only
        page_[(pageOffset_ + n) % page_.size()] = mosi;
      }
      break;
    case 0x01:
      if (index == 1) newStatus_ = mosi;
      break;
    default: break;
  }
}

void SpiFlashChip::Finish() {
  const bool ewsr = statusWriteEnabled_;
  statusWriteEnabled_ = false;
  if (log_ && log_->Enabled() && count_) log_->Bytes("spi", ignored_ ? "busy " : "cmd  ", logOut_, logIn_);
  if (count_ == 0 || ignored_ || Silent()) return;
  switch (opcode_) {
    case 0x06:
      if (count_ == 1) writeEnabled_ = true;
      break;
    case 0x04:
      if (count_ == 1) writeEnabled_ = false;
      break;
    case 0x50:
      if (count_ == 1) statusWriteEnabled_ = true;
      break;
    case 0x01:
      if (count_ >= 2 && (writeEnabled_ || ewsr)) {
        memory_.WriteLock(newStatus_);
        writeEnabled_ = false;
      }
      break;
    case 0x20:
      if (count_ == 4 && writeEnabled_) {
        memory_.EraseSector(address_ & ~0xFFFu, 0x1000);
        writeEnabled_ = false;
      }
      break;
    case 0xC7:
    case 0x60:
      if (count_ == 1 && writeEnabled_) {
        memory_.EraseChip();
        writeEnabled_ = false;
      }
      break;
    case 0x02:
      if (count_ >= 5 && writeEnabled_) {
        writeEnabled_ = false;
        if (memory_.Head().SubClass == 1) {
          memory_.ProgramFlash(address_, std::span<const uint8_t>(&page_[pageOffset_], 1));
        } else {
          const uint32_t start = address_ - pageOffset_;
          const size_t n = std::min<size_t>(page_.size(), memory_.FlashSize() - start);
          memory_.ProgramFlash(start, std::span<const uint8_t>(page_.data(), n));
        }
      }
      break;
    default: break;
  }
}

}  // namespace quorvel::sim
