// Fuse commands as a user runs them: the offline calculator, named settings,
// the guard against fuse values that lock the chip out, and the read-back
// after every write.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;

// Each test gets its own temporary folder, so the simulated chip state files carry over between
// commands within one test only.
class FuseCommands : public testing::Test {
 protected:
  test::TempDir dir;

  // An ATmega328P on the simulated HID programmer in ISP mode, unless `sim`
  // chooses another simulation and state file.
  static constexpr const char* kIsp = "--simulate --sim-state isp.state";
  // High-voltage simulation with its own state file, so its writes never reach the ISP chip's
  // state in isp.state.
  static constexpr const char* kHv = "--simulate=hv --hv --sim-state hv.state";
  CliRun Cli(const std::string& args, const std::string& sim = kIsp) {
    // No extra environment is passed; the simulation options come before --chip and the command.
    return test::RunCli(dir, "", sim + " --chip ATmega328P " + args);
  }
  std::string Fuses(const std::string& sim = kIsp) {
    const CliRun run = Cli("read-fuses", sim);
    EXPECT_EQ(run.status, 0) << run.err;
    // Drops anything printed before the first "low 0x", so callers compare only the three fuse
    // lines.
    return run.out.substr(run.out.find("low 0x"));
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(FuseCommands, TheCalculatorNamesEverySetting) {
  // The calculator needs no --simulate or --chip; the part and the bytes are positional, in low,
  // high, extended order.
  CliRun run = test::RunCli(dir, "", "fuses ATmega328P 0x62 0xD9 0xFF");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line : {"low 0x62\n  CKSEL_SUT  Int. RC Osc. 8 MHz; Start-up time: 6 CK + 14 CK + 65 ms\n",
                           "  CKDIV8=0   programmed    Divide clock by 8\n", "high 0xD9\n",
                           "  RSTDISBL=1  unprogrammed  External reset disabled\n",
                           "extended 0xFF\n  BODLEVEL     Brown-out detection disabled\n"})
    EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  // Only the bytes given are explained.
  run = test::RunCli(dir, "", "fuses atmega328p 0xE2");
  // A lower-case part name is accepted too.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Has(run.out, "high")) << run.out;

  // Usage errors exit with 2: a fourth byte, a value above 0xFF, and an unknown part.
  EXPECT_EQ(test::RunCli(dir, "", "fuses ATmega328P 0x62 0xD9 0xFF 0xFF").status, 2);
  EXPECT_EQ(test::RunCli(dir, "", "fuses ATmega328P 0x162").status, 2);
  EXPECT_EQ(test::RunCli(dir, "", "fuses ATmega328X 0x62").status, 2);
}

TEST_F(FuseCommands, NamedSettingsBuildOnTheChipsFuses) {
  ASSERT_EQ(Cli("write-fuses 0x62,0xD1,0xFF").status, 0);  // EESAVE programmed
  // Named settings start from the chip's 0x62, 0xD1, 0xFF. CKDIV8=1 sets bit 7 of the low byte,
  // 0x62 becomes 0xE2. BODLEVEL=4.3V gives extended 0xFF to 0xFC. The high byte stays 0xD1, so
  // EESAVE stays programmed.
  CliRun run = Cli("write-fuses CKDIV8=1,BODLEVEL=4.3V");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out,
                  "Fuses on the chip: low 0x62, high 0xD1, extended 0xFF\n"
                  "Fuses to write:    low 0xE2, high 0xD1, extended 0xFC\n"))
      << run.out;
  run = Cli("read-fuses --explain");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "  CKDIV8=1   unprogrammed  Divide clock by 8\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "  EESAVE=0    programmed    EEPROM preserved through chip erase\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "  BODLEVEL     Brown-out detection level at VCC=4.3 V\n")) << run.out;

  // --defaults starts from the part's values instead.
  run = Cli("write-fuses --defaults BOOTRST=0");
  ASSERT_EQ(run.status, 0) << run.err;
  // --defaults ignores the chip's 0xD1 and starts from 0x62, 0xD9, 0xFF; BOOTRST=0 clears bit 0 of
  // high, 0xD9 becomes 0xD8.
  EXPECT_TRUE(Has(run.out, "Fuses to write:    low 0x62, high 0xD8, extended 0xFF\n")) << run.out;

  run = Cli("write-fuses CKDIV8=1,NOSUCH=0");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Has(run.err, "quorvel-cli write-fuses: no fuse setting named NOSUCH; the part has: CKSEL_SUT CKDIV8"))
      << run.err;
  // The NOSUCH command wrote nothing: the chip still holds what the --defaults write left.
  EXPECT_EQ(Fuses(), "low 0x62\nhigh 0xD8\nextended 0xFF\n");
  // --defaults combined with raw bytes, and an unknown option, are both usage errors.
  EXPECT_EQ(Cli("write-fuses --defaults 0x62").status, 2);
  EXPECT_EQ(Cli("write-fuses 0x62 --frobnicate").status, 2);
}

