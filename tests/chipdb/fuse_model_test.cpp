#include "chipdb/fuse_model.h"

#include <gtest/gtest.h>

#include "tests/support/recording_port.h"

namespace quorvel::chipdb {
namespace {

using test::RecordingPort;

class FuseModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& group : m.boxes)
      for (BitBox& box : group) box.enabled = true;
  }
  uint8_t Boxes(int group) const {
    uint8_t v = 0;
    for (int b = 0; b < 8; ++b) v = static_cast<uint8_t>(v | (m.boxes[group][b].state << b));
    return v;
  }
  FuseDialogModel m;
  RecordingPort port;
};

TEST_F(FuseModelTest, ResetKeepsStates) {
  m.boxes[kHighFuse][3] = {"SPIEN", true, true};
  ResetFuseDialog(m);
  for (const auto& group : m.boxes)
    for (const BitBox& box : group) {
      EXPECT_EQ(box.caption, "NC");
      EXPECT_FALSE(box.enabled);
    }
  EXPECT_TRUE(m.boxes[kHighFuse][3].state);
}

TEST_F(FuseModelTest, ShowBytesSetsBoxesAndEdits) {
  m.FuseBytes = {0x0F, 0x00, 0xD9};
  m.LockByte = 0xFC;
  ShowFuseBytes(m);
  ShowLockByte(m);
  EXPECT_EQ(m.edits, (std::array<std::string, 4>{"F", "0", "D9", "FC"}));
  EXPECT_EQ(Boxes(kLowFuse), 0x0F);
  EXPECT_EQ(Boxes(kExtendedFuse), 0xD9);
  EXPECT_EQ(Boxes(kLockBits), 0xFC);
}

TEST_F(FuseModelTest, NavigationChecksFollowTheBytes) {
  AppendNavigation(m, {kLowFuse, 0x0F, 0x01}, "clock 1");
  AppendNavigation(m, {kLowFuse, 0x0F, 0x04}, "clock 4");
  AppendNavigation(m, {kLockBits, 0x03, 0x00}, "locked");
  m.FuseBytes[0] = 0xE1;
  m.LockByte = 0xFC;
  UpdateNavigationChecks(m);
  EXPECT_TRUE(m.lines[0].checked);
  EXPECT_FALSE(m.lines[1].checked);
  EXPECT_TRUE(m.lines[2].checked);
}

TEST_F(FuseModelTest, NavigationToggleTable) {
  struct {
    const char* name;
    NavigationEntry entry;
    uint8_t before;
    bool check;  // the line's new state
    uint8_t after;
  } cases[] = {
      {"check sets the field", {kLowFuse, 0x0F, 0x04}, 0xE1, true, 0xE4},
      {"uncheck single bit sets it to 1", {kHighFuse, 0x80, 0x00}, 0x12, false, 0x92},
      {"uncheck multi-bit changes nothing", {kHighFuse, 0x30, 0x00}, 0x0F, false, 0x0F},
      {"value outside mask ORed in whole", {kExtendedFuse, 0x01, 0x81}, 0x00, true, 0x81},
      {"lock byte", {kLockBits, 0x03, 0x00}, 0xFF, true, 0xFC},
  };
  for (const auto& c : cases) {
    FuseDialogModel model;
    AppendNavigation(model, c.entry, c.name);
    if (c.entry.kind == kLockBits) model.LockByte = c.before;
    else model.FuseBytes[c.entry.kind] = c.before;
    model.lines[0].checked = !c.check;
    ASSERT_TRUE(ToggleNavigationLine(model, 0));
    const uint8_t after = c.entry.kind == kLockBits ? model.LockByte : model.FuseBytes[c.entry.kind];
    EXPECT_EQ(after, c.after) << c.name;
    // The views follow: boxes, edit and the check recomputed from the byte.
    uint8_t boxes = 0;
    for (int b = 0; b < 8; ++b) boxes = static_cast<uint8_t>(boxes | (model.boxes[c.entry.kind][b].state << b));
    EXPECT_EQ(boxes, c.after) << c.name;
    EXPECT_EQ(model.edits[c.entry.kind], HexByte(c.after)) << c.name;
    EXPECT_EQ(model.lines[0].checked, (c.after & c.entry.mask) == c.entry.value) << c.name;
  }
}

