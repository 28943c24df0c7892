// Named fuse settings, assignments and the lock-out guard, on the shipped
// ATmega328P description (and its Chinese one for the clock texts).
#include "chipdb/fuse_fields.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chipdb/part_description.h"
#include "tests/support/recording_port.h"

namespace quorvel::chipdb {
namespace {

const std::string kDataDir = std::string(QUORVEL_SOURCE_DIR) + "/data";

FuseDialogModel LoadModel(const std::string& language, const std::string& part) {
  test::RecordingPort port;
  TChipInfo info;
  FuseDialogModel model;
  CommandControls controls;
  EXPECT_TRUE(LoadPartDescription(kDataDir + "/" + language + "/" + part + ".xml", port, info, model, controls));
  return model;
}

class FuseFields : public testing::Test {
 protected:
  static void SetUpTestSuite() { m328p = LoadModel("eng", "ATmega328P"); }
  static FuseDialogModel m328p;
  std::vector<FuseField> fields = NamedFuseFields(m328p, 3);
};
FuseDialogModel FuseFields::m328p;

TEST_F(FuseFields, GroupsAndBitsAreNamedFromTheDescription) {
  std::vector<std::string> names;
  for (const FuseField& f : fields) names.push_back(f.name);
  const std::vector<std::string> expected = {"CKSEL_SUT", "CKDIV8",    "CKOUT",     "SUT1",     "SUT0",     "CKSEL3",
                                             "CKSEL2",    "CKSEL1",    "CKSEL0",    "BOOTSZ",   "RSTDISBL", "DWEN",
                                             "SPIEN",     "WDTON",     "EESAVE",    "BOOTSZ1",  "BOOTSZ0",  "BOOTRST",
                                             "BODLEVEL",  "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"};
  EXPECT_EQ(names, expected);

  const std::vector<std::string> lines = ExplainFuses(fields, {0x62, 0xD9, 0xFF}, 3);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_EQ(lines.front(), "low 0x62");
  EXPECT_TRUE(has("  CKSEL_SUT  Int. RC Osc. 8 MHz; Start-up time: 6 CK + 14 CK + 65 ms"));
  EXPECT_TRUE(has("  CKDIV8=0   programmed    Divide clock by 8"));
  EXPECT_TRUE(has("  CKOUT=1    unprogrammed  Clock output enabled"));
  EXPECT_TRUE(has("high 0xD9"));
  EXPECT_TRUE(has("  BOOTSZ      Boot Flash size=2048 words, start address=$3800"));
  EXPECT_TRUE(has("  SPIEN=0     programmed    Serial programming enabled"));
  EXPECT_TRUE(has("  BODLEVEL     Brown-out detection disabled"));
  // A group value the description has no entry for is shown as its number.
  const std::vector<std::string> odd = ExplainFuses(fields, {0x62, 0xD9, 0xFB}, 3);
  EXPECT_NE(std::find(odd.begin(), odd.end(), "  BODLEVEL     3 (no setting of the part description)"), odd.end());
}

TEST_F(FuseFields, AssignmentsBuildTheBytes) {
  struct Case {
    const char* text;
    FuseBytes expected;
  };
  const FuseBytes base = {0x62, 0xD9, 0xFF};
  const Case cases[] = {
      {"CKDIV8=1", {0xE2, 0xD9, 0xFF}},
      {"ckdiv8 = unprogrammed, BODLEVEL=4.3V", {0xE2, 0xD9, 0xFC}},
      {"BODLEVEL=4", {0x62, 0xD9, 0xFC}},
      {"bodlevel=0b101", {0x62, 0xD9, 0xFD}},
      {"BODLEVEL=disabled", {0x62, 0xD9, 0xFF}},
      {"CKSEL_SUT=Ext. Crystal/Resonator 8.0-16.0 MHz; Start-up time: 16K CK + 14 CK + 65 ms", {0x7F, 0xD9, 0xFF}},
      {"BOOTSZ=512 words,BOOTRST=0", {0x62, 0xDC, 0xFF}},
      {"BOOTSZ=Boot Flash size=1024 words, start address=$3C00", {0x62, 0xDB, 0xFF}},
      {"EESAVE=programmed", {0x62, 0xD1, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FuseBytes bytes = base;
    std::string error;
    EXPECT_TRUE(ApplyFuseAssignments(fields, c.text, bytes, error)) << error;
    EXPECT_EQ(bytes, c.expected);
  }
}

TEST_F(FuseFields, BadAssignmentsLeaveTheBytesAlone) {
  struct Case {
    const char* text;
    const char* error;  // the start of the message
  };
  const Case cases[] = {
      {"CKDIV8=0,NOSUCH=1", "no fuse setting named NOSUCH; the part has: CKSEL_SUT CKDIV8"},
      {"CKDIV8=2", "CKDIV8 is one bit: 0 (programmed) or 1 (unprogrammed), not '2'"},
      {"BODLEVEL=8", "BODLEVEL has 3 bits; 8 does not fit"},
      {"BODLEVEL=5V", "'5V' is none of the settings of BODLEVEL:\n  Brown-out detection disabled\n"},
      {"CKSEL_SUT=Ext. Clock", "'Ext. Clock' fits several settings of CKSEL_SUT:\n  Ext. Clock; Start-up"},
      {"CKDIV8", "'CKDIV8' is not NAME=VALUE"},
      {"CKDIV8=0,", "'' is not NAME=VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FuseBytes bytes = {0x62, 0xD9, 0xFF};
    std::string error;
    EXPECT_FALSE(ApplyFuseAssignments(fields, c.text, bytes, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(bytes, (FuseBytes{0x62, 0xD9, 0xFF}));
  }
}

TEST_F(FuseFields, GuardNamesEveryChangeThatLocksTheChipOut) {
  struct Case {
    const char* what;
    FuseBytes current, next;
    std::vector<std::string> bits;  // the hazards, in order
  };
  const Case cases[] = {
      {"RSTDISBL programmed", {0x62, 0xD9, 0xFF}, {0x62, 0x59, 0xFF}, {"RSTDISBL"}},
      {"DWEN programmed", {0x62, 0xD9, 0xFF}, {0x62, 0x99, 0xFF}, {"DWEN"}},
      {"SPIEN unprogrammed", {0x62, 0xD9, 0xFF}, {0x62, 0xF9, 0xFF}, {"SPIEN"}},
      {"all three", {0x62, 0xD9, 0xFF}, {0x62, 0x39, 0xFF}, {"RSTDISBL", "DWEN", "SPIEN"}},
      {"internal RC to crystal", {0x62, 0xD9, 0xFF}, {0xFF, 0xD9, 0xFF}, {"CKSEL3, CKSEL2, CKSEL0"}},
      {"internal RC to external clock", {0xE2, 0xD9, 0xFF}, {0xE0, 0xD9, 0xFF}, {"CKSEL1"}},
      {"crystal to another crystal", {0xFF, 0xD9, 0xFF}, {0xF7, 0xD9, 0xFF}, {}},
      {"crystal to internal RC", {0xFF, 0xD9, 0xFF}, {0x62, 0xD9, 0xFF}, {}},
      {"internal to internal", {0x62, 0xD9, 0xFF}, {0xE3, 0xD9, 0xFF}, {}},
      {"harmless bits", {0x62, 0xD9, 0xFF}, {0xE2, 0xD1, 0xFD}, {}},
      {"RSTDISBL already programmed", {0x62, 0x59, 0xFF}, {0x62, 0x59, 0xFF}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> bits;
    for (const FuseHazard& h : LockOutHazards(m328p, 3, c.current, c.next)) bits.push_back(h.bits);
    EXPECT_EQ(bits, c.bits);
  }
  const std::vector<FuseHazard> spien = LockOutHazards(m328p, 3, {0x62, 0xD9, 0xFF}, {0x62, 0xF9, 0xFF});
  ASSERT_EQ(spien.size(), 1u);
  EXPECT_EQ(HazardText(spien[0]),
            "SPIEN (high fuse) unprogrammed, disables serial programming; only high-voltage programming can reach "
            "the chip");
  // The high byte is not looked at when the write covers the low byte only.
  EXPECT_TRUE(LockOutHazards(m328p, 1, {0x62, 0xD9, 0xFF}, {0x62, 0x59, 0xFF}).empty());

  // The Chinese description names the clock sources in its own words.
  const FuseDialogModel zh = LoadModel("chn", "ATmega328P");
  const std::vector<FuseHazard> clock = LockOutHazards(zh, 3, {0x62, 0xD9, 0xFF}, {0xFF, 0xD9, 0xFF});
  ASSERT_EQ(clock.size(), 1u);
  EXPECT_EQ(clock[0].bits, "CKSEL3, CKSEL2, CKSEL0");
}

TEST_F(FuseFields, AnAutoRunIsJudgedFromTheFactoryValuesThroughEachWrite) {
  const FuseBytes factory = {0x62, 0xD9, 0xFF}, crystal = {0xFF, 0xD9, 0xFF}, noReset = {0xFF, 0x59, 0xFF};
  auto bits = [&](const FuseBytes* pre, const FuseBytes* final) {
    std::vector<std::string> out;
    for (const FuseHazard& h : AutoRunHazards(m328p, 3, factory, pre, final)) out.push_back(h.bits);
    return out;
  };
  EXPECT_EQ(bits(nullptr, &crystal), (std::vector<std::string>{"CKSEL3, CKSEL2, CKSEL0"}));
  // The prewritten values select the crystal; the final ones keep it and disable reset.
  EXPECT_EQ(bits(&crystal, &noReset), (std::vector<std::string>{"CKSEL3, CKSEL2, CKSEL0", "RSTDISBL"}));
  EXPECT_TRUE(bits(nullptr, nullptr).empty());
  EXPECT_TRUE(bits(&factory, &factory).empty());
}

TEST_F(FuseFields, VerifiedBitsAreTheNamedWritableOnes) {
  EXPECT_EQ(VerifiedFuseBits(m328p, kHighFuse, 0xDF), 0xDF);
  EXPECT_EQ(VerifiedFuseBits(m328p, kExtendedFuse, 0xFF), 0x07);
  EXPECT_EQ(VerifiedLockBits(m328p), 0x3F);
}

}  // namespace
}  // namespace quorvel::chipdb
