// A serial port's modem-control lines through the Linux tty ioctls: the port
// is opened exclusively (TIOCEXCL), RTS and DTR are raised and dropped with
// TIOCMBIS / TIOCMBIC, TXD is held in the break state with TIOCSBRK /
// TIOCCBRK, and CTS, DSR, RI and CD are read with TIOCMGET. The port's
// communication settings are never touched. USB serial adapters (ttyUSB,
// ttyACM) work the same way; each line change is one USB request there, so
// they are slow but keep the order of the changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hw/serial_lines.h"
#include "programmers/bitbang/port_system.h"

namespace quorvel::bitbang {

class TermiosSerialLines final : public SerialLines {
 public:
  explicit TermiosSerialLines(PortSystem& system = SystemPorts());
  ~TermiosSerialLines() override;
  TermiosSerialLines(const TermiosSerialLines&) = delete;
  TermiosSerialLines& operator=(const TermiosSerialLines&) = delete;

  // /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* that exist and open, in that
  // order and by number within each.
  std::vector<std::string> ListPorts() override;
  bool Open(const std::string& name) override;
  void Close() override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  bool SetBreak(bool on) override;
  bool GetModemStatus(uint32_t& status) override;

  // Why the last Open failed, naming the device; empty after a success.
  const std::string& Problem() const { return problem_; }

 private:
  // A descriptor of the port opened exclusively, or -errno.
  int OpenExclusive(const std::string& name);
  bool SetModemBit(int bit, bool on);

  PortSystem& system_;
  int fd_ = -1;
  std::string problem_;
};

}  // namespace quorvel::bitbang
