// Time for the operations and the bit-bang adapters. The real clock busy-waits
// (sub-millisecond precision on the GUI thread, no yielding); the virtual clock
// advances simulated time at once, so tests never sleep and simulated hardware
// sees exactly the time the host waited.
#pragma once

#include <cstdint>

namespace quorvel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns after at least `ms` milliseconds.
  virtual void DelayMs(float ms) = 0;
  // Waits about `us` microseconds; always returns 0.
  virtual int DelayUs(int32_t us) = 0;
  // Measures the delay loop; returns loops per microsecond.
  virtual int32_t CalibrateDelayLoop() = 0;
  // Monotonic time in nanoseconds (simulated hardware keeps its busy times on it).
  virtual uint64_t NowNs() const = 0;
};

class RealClock final : public Clock {
 public:
  // With `calibrateOnFirstUse` the delay loop is measured once, by the first
  // DelayUs, instead of on every CalibrateDelayLoop call: a short-lived process
  // (one command-line run) then pays the 50-500 ms only when a bit-bang cable
  // actually needs microsecond delays.
  explicit RealClock(bool calibrateOnFirstUse = false) : lazy_(calibrateOnFirstUse) {}

  void DelayMs(float ms) override;
  int DelayUs(int32_t us) override;
  int32_t CalibrateDelayLoop() override;
  uint64_t NowNs() const override;

  int32_t LoopsPerMicrosecond() const { return loopsPerMicrosecond_; }
  void SetLoopsPerMicrosecond(int32_t loops) { loopsPerMicrosecond_ = loops; }

  // The calibration arithmetic on its own: iterations of the first run that took
  // 50 ms or more, and that run's length in milliseconds (unsigned, 32-bit).
  static int32_t LoopsFromMeasurement(uint32_t iterations, uint32_t elapsedMs);

 private:
  int32_t Measure();

  bool lazy_ = false;
  bool measured_ = false;
  int32_t loopsPerMicrosecond_ = 0;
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
