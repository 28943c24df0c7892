// Time in the simulated hardware. Chip busy times are kept on Clock::NowNs().
// A simulated programmer spends time in two ways:
// - bus time of each transfer (a USB frame, a port access): it passes on a
//   virtual clock; on a real clock the host's own work already takes it;
// - waits of its firmware and the configured latency per transfer: on a
//   virtual clock (or a DeviceClock) time is moved on at once, on the real
//   clock the simulation sleeps (the benchmark path).
#pragma once

#include <cstdint>

#include "core/clock.h"

namespace quorvel::sim {

// Typical bus times.
constexpr uint64_t kUsbFrameNs = 1'000'000;      // one full-speed USB frame: a control transfer or a report
constexpr uint64_t kParallelAccessNs = 1'000;    // one ISA-bus port access
constexpr uint64_t kSerialLineAccessNs = 2'000;  // one modem-line ioctl

// A clock for simulated hardware that runs without a host clock to share (the
// stand-in USB library): real monotonic time plus every simulated wait, which
// passes at once instead of being slept.
class DeviceClock final : public Clock {
 public:
  DeviceClock();
  void DelayMs(float ms) override;
  int DelayUs(int32_t us) override;
  int32_t CalibrateDelayLoop() override { return 1; }
  uint64_t NowNs() const override;
  void Advance(uint64_t ns) { offsetNs_ += ns; }

 private:
  uint64_t startNs_ = 0;
  uint64_t offsetNs_ = 0;
};

class SimTiming {
 public:
  SimTiming(Clock& clock, uint32_t latencyUs);

  Clock& Time() const { return clock_; }
  // One transfer: `busNs` of bus time plus the configured latency.
  void Transfer(uint64_t busNs = 0);
  // The simulated firmware waits `ns`.
  void Wait(uint64_t ns);
  // True when time only moves when the simulation moves it (virtual clock).
  bool Virtual() const;

 private:
  void Advance(uint64_t ns);

  Clock& clock_;
  VirtualClock* virtual_ = nullptr;
  DeviceClock* device_ = nullptr;
  uint64_t latencyNs_;
};

// Moves a virtual or device clock on by `ns` (no wait); sleeps on any other clock.
void AdvanceOrSleep(Clock& clock, uint64_t ns);
// Moves a virtual or device clock on by `ns`; does nothing on any other clock.
void AdvanceIfSimulated(Clock& clock, uint64_t ns);

}  // namespace quorvel::sim
