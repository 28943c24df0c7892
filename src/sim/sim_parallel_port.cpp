#include "sim/sim_parallel_port.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "sim/faults.h"
#include "sim/timing.h"

namespace quorvel::sim {

namespace {

constexpr uint8_t kControlInverted = 0x0B;  // bits 0, 1 and 3 are inverted on their way to the connector

[[noreturn]] void Refuse(const char* what, uint16_t address) {
  std::fprintf(stderr, "simulated parallel port: %s 0x%X without access to the port (Acquire first)\n", what, address);
  std::abort();
}

}  // namespace

SimParallelPort::SimParallelPort(SpiChip* chip, const ParallelCable& cable, uint16_t base, Clock* clock,
                                 uint64_t accessNs)
    : cable_(cable), base_(base), clock_(clock), accessNs_(accessNs), wire_(chip, cable.resetInverted) {
  Drive();
}

bool SimParallelPort::Acquire(uint16_t) {
  acquired_ = true;  // access to the I/O space is granted; only the configured base holds a port
  return true;
}

void SimParallelPort::Release() { acquired_ = false; }

bool SimParallelPort::OutputPinLevel(uint8_t index) const {
  if (index < 8) return (data_ >> index) & 1;
  if (index < 12) {
    const unsigned bit = index - 8u;
    const bool reg = (control_ >> bit) & 1;
    return ((kControlInverted >> bit) & 1) ? !reg : reg;
  }
  return false;
}

bool SimParallelPort::CableEnabled() const {
  return (data_ & cable_.enableLow) == 0 && (data_ & cable_.enableHigh) == cable_.enableHigh;
}

void SimParallelPort::Drive() {
  const bool enabled = CableEnabled();
  // The chip's side of RESET (the wire inverts it for a cable that does).
  const bool resetLine = enabled ? OutputPinLevel(cable_.reset) : !cable_.resetInverted;
  const bool sck = enabled && OutputPinLevel(cable_.sck) != cable_.sckInverted;
  const bool chipReset = resetLine != cable_.resetInverted;
  if (acquired_ && chipReset_ && !chipReset && sck) ++resetFallsWithSckHigh_;
  chipReset_ = chipReset;
  wire_.SetMosi(enabled && OutputPinLevel(cable_.mosi) != cable_.mosiInverted);
  wire_.SetReset(resetLine);
  wire_.SetSck(sck);
  if (sck == sck_ || !clock_) return;
  // A phase ends: measured when RESET stayed at the watched level through it.
  const uint64_t now = clock_->NowNs();
  if (watching_ && wire_.ResetLevel() == watchReset_ && sckEdgeNs_) {
    uint64_t& shortest = sck_ ? shortestHigh_ : shortestLow_;
    if (now - sckEdgeNs_ < shortest) shortest = now - sckEdgeNs_;
  }
  sck_ = sck;
  sckEdgeNs_ = watching_ && wire_.ResetLevel() == watchReset_ ? now : 0;
}

bool SimParallelPort::Tick() {
  ++accesses_;
  if (clock_) AdvanceIfSimulated(*clock_, accessNs_);
  if (faults_ && faults_->NextTransferFails()) {
    failed_ = true;
    return false;
  }
  return true;
}

bool SimParallelPort::TakeFailure() {
  const bool failed = failed_;
  failed_ = false;
  return failed;
}

uint8_t SimParallelPort::In(uint16_t address) {
  if (!acquired_) Refuse("read of", address);
  if (!Tick()) return 0xFF;
  if (address == base_) return data_;
  if (address == base_ + 2) return control_;
  if (address != base_ + 1) return 0xFF;  // nothing there: the bus floats high
  // Status: inputs float high except MISO; bits 0..2 read 1; bit 7 is inverted.
  uint8_t pins = 0xFF;
  if (CableEnabled() && cable_.miso >= 3 && cable_.miso <= 7 && wire_.Miso() == cable_.misoInverted)
    pins = static_cast<uint8_t>(pins & ~(1u << cable_.miso));
  return static_cast<uint8_t>(pins ^ 0x80);
}

void SimParallelPort::Out(uint16_t address, uint8_t value) {
  if (!acquired_) Refuse("write to", address);
  if (!Tick()) return;
  if (address == base_) {
    data_ = value;
  } else if (address == base_ + 2) {
    control_ = value;
  } else {
    return;  // the status register and absent ports take nothing
  }
  Drive();
}

}  // namespace quorvel::sim
