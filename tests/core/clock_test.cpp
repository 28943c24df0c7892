#include "core/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

TEST(RealClock, CalibrationArithmetic) {
  // count / (elapsed * 1000), unsigned integer division.
  EXPECT_EQ(RealClock::LoopsFromMeasurement(10000000, 50), 200);
  EXPECT_EQ(RealClock::LoopsFromMeasurement(10000, 10), 1);
  EXPECT_EQ(RealClock::LoopsFromMeasurement(10000, 11), 0);  // slow machine: DelayUs returns at once
  EXPECT_EQ(RealClock::LoopsFromMeasurement(10000, 0), 0);
}

TEST(RealClock, DelaysWaitAtLeastTheTimeAsked) {
  RealClock clock;
  for (const float ms : {0.5f, 2.0f, 12.5f}) {
    const uint64_t t0 = clock.NowNs();
    clock.DelayMs(ms);
    EXPECT_GE(clock.NowNs() - t0, static_cast<uint64_t>(ms * 1e6)) << ms;
  }
  // Microsecond waits too, whatever the delay loop's measurement made of a
  // busy machine: only a lower bound, which a loaded machine cannot break.
  for (const int32_t us : {1, 20, 63, 400}) {
    const uint64_t t0 = clock.NowNs();
    EXPECT_EQ(clock.DelayUs(us), 0);
    EXPECT_GE(clock.NowNs() - t0, static_cast<uint64_t>(us) * 1000) << us;
  }
  EXPECT_EQ(clock.DelayUs(0), 0);
  clock.DelayMs(0.0f);  // returns at once
  clock.DelayMs(-3.0f);
}

TEST(RealClock, CalibratesOncePerProcessFromAnyThread) {
  int32_t fromThreads[2] = {};
  std::thread a([&] { fromThreads[0] = RealClock().CalibrateDelayLoop(); });
  std::thread b([&] { fromThreads[1] = RealClock().CalibrateDelayLoop(); });
  a.join();
  b.join();
  EXPECT_GT(fromThreads[0], 0);
  EXPECT_EQ(fromThreads[0], fromThreads[1]);
  EXPECT_EQ(RealClock().CalibrateDelayLoop(), fromThreads[0]);  // a new clock measures nothing again
}

TEST(VirtualClock, AdvancesWithoutWaiting) {
  VirtualClock clock;
  clock.DelayMs(4.5f);
  EXPECT_EQ(clock.NowNs(), 4500000u);
  clock.DelayUs(20);
  EXPECT_EQ(clock.NowNs(), 4520000u);
  clock.Advance(1000);
  EXPECT_EQ(clock.NowNs(), 4521000u);
  EXPECT_EQ(clock.WaitedNs(), 4520000u);
  clock.DelayUs(-5);
  clock.DelayMs(-1.0f);
  EXPECT_EQ(clock.NowNs(), 4521000u);
}

}  // namespace
}  // namespace quorvel