TEST_F(FuseModelTest, UncheckedMultiBitLineIsShownCheckedAgain) {
  AppendNavigation(m, {kHighFuse, 0x30, 0x00}, "boot");
  m.FuseBytes[1] = 0x0F;
  UpdateNavigationChecks(m);
  ASSERT_TRUE(m.lines[0].checked);
  ToggleNavigationLine(m, 0);
  EXPECT_TRUE(m.lines[0].checked);
  EXPECT_FALSE(ToggleNavigationLine(m, 5));  // no such line
}

TEST_F(FuseModelTest, BitBoxClickRebuildsAllBytes) {
  AppendNavigation(m, {kLowFuse, 0x01, 0x01}, "bit0");
  m.boxes[kLockBits][1].state = true;  // states the bytes did not know yet
  ASSERT_TRUE(ClickBitBox(m, kLowFuse, 0));
  EXPECT_EQ(m.FuseBytes[0], 0x01);
  EXPECT_EQ(m.LockByte, 0x02);
  EXPECT_TRUE(m.lines[0].checked);
  EXPECT_EQ(m.edits, (std::array<std::string, 4>{"1", "0", "0", "2"}));
  m.boxes[kLowFuse][5].enabled = false;
  EXPECT_FALSE(ClickBitBox(m, kLowFuse, 5));
  EXPECT_EQ(m.FuseBytes[0], 0x01);
}

TEST_F(FuseModelTest, EditChanges) {
  AppendNavigation(m, {kHighFuse, 0x03, 0x03}, "both");
  ASSERT_TRUE(SetEditText(m, port, kHighFuse, "3"));
  EXPECT_EQ(m.FuseBytes[1], 0x03);
  EXPECT_EQ(Boxes(kHighFuse), 0x03);
  EXPECT_TRUE(m.lines[0].checked);

  ASSERT_TRUE(SetEditText(m, port, kLowFuse, "1ff"));  // cut to 8 bits, typed lower case
  EXPECT_EQ(m.FuseBytes[0], 0xFF);
  EXPECT_EQ(m.edits[kLowFuse], "FF");

  AppendNavigation(m, {kLockBits, 0x03, 0x00}, "lock");
  m.lines[1].checked = false;
  ASSERT_TRUE(SetEditText(m, port, kLockBits, "FC"));
  EXPECT_EQ(m.LockByte, 0xFC);
  EXPECT_EQ(Boxes(kLockBits), 0xFC);
  EXPECT_FALSE(m.lines[1].checked);  // the lock edit does not update the checks
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(FuseModelTest, EditConversionErrorKeepsTheByte) {
  m.FuseBytes[2] = 0x07;
  m.LockByte = 0x3F;
  struct {
    int group;
    const char* text;
    const char* message;
  } cases[] = {{kLockBits, "", "'0x' is not a valid integer value"},
               {kExtendedFuse, "G1", "'0xG1' is not a valid integer value"},
               {kExtendedFuse, "123456789", "'0x123456789' is not a valid integer value"}};
  for (const auto& c : cases) {
    port.boxes.clear();
    EXPECT_FALSE(SetEditText(m, port, c.group, c.text));
    ASSERT_EQ(port.Errors().size(), 1u);
    EXPECT_EQ(port.boxes[0].caption, "Error");
    EXPECT_EQ(port.boxes[0].text, c.message);
  }
  EXPECT_EQ(m.FuseBytes[2], 0x07);
  EXPECT_EQ(m.LockByte, 0x3F);
}

TEST_F(FuseModelTest, NavigationListHoldsAtMost256Lines) {
  for (int i = 0; i < 300; ++i) AppendNavigation(m, {kLowFuse, 1, 0}, std::to_string(i));
  EXPECT_EQ(m.lines.size(), kMaxNavigationEntries);
  EXPECT_EQ(m.NavigationEntries.size(), kMaxNavigationEntries);
  EXPECT_EQ(m.lines.back().text, "255");
}

}  // namespace
}  // namespace quorvel::chipdb
