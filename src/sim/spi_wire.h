// The cable between a bit-banged port and a chip: RESET, SCK and MOSI levels
// in, MISO level out, shifted bit by bit on top of the chip's byte interface.
// The chip samples MOSI on the rising SCK edge and presents the next MISO bit
// after the falling edge (serial-programming mode 0), most significant bit
// first. A change of the RESET pin restarts the bit count. A cable may invert
// the RESET line (the serial-port cables drive it through a transistor).
#pragma once

#include <cstdint>

namespace quorvel::sim {

class SpiChip;

class SpiWire {
 public:
  // `chip` may be null (nothing connected: MISO floats high). SCK and MOSI
  // start low; the first RESET level set always reaches the chip.
  SpiWire(SpiChip* chip, bool resetInverted);

  void SetReset(bool level);  // level on the cable side; the chip sees it inverted when the cable inverts
  void SetSck(bool level);
  void SetMosi(bool level) { mosi_ = level; }
  bool Miso();

  bool ResetLevel() const { return reset_; }
  bool SckLevel() const { return sck_; }
  bool MosiLevel() const { return mosi_; }
  // Bytes completed since creation (tests).
  uint64_t BytesShifted() const { return bytes_; }

 private:
  void Latch();

  SpiChip* chip_;
  bool resetInverted_;
  bool reset_ = true;
  bool resetSent_ = false;  // the first level set always reaches the chip
  bool sck_ = false;
  bool mosi_ = false;
  bool latched_ = false;
  bool byteDone_ = false;
  uint8_t out_ = 0xFF;
  uint8_t in_ = 0;
  int received_ = 0;   // bits sampled in this byte
  int presented_ = 0;  // falling edges in this byte: index of the MISO bit shown
  uint64_t bytes_ = 0;
};

}  // namespace quorvel::sim
