// The HID programmer's own commands, run as a user runs them against the
// simulated TQ-417 / TQ-418: identity, mode, power, serial number and the
// firmware update (the programmer's firmware kept in the state file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/hid_firmware.h"
#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::WriteFile;

class ProgrammerCommands : public testing::Test {
 protected:
  CliRun Cli(const std::string& kind, const std::string& args) {
    return test::RunCli(dir, "", "--simulate=" + kind + " --sim-state chip.state " + args);
  }
  void Firmware(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(dir / name, std::string(bytes.begin(), bytes.end()));
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  test::TempDir dir;
};

TEST_F(ProgrammerCommands, IdentifyTellsTheModelsApart) {
  CliRun run = Cli("hid", "identify");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "TQ-417 ISP Programmer Ver:1.3 (")) << run.out;
  EXPECT_TRUE(Has(run.out, "mode: ISP\n")) << run.out;
  run = Cli("hv", "identify");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "TQ-418 HV Programmer Ver:1.3 (")) << run.out;
  EXPECT_TRUE(Has(run.out, "mode: high-voltage\n")) << run.out;
  // A cable is no HID programmer.
  run = Cli("lpt", "hardware-sn");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "no TQ-417 / TQ-418 programmer found")) << run.err;
}

TEST_F(ProgrammerCommands, ModePowerSupplyAndSerialNumber) {
  const struct {
    const char* kind;
    const char* args;
    int status;
    const char* out;
  } cases[] = {
      {"hv", "hv-mode off", 0, "mode: ISP\n"},
      {"hv", "hv-mode on", 0, "mode: high-voltage\n"},
      {"hid", "hv-mode on", 1, "mode: ISP\n"},  // the TQ-417 has no high-voltage mode
      {"hid", "power on", 0, "target power on: 5000\n"},
      {"hid", "power off", 0, "target power off: 0\n"},
      {"hid", "supply 3.3", 0, "target supply 3.3 V: 0\n"},
      {"hid", "hardware-sn", 0, "10001\n"},
      {"hid", "supply 12", 2, ""},
      {"hid", "power", 2, ""},
  };
  for (const auto& c : cases) {
    const CliRun run = Cli(c.kind, c.args);
    EXPECT_EQ(run.status, c.status) << c.kind << " " << c.args << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.kind << " " << c.args;
  }
}

TEST_F(ProgrammerCommands, FirmwareUpdateAndTheNewVersion) {
  Firmware("fw.bin", sim::SimulatedFirmwareImage(9, 300));
  CliRun run = Cli("hid", "firmware-update fw.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "firmware updated: 300 bytes in 3 blocks\n");
  run = Cli("hid", "identify");
  EXPECT_TRUE(Has(run.out, "TQ-417 ISP Programmer Ver:1.9 (")) << run.out;

  Firmware("big.bin", std::vector<uint8_t>(28673, 0x55));
  run = Cli("hid", "firmware-update big.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "Flash Size Over,Can't Update firmware.")) << run.err;
  run = Cli("hid", "identify");
  EXPECT_TRUE(Has(run.out, "Ver:1.9 (")) << run.out;  // nothing was written

  // Neither programmer nor boot loader: the wait runs out and says so.
  run = Cli("lpt", "--lang zh firmware-update fw.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "10 秒内没有发现编程器或其引导程序.")) << run.err;
}

}  // namespace
}  // namespace quorvel