TEST_F(FuseCommands, ValuesThatLockTheChipOutAreRefused) {
  struct Case {
    const char* fuses;
    const char* refusal;
  };
  // Each case would leave serial programming unable to reach the chip again: reset pin off,
  // debugWIRE on, SPIEN off, or a clock source other than the internal RC oscillator.
  const Case cases[] = {
      {"0x62,0x59,0xFF", "Refused: RSTDISBL (high fuse) disables the external reset pin"},
      {"0x62,0x99,0xFF", "Refused: DWEN (high fuse) enables debugWIRE"},
      {"0x62,0xF9,0xFF", "Refused: SPIEN (high fuse) unprogrammed, disables serial programming"},
      {"0xFF",
       "Refused: CKSEL3, CKSEL2, CKSEL0 (low fuse) select \"Ext. Crystal/Resonator 8.0-16.0 MHz; "
       "Start-up time: 16K CK + 14 CK + 65 ms\" instead of \"Int. RC Osc. 8 MHz;"},
      {"CKSEL_SUT=Ext. Clock; Start-up time: 6 CK + 14 CK + 0 ms", "Refused: CKSEL1 (low fuse) select \"Ext. Clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fuses);
    // The single quotes keep the CKSEL_SUT value, with its spaces and semicolon, one argument.
    const CliRun run = Cli(std::string("write-fuses '") + c.fuses + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, c.refusal)) << run.err;
    EXPECT_TRUE(Has(run.err, "nothing was written; --force-fuses writes these fuses all the same")) << run.err;
    EXPECT_FALSE(Has(run.out, "written successfully")) << run.out;
    // A refusal writes nothing, so the chip keeps its factory fuses after every case.
    EXPECT_EQ(Fuses(), "low 0x62\nhigh 0xD9\nextended 0xFF\n");
  }

  // --force-fuses writes them; serial programming cannot unprogram SPIEN
  // itself, and the read-back compares only what it can write.
  CliRun run = Cli("write-fuses 0x62,0xF9,0xFF --force-fuses");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "Warning: SPIEN (high fuse)")) << run.err;
  // High reads back 0xD9, not 0xF9, because SPIEN stays programmed; the status is still 0 since
  // the comparison skips bits serial programming cannot write.
  EXPECT_EQ(Fuses(), "low 0x62\nhigh 0xD9\nextended 0xFF\n");

  // Auto judges its fuse steps before the first chip, from the factory values.
  run = Cli("auto --write-fuses --fuses 0x62,0x59,0xFF");
  // Refused before any chip is touched, with status 1, as for write-fuses.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "Refused: RSTDISBL (high fuse)")) << run.err;
  EXPECT_TRUE(Has(run.err, "quorvel-cli auto: no chip was programmed; --force-fuses writes these fuses all the same"))
      << run.err;
  run = Cli("auto --write-fuses --fuses 0x62,0xF9,0xFF --force-fuses");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "Warning: SPIEN (high fuse)")) << run.err;

  // High-voltage programming recovers such a chip: a warning, and the write.
  run = Cli("write-fuses 0x62,0x59,0xFF", kHv);
  // In high-voltage mode the RSTDISBL value is written with only a warning, and the read-back
  // shows 0x59.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "Warning: RSTDISBL (high fuse)")) << run.err;
  EXPECT_EQ(Fuses(kHv), "low 0x62\nhigh 0x59\nextended 0xFF\n");
}

}  // namespace
}  // namespace quorvel
