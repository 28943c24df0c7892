#include "sim/timing.h"

#include <chrono>
#include <thread>

namespace quorvel::sim {

namespace {

uint64_t MonotonicNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

DeviceClock::DeviceClock() : startNs_(MonotonicNs()) {}

void DeviceClock::DelayMs(float ms) {
  if (ms > 0) offsetNs_ += static_cast<uint64_t>(static_cast<double>(ms) * 1e6 + 0.999);
}

int DeviceClock::DelayUs(int32_t us) {
  if (us > 0) offsetNs_ += static_cast<uint64_t>(us) * 1000u;
  return 0;
}

uint64_t DeviceClock::NowNs() const { return MonotonicNs() - startNs_ + offsetNs_; }

void AdvanceIfSimulated(Clock& clock, uint64_t ns) {
  if (ns == 0) return;
  if (auto* v = dynamic_cast<VirtualClock*>(&clock)) {
    v->Advance(ns);
  } else if (auto* d = dynamic_cast<DeviceClock*>(&clock)) {
    d->Advance(ns);
  }
}

void AdvanceOrSleep(Clock& clock, uint64_t ns) {
  if (ns == 0) return;
  if (auto* v = dynamic_cast<VirtualClock*>(&clock)) {
    v->Advance(ns);
  } else if (auto* d = dynamic_cast<DeviceClock*>(&clock)) {
    d->Advance(ns);
  } else {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  }
}

SimTiming::SimTiming(Clock& clock, uint32_t latencyUs)
    : clock_(clock),
      virtual_(dynamic_cast<VirtualClock*>(&clock)),
      device_(dynamic_cast<DeviceClock*>(&clock)),
      latencyNs_(uint64_t{latencyUs} * 1000) {}

bool SimTiming::Virtual() const { return virtual_ != nullptr || device_ != nullptr; }

void SimTiming::Advance(uint64_t ns) {
  if (virtual_) virtual_->Advance(ns);
  else if (device_) device_->Advance(ns);
}

void SimTiming::Transfer(uint64_t busNs) {
  if (Virtual()) {
    Advance(busNs + latencyNs_);
  } else if (latencyNs_) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(latencyNs_));
  }
}

void SimTiming::Wait(uint64_t ns) {
  if (ns == 0) return;
  if (Virtual()) Advance(ns);
  else std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

}  // namespace quorvel::sim
