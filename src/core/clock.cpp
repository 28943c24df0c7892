#include "core/clock.h"

#include <chrono>
#include <cmath>
#include <thread>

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

// Sleeping is coarse (the scheduler may add a fraction of a millisecond), so
// the last millisecond is spun on the monotonic clock.
void RealClock::DelayMs(float ms) {
  const auto t0 = SteadyClock::now();
  if (!(ms > 0)) return;
  const auto wanted = std::chrono::duration<double, std::milli>(static_cast<double>(ms));
  const auto deadline = t0 + std::chrono::duration_cast<SteadyClock::duration>(wanted);
  if (ms > 1.0f) std::this_thread::sleep_until(deadline - std::chrono::milliseconds(1));
  while (SteadyClock::now() < deadline) {
  }
}

void RealClock::DelayMsUnlessStopped(float ms, const std::atomic<bool>& stop) {
  constexpr float kSliceMs = 5.0f;
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double, std::milli>(static_cast<double>(ms > 0 ? ms : 0)));
  while (!stop.load(std::memory_order_relaxed)) {
    const std::chrono::duration<double, std::milli> left = deadline - SteadyClock::now();
    if (left.count() <= 0) return;
    DelayMs(left.count() > kSliceMs ? kSliceMs : static_cast<float>(left.count()));
  }
}

namespace {

int32_t MeasureDelayLoop() {
  uint32_t count = 1000;
  uint32_t a = 0;
  uint32_t b = 0;
  do {
    count *= 10;
    a = TickCountMs();
    SpinLoop(count);
    b = TickCountMs();
  } while (b - a < 50u && count < 1000000000u);
  return RealClock::LoopsFromMeasurement(count, b - a);
}

// Thread-safe once-only initialisation of a function-local static.
int32_t ProcessLoopsPerMicrosecond() {
  static const int32_t loops = MeasureDelayLoop();
  return loops;
}

}  // namespace

// Spun on the monotonic clock: a wait is never shorter than asked, however
// busy the machine was when the delay loop was measured or is now (a thread
// descheduled in the middle of a wait finds its deadline passed and returns).
int RealClock::DelayUs(int32_t us) {
  if (us <= 0) return 0;
  const auto deadline = SteadyClock::now() + std::chrono::microseconds(us);
  while (SteadyClock::now() < deadline) {
  }
  return 0;
}

int32_t RealClock::LoopsFromMeasurement(uint32_t iterations, uint32_t elapsedMs) {
  const uint32_t divisor = elapsedMs * 1000u;
  if (divisor == 0) return 0;
  return static_cast<int32_t>(iterations / divisor);
}

int32_t RealClock::CalibrateDelayLoop() { return ProcessLoopsPerMicrosecond(); }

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
