// What a simulated chip offers the simulated programmers and cables: the
// reset / chip-select pin and the serial interface, one byte at a time. The
// byte a chip shifts out never depends on the byte coming in at the same time
// (as on silicon), so a cable model can shift it out bit by bit: it asks for
// OutputByte() before the first clock edge and hands the received byte to
// InputByte() after the last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {
class Clock;
struct TChipInfoHead;
struct TChipInfo;
}  // namespace quorvel

namespace quorvel::sim {

class SpiChip {
 public:
  virtual ~SpiChip() = default;
  // Electrical level of the RESET pin (AVR: active low; AT89S: active high;
  // serial Flash: chip select, active low).
  virtual void SetReset(bool high) = 0;
  // Level of the SCK pin, told by bit-level cable models (byte-level
  // programmers leave SCK low between bytes, which is the default). AVR parts
  // only enter serial programming when RESET is asserted while SCK is low.
  virtual void SetSck(bool /*high*/) {}
  // The byte the chip shifts out during the next byte exchange.
  virtual uint8_t OutputByte() = 0;
  // Completes the exchange with the byte clocked in.
  virtual void InputByte(uint8_t mosi) = 0;

  uint8_t Transfer(uint8_t mosi) {
    const uint8_t out = OutputByte();
    InputByte(mosi);
    return out;
  }
};

}  // namespace quorvel::sim
