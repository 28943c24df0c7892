// The seam to a PC parallel port's three registers (data at base, status at
// base + 1, control at base + 2). The real backend uses ppdev; the simulation
// wires the pins through a cable model to a simulated chip.
#pragma once

#include <cstdint>

namespace quorvel {

class ParallelPort {
 public:
  virtual ~ParallelPort() = default;
  // Gains access to the port at `base`; false when there is no such port or no access.
  virtual bool Acquire(uint16_t base) = 0;
  virtual void Release() = 0;
  virtual uint8_t In(uint16_t address) = 0;
  virtual void Out(uint16_t address, uint8_t value) = 0;
  // True when an access failed since the last call (a write that did not
  // reach the register, a read that gave nothing); the call clears it.
  virtual bool TakeFailure() { return false; }
};

}  // namespace quorvel
