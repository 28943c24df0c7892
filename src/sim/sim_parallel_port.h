// A simulated PC parallel port with a bit-bang programming cable and a chip.
// Registers: data at base (read back as written), status at base + 1 (bits
// 3..7 are the input pins 15, 13, 12, 10, 11; the port hardware inverts bit 7;
// bits 0..2 read 1), control at base + 2 (read back as written; the hardware
// inverts bits 0, 1 and 3 on their way to pins 1, 14 and 17). Only the port at
// the configured base exists: elsewhere reads float to 0xFF and writes vanish,
// so a port check fails there. Register access before Acquire aborts: real
// hardware faults on it.
#pragma once

#include <cstdint>

#include "core/hw/parallel_port.h"
#include "sim/spi_wire.h"

namespace quorvel {
class Clock;
}

namespace quorvel::sim {

class SpiChip;
class FaultPlan;

// The cable's wiring, with the indexes of the adapter's pin lists: outputs 0..7
// data bits 0..7 (pins 2..9), 8..11 control bits 0..3 (pins 1, 14, 16, 17);
// MISO on status bit 3..7 (pins 15, 13, 12, 10, 11).
struct ParallelCable {
  uint8_t reset = 7;  // data bit 7 (pin 9)
  uint8_t sck = 4;    // data bit 4 (pin 6)
  uint8_t mosi = 5;   // data bit 5 (pin 7)
  uint8_t miso = 6;   // status bit 6 (pin 10)
  // Lines the cable inverts between the port and the chip.
  bool resetInverted = false;
  bool sckInverted = false;
  bool mosiInverted = false;
  bool misoInverted = false;
  // Data bits that must be low (a buffer's enables) and high (the target's
  // supply) for the cable to reach the chip; otherwise the chip's RESET is
  // pulled up, SCK and MOSI pulled down, and MISO floats high.
  uint8_t enableLow = 0;
  uint8_t enableHigh = 0;
};

class SimParallelPort final : public ParallelPort {
 public:
  // `chip` (may be null: nothing attached) and `clock` (may be null: no time
  // passes) must outlive the port. Each register access takes `accessNs` of
  // bus time on a virtual clock.
  SimParallelPort(SpiChip* chip, const ParallelCable& cable, uint16_t base = 0x378, Clock* clock = nullptr,
                  uint64_t accessNs = 1000);

  bool Acquire(uint16_t base) override;
  void Release() override;
  uint8_t In(uint16_t address) override;
  void Out(uint16_t address, uint8_t value) override;
  bool TakeFailure() override;

  // Each register access counts as one transfer of the plan (may be null);
  // one that must fail changes nothing (a read gives 0xFF) and is reported.
  void SetFaults(FaultPlan* faults) { faults_ = faults; }

  uint8_t DataRegister() const { return data_; }
  uint8_t ControlRegister() const { return control_; }
  // The registers as the machine left them before the program opens the port.
  void PresetRegisters(uint8_t data, uint8_t control) {
    data_ = data;
    control_ = control;
    Drive();
  }
  // True when the cable reaches the chip (enables and supply as the wiring needs them).
  bool CableEnabled() const;
  // Times the chip's RESET went low while its SCK was high, with the port
  // acquired (the AVR rule: SCK low before RESET is taken low).
  uint64_t ResetFallsWithSckHigh() const { return resetFallsWithSckHigh_; }
  // Level at a connector pin of the output list index (after the hardware inversions).
  bool OutputPinLevel(uint8_t index) const;
  const SpiWire& Wire() const { return wire_; }
  uint64_t Accesses() const { return accesses_; }
  // The shortest SCK high and low phases seen on the clock while RESET was
  // at `resetLevel` (the chip's programming state), in nanoseconds;
  // UINT64_MAX before the first.
  void WatchSck(bool resetLevel) {
    watchReset_ = resetLevel;
    watching_ = true;
  }
  uint64_t ShortestSckHighNs() const { return shortestHigh_; }
  uint64_t ShortestSckLowNs() const { return shortestLow_; }

 private:
  void Drive();
  // False when the access must fail.
  bool Tick();

  const ParallelCable cable_;
  const uint16_t base_;
  Clock* clock_;
  uint64_t accessNs_;
  FaultPlan* faults_ = nullptr;
  bool failed_ = false;
  bool watching_ = false;
  bool watchReset_ = false;
  bool sck_ = false;
  uint64_t sckEdgeNs_ = 0;
  uint64_t shortestHigh_ = UINT64_MAX;
  uint64_t shortestLow_ = UINT64_MAX;
  bool chipReset_ = true;
  uint64_t resetFallsWithSckHigh_ = 0;
  SpiWire wire_;
  bool acquired_ = false;
  uint8_t data_ = 0;
  uint8_t control_ = 0;
  uint64_t accesses_ = 0;
};

}  // namespace quorvel::sim
