#include "core/clock.h"

#include <chrono>
#include <cmath>

namespace quorvel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The empty loop the delays count on. The asm statement tells the compiler the
// counter is used, so the loop survives optimisation.
void SpinLoop(uint32_t iterations) {
  for (uint32_t i = 0; i < iterations; ++i) {
    asm volatile("" : : "r"(i) : "memory");
  }
}

uint32_t TickCountMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

}  // namespace

void RealClock::DelayMs(float ms) {
  const auto t0 = SteadyClock::now();
  const double wanted = static_cast<double>(ms) * 0.001;
  for (;;) {
    const std::chrono::duration<double> elapsed = SteadyClock::now() - t0;
    if (elapsed.count() >= wanted) return;
  }
}

int RealClock::DelayUs(int32_t us) {
  if (lazy_ && !measured_) Measure();
  const uint32_t bound = static_cast<uint32_t>(loopsPerMicrosecond_) * static_cast<uint32_t>(us);
  if (us > 0) SpinLoop(bound);
  return 0;
}

int32_t RealClock::LoopsFromMeasurement(uint32_t iterations, uint32_t elapsedMs) {
  const uint32_t divisor = elapsedMs * 1000u;
  if (divisor == 0) return 0;
  return static_cast<int32_t>(iterations / divisor);
}

int32_t RealClock::CalibrateDelayLoop() {
  if (lazy_) return loopsPerMicrosecond_;
  return Measure();
}

int32_t RealClock::Measure() {
  uint32_t count = 1000;
  uint32_t a = 0;
  uint32_t b = 0;
  do {
    count *= 10;
    a = TickCountMs();
    SpinLoop(count);
    b = TickCountMs();
  } while (b - a < 50u && count < 1000000000u);
  loopsPerMicrosecond_ = LoopsFromMeasurement(count, b - a);
  measured_ = true;
  return loopsPerMicrosecond_;
}

uint64_t RealClock::NowNs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(SteadyClock::now().time_since_epoch()).count());
}

void VirtualClock::DelayMs(float ms) {
  if (!(ms > 0)) return;
  const auto ns = static_cast<uint64_t>(std::ceil(static_cast<double>(ms) * 1e6));
  nowNs_ += ns;
  waitedNs_ += ns;
}

int VirtualClock::DelayUs(int32_t us) {
  if (us > 0) {
    nowNs_ += static_cast<uint64_t>(us) * 1000u;
    waitedNs_ += static_cast<uint64_t>(us) * 1000u;
  }
  return 0;
}

}  // namespace quorvel
