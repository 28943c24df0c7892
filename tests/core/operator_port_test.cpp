/*
 * Checks the helpers the operator port offers: an error box that also re-enables the program page,
 * log lines stamped with date and time, elapsed time as hours, minutes and seconds, and transfer
 * rates and progress texts, all observed through a RecordingPort.
 */
#include "core/operator_port.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

TEST(ShowError, ShowsTheErrorBoxAndEnablesTheProgramPage) {
  test::RecordingPort port;
  port.programPageEnabled = false;
  ShowError(port, "USB communication Error");
  ASSERT_EQ(port.boxes.size(), 1u);
  EXPECT_EQ(port.boxes[0].caption, "Error");
  EXPECT_EQ(port.boxes[0].icon, BoxIcon::Error);
  EXPECT_EQ(port.boxes[0].text, "USB communication Error");
  EXPECT_TRUE(port.programPageEnabled);
}

TEST(LogLine, AddsDateAndTimeInBrackets) {
  // With TZ set to UTC, time 0 formats the same on every machine.
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(FormatLogLine("Chip Erase successfully", 0), "Chip Erase successfully (1970-01-01 00:00:00)");
}

TEST(Elapsed, ShowsHoursMinutesSeconds) {
  EXPECT_EQ(FormatElapsed(0), "00:00:00");
  // Fractions of a second are dropped, and a negative time shows as zero.
  EXPECT_EQ(FormatElapsed(59.9), "00:00:59");
  EXPECT_EQ(FormatElapsed(3723), "01:02:03");
  EXPECT_EQ(FormatElapsed(-3), "00:00:00");
}

TEST(Progress, RatesAndPhaseTexts) {
  const struct {
    int64_t bytes;
    double seconds;
    const char* rate;
  } rates[] = {
      {12595, 1.0, "12.3 KiB/s"}, {500, 2.0, "250 B/s"}, {3 << 20, 1.0, "3.0 MiB/s"},
      {4096, 0.0, "-"},           {4096, -1.0, "-"},
  };
  for (const auto& r : rates) EXPECT_EQ(FormatRate(r.bytes, r.seconds), r.rate) << r.bytes << " in " << r.seconds;
  // The text is the phase name, done / total in units, then the rate: 12288 and 32768 bytes show
  // as 12.0 and 32.0 KiB.
  EXPECT_EQ(DescribeProgress({ProgressPhase::Write, 12288, 32768, 1.0}), "write 12.0 KiB / 32.0 KiB, 12.0 KiB/s");
  EXPECT_EQ(DescribeProgress({ProgressPhase::Verify, 0, 100, 0.0}), "verify 0 B / 100 B, -");
}

}  // namespace
}  // namespace quorvel
