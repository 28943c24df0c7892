#include "core/clock.h"

#include <gtest/gtest.h>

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
  EXPECT_GT(clock.CalibrateDelayLoop(), 0);
  const uint64_t t0 = clock.NowNs();
  clock.DelayMs(2.0f);
  EXPECT_GE(clock.NowNs() - t0, 2000000u);
  EXPECT_EQ(clock.DelayUs(0), 0);
  EXPECT_EQ(clock.DelayUs(10), 0);
  clock.DelayMs(0.0f);  // one reading, returns
}

TEST(RealClock, CalibratesOnFirstUseWhenAsked) {
  RealClock clock(/*calibrateOnFirstUse=*/true);
  EXPECT_EQ(clock.CalibrateDelayLoop(), 0);  // nothing measured yet, and no 50 ms spent
  EXPECT_EQ(clock.LoopsPerMicrosecond(), 0);
  clock.DelayUs(1);
  EXPECT_GT(clock.LoopsPerMicrosecond(), 0);
  EXPECT_EQ(clock.CalibrateDelayLoop(), clock.LoopsPerMicrosecond());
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
