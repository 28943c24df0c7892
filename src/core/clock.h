// Time for the operations and the bit-bang adapters. The real clock sleeps
// through all but the last millisecond of a wait and busy-waits the rest
// (sub-millisecond precision without burning a core); the virtual clock
// advances simulated time at once, so tests never sleep and simulated hardware
// sees exactly the time the host waited.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns after at least `ms` milliseconds.
  virtual void DelayMs(float ms) = 0;
  // The same wait, cut short once `stop` is set (checked at least every few
  // milliseconds). Clocks whose waits pass at once simply wait.
  virtual void DelayMsUnlessStopped(float ms, const std::atomic<bool>& stop) {
    if (!stop.load(std::memory_order_relaxed)) DelayMs(ms);
  }
  // True when the operation this clock times has been asked to stop: loops
  // that poll a device check it between polls.
  virtual bool Stopping() const { return false; }
  // Returns after at least `us` microseconds; always returns 0.
  virtual int DelayUs(int32_t us) = 0;
  // Measures the delay loop; returns loops per microsecond (a figure for the
  // diagnostics: the waits themselves are timed on the monotonic clock).
  virtual int32_t CalibrateDelayLoop() = 0;
  // Monotonic time in nanoseconds (simulated hardware keeps its busy times on it).
  virtual uint64_t NowNs() const = 0;
};

// Microsecond waits spin on the monotonic clock. The delay loop is measured
// once per process, by the first CalibrateDelayLoop, from whichever thread
// comes first: a new clock or context costs nothing, and a process that never
// asks never spends the 50-500 ms.
class RealClock final : public Clock {
 public:
  void DelayMs(float ms) override;
  void DelayMsUnlessStopped(float ms, const std::atomic<bool>& stop) override;
  int DelayUs(int32_t us) override;
  // The process's measurement (made now if this is the first use).
  int32_t CalibrateDelayLoop() override;
  uint64_t NowNs() const override;

  // The calibration arithmetic on its own: iterations of the first run that took
  // 50 ms or more, and that run's length in milliseconds (unsigned, 32-bit).
  static int32_t LoopsFromMeasurement(uint32_t iterations, uint32_t elapsedMs);
};

class VirtualClock final : public Clock {
 public:
  void DelayMs(float ms) override;
  int DelayUs(int32_t us) override;
  int32_t CalibrateDelayLoop() override { return 1; }
  uint64_t NowNs() const override { return nowNs_; }

  // Moves time on without a host wait (simulated transfer latency, for instance).
  void Advance(uint64_t ns) { nowNs_ += ns; }
  // Sum of all waits the host asked for, in nanoseconds.
  uint64_t WaitedNs() const { return waitedNs_; }

 private:
  uint64_t nowNs_ = 0;
  uint64_t waitedNs_ = 0;
};

}  // namespace quorvel
