#include "sim/spi_wire.h"

#include "sim/spi_chip.h"

namespace quorvel::sim {

SpiWire::SpiWire(SpiChip* chip, bool resetInverted) : chip_(chip), resetInverted_(resetInverted) {
  reset_ = !resetInverted;  // the chip sees RESET high
  if (chip_) {
    chip_->SetSck(false);
  }
}

void SpiWire::SetReset(bool level) {
  if (level == reset_ && resetSent_) return;
  reset_ = level;
  resetSent_ = true;
  latched_ = false;
  byteDone_ = false;
  received_ = 0;
  presented_ = 0;
  in_ = 0;
  if (chip_) chip_->SetReset(level != resetInverted_);
}

void SpiWire::Latch() {
  if (latched_) return;
  out_ = chip_ ? chip_->OutputByte() : 0xFF;
  latched_ = true;
}

void SpiWire::SetSck(bool level) {
  if (level == sck_) return;
  sck_ = level;
  if (chip_) chip_->SetSck(level);
  if (level) {
    // Rising edge: the chip samples MOSI.
    Latch();
    in_ = static_cast<uint8_t>(in_ << 1 | (mosi_ ? 1 : 0));
    if (++received_ == 8) {
      if (chip_) chip_->InputByte(in_);
      ++bytes_;
      byteDone_ = true;
    }
  } else if (byteDone_) {
    // Falling edge after the eighth bit: the next byte begins.
    byteDone_ = false;
    latched_ = false;
    received_ = 0;
    presented_ = 0;
    in_ = 0;
  } else if (received_ > presented_) {
    ++presented_;  // the chip shifts the next bit out
  }
}

bool SpiWire::Miso() {
  if (!chip_) return true;
  Latch();
  return (out_ >> (7 - presented_)) & 1;
}

}  // namespace quorvel::sim
