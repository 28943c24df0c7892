// A simulated serial port whose modem-control lines drive a bit-bang
// programming cable and a chip: RTS, DTR and the break state of TXD out
// (asserted = high at the target), CTS, DSR, RI and CD in (a high MISO reads
// as the status bit set). The cable drives RESET through an inverting
// transistor by default. Line changes on a port that is not open fail.
// Closing leaves RTS and DTR as they were (the port layer opens without
// HUPCL) and ends a break, as the UART's shutdown does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hw/serial_lines.h"
#include "sim/spi_wire.h"

namespace quorvel {
class Clock;
}

namespace quorvel::sim {

class SpiChip;
class FaultPlan;

// The wiring with the adapter's list indexes: outputs 0 RTS, 1 DTR, 2 TXD
// (break); MISO on input 0 CTS, 1 DSR, 2 RI, 3 CD.
struct SerialCable {
  uint8_t reset = 2;  // TXD
  uint8_t sck = 0;    // RTS
  uint8_t mosi = 1;   // DTR
  uint8_t miso = 0;   // CTS
  // Lines the cable inverts between the port and the chip.
  bool resetInverted = true;
  bool sckInverted = false;
  bool mosiInverted = false;
  bool misoInverted = false;
};

class SimSerialLines final : public SerialLines {
 public:
  // `ports`: the names that exist (e.g. "/dev/ttyS0"); the cable and chip sit
  // on the first one. `chip` (may be null) and `clock` (may be null) must
  // outlive this object.
  SimSerialLines(SpiChip* chip, const SerialCable& cable, std::vector<std::string> ports = {"/dev/ttyS0"},
                 Clock* clock = nullptr, uint64_t accessNs = 2000);

  std::vector<std::string> ListPorts() override;
  bool Open(const std::string& name) override;
  void Close() override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  bool SetBreak(bool on) override;
  bool GetModemStatus(uint32_t& status) override;

  // Each line change and status read counts as one transfer of the plan
  // (may be null); one that must fail changes nothing and returns false.
  void SetFaults(FaultPlan* faults) { faults_ = faults; }
  // Marks a port as held by another program: not listed, not openable.
  void HoldByOtherProgram(const std::string& name, bool held = true);
  bool IsOpen() const { return !open_.empty(); }
  const SpiWire& Wire() const { return wire_; }

 private:
  bool SetLine(uint8_t line, bool on);
  bool Connected() const;
  void Drive();
  void Tick();

  const SerialCable cable_;
  std::vector<std::string> ports_;
  std::vector<std::string> held_;
  Clock* clock_;
  uint64_t accessNs_;
  FaultPlan* faults_ = nullptr;
  SpiWire wire_;
  std::string open_;
  bool lines_[3] = {false, false, false};  // of the first port, the one with the cable
};

}  // namespace quorvel::sim
