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
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(FormatLogLine("Chip Erase successfully", 0), "Chip Erase successfully (1970-01-01 00:00:00)");
}

TEST(Elapsed, ShowsHoursMinutesSeconds) {
  EXPECT_EQ(FormatElapsed(0), "00:00:00");
  EXPECT_EQ(FormatElapsed(59.9), "00:00:59");
  EXPECT_EQ(FormatElapsed(3723), "01:02:03");
  EXPECT_EQ(FormatElapsed(-3), "00:00:00");
}

}  // namespace
}  // namespace quorvel
