// The seam to a serial port's modem-control lines: RTS, DTR and the break state
// out; CTS, DSR, RI and CD in. No data is ever sent or received. The real
// backend uses termios ioctls; the simulation wires the lines to a chip model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

class SerialLines {
 public:
  // Bits of the modem status.
  static constexpr uint32_t kCts = 0x10;
  static constexpr uint32_t kDsr = 0x20;
  static constexpr uint32_t kRi = 0x40;
  static constexpr uint32_t kCd = 0x80;

  virtual ~SerialLines() = default;
  virtual std::vector<std::string> ListPorts() = 0;
  // Opens exclusively; false when the port is missing or held by another program.
  virtual bool Open(const std::string& name) = 0;
  // Closes without dropping RTS and DTR (a target the cable released stays
  // released); the port's own shutdown ends a break.
  virtual void Close() = 0;
  // False when the line could not be changed.
  virtual bool SetRts(bool on) = 0;
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetBreak(bool on) = 0;
  // False when the status cannot be read.
  virtual bool GetModemStatus(uint32_t& status) = 0;
};

}  // namespace quorvel
