// The device commands, run as a user runs them: the built quorvel-cli against
// the simulated HID programmer, the simulated chip kept in a state file.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::ReadFile;
using test::WriteFile;

class DeviceCommands : public testing::Test {
 protected:
  test::TempDir dir;

  // `env` goes before the program (e.g. "QUORVEL_SIM_FAULT=transfer:5").
  CliRun Cli(const std::string& args, const std::string& env = "") {
    return test::RunCli(dir, env, "--simulate --sim-state chip.state " + args);
  }
  static bool Starts(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
};

TEST_F(DeviceCommands, WriteVerifyReadAndBlankCheck) {
  std::string image;
  for (int i = 0; i < 1001; ++i) image += static_cast<char>(i * 7 + 1);
  WriteFile(dir / "image.bin", image);

  CliRun run = Cli("--chip ATmega8 write-flash image.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n1: Flash written successfully ("), std::string::npos) << run.out;
  run = Cli("--chip ATmega8 verify-flash image.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("--chip ATmega8 read-flash back.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Flash:1002/8192\n"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(dir / "back.bin"), image + '\xFF');  // the data length is even

  run = Cli("--chip ATmega8 blank-check");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Flash is not Empty\n");
  EXPECT_EQ(Cli("--chip ATmega8 erase").status, 0);
  run = Cli("--chip ATmega8 blank-check");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Starts(run.out, "Blank Chip successfully (")) << run.out;

  run = Cli("--chip ATmega8 verify-flash image.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Flash Verify Error at: 0h\n");
}

TEST_F(DeviceCommands, EepromFusesAndLock) {
  WriteFile(dir / "data.eep", std::string("\x12\x34\x56", 3));
  ASSERT_EQ(Cli("--chip ATmega8 write-eeprom data.eep").status, 0);
  CliRun run = Cli("--chip ATmega8 read-eeprom back.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "back.bin"), std::string("\x12\x34\x56", 3));

  run = Cli("--chip ATmega8 write-fuses 0xE4,0xD9");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("--chip ATmega8 read-fuses");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("low 0xE4\nhigh 0xD9\n"), std::string::npos) << run.out;

  EXPECT_EQ(Cli("--chip ATmega8 write-lock 0xFC").status, 0);
  run = Cli("--chip ATmega8 read-lock");
  EXPECT_NE(run.out.find("lock 0xFC\n"), std::string::npos) << run.out;
}

// A programmed RSTDISBL or an unprogrammed SPIEN shuts serial programming out
// from the next reset on, as on silicon; high-voltage programming still
// reaches the chip and can set the fuses back.
TEST_F(DeviceCommands, FusesThatShutSerialProgrammingOut) {
  // ATmega8 high fuse: RSTDISBL is bit 7, SPIEN bit 5 (0 = programmed).
  // Read back over ISP the chip would no longer answer: the write is not verified.
  CliRun run = Cli("--chip ATmega8 write-fuses --force-fuses --no-verify 0xE1,0x59");
  ASSERT_EQ(run.status, 0) << run.err;
  const struct {
    const char* hvFuses;  // written in high-voltage mode before the serial attempt; null: none
    bool serialReaches;
  } steps[] = {{nullptr, false}, {"0xE1,0xF9", false}, {"0xE1,0xD9", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.hvFuses ? step.hvFuses : "RSTDISBL programmed over ISP");
    if (step.hvFuses) {
      run = Cli(std::string("--simulate=hv --hv --chip ATmega8 write-fuses ") + step.hvFuses);
      ASSERT_EQ(run.status, 0) << run.err;
    }
    run = Cli("--simulate=hv --hv --chip ATmega8 signature");
    EXPECT_EQ(run.status, 0) << run.err;
    run = Cli("--chip ATmega8 signature");
    EXPECT_EQ(run.status, step.serialReaches ? 0 : 1) << run.err;
    if (!step.serialReaches) EXPECT_EQ(run.err, "Error: Chip Enable Program Error\n");
  }
  // The same through the simulated USBasp and a cable.
  ASSERT_EQ(Cli("--simulate=hv --hv --chip ATmega8 write-fuses 0xE1,0x59").status, 0);
  for (const char* kind : {"usbasp", "lpt"}) {
    SCOPED_TRACE(kind);
    run = Cli(std::string("--simulate=") + kind + " --chip ATmega8 signature");
    EXPECT_EQ(run.status, 1) << run.err;
  }
}

// The sample files the README uses work as written.
TEST_F(DeviceCommands, TheShippedExamplesWork) {
  const std::string examples = QUORVEL_SOURCE_DIR "/examples/";
  CliRun run = Cli("--chip ATmega328P write-flash " + examples + "blink-m328p.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("--chip ATmega328P verify-flash " + examples + "blink-m328p.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("firmware-update " + examples + "sim-programmer-fw-1.4.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("identify");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Ver:1.4"), std::string::npos) << run.out;
  // An unknown name is told with the closest ones, also before a simulation is built.
  run = Cli("--chip ATmega328Q signature");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown chip 'ATmega328Q'; closest: ATmega328"), std::string::npos) << run.err;
}

TEST_F(DeviceCommands, SignatureQuestionFaultsAndUsage) {
  CliRun run = Cli("--chip ATmega8 --sim-chip ATmega16 --no signature");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Chip Signature doesn't match\nTarget : 1E : 94 : 03 \nContinue...?"), std::string::npos);
  // --yes answers the questions about files, not this one.
  EXPECT_EQ(Cli("--chip ATmega8 --sim-chip ATmega16 --yes signature").status, 1);
  EXPECT_EQ(Cli("--chip ATmega8 --sim-chip ATmega16 --force-signature signature").status, 0);
  // The state file now holds an ATmega16: another part in the socket is
  // refused with one line, and the command ends as a failed one.
  run = Cli("--chip ATmega8 signature");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Starts(run.err, "quorvel-cli: state file chip.state: ")) << run.err;
  EXPECT_EQ(run.err.find("usage"), std::string::npos) << run.err;
  std::remove((dir / "chip.state").c_str());

  run = Cli("--chip ATmega8 --sim-chip none erase");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Chip Enable Program Error\n");

  // Transfers 5 and 6 are the pre-verify's read, which finds the chip blank;
  // the fault hits the second block of the write.
  WriteFile(dir / "image.bin", std::string(300, '\x11'));
  run = Cli("--chip ATmega8 write-flash image.bin", "QUORVEL_SIM_FAULT=transfer:8");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Error USB communication in writing Flash\n");
  EXPECT_EQ(run.out.find("written"), std::string::npos);

  run = Cli("--lang zh --chip ATmega8 --sim-chip none signature");
  EXPECT_EQ(run.err, "Error: 进入编程模式错误,请检查编程器与目标板的连线是否正确?\n");
  EXPECT_EQ(Cli("--chip ATmega8 write-flash").status, 2);
  EXPECT_EQ(Cli("--chip ATmega8 write-lock 0x100").status, 2);

  // A command the part description does not offer (the window shows it
  // disabled) is refused before anything is sent.
  run = Cli("--chip AT90S1200 --sim-state other.state read-fuses", "QUORVEL_SIM_LOG=sim.log");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "quorvel-cli read-fuses: the part description of AT90S1200 offers no such command\n");
  EXPECT_EQ(ReadFile(dir / "sim.log"), "");
}

TEST_F(DeviceCommands, ProgrammersListedAndBoundById) {
  CliRun run = Cli("programmers");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "* hid:sim:hid/0  TQ-417 ISP Programmer (03EB:C8B4)  [offline image, target power and 3.3 V, pin tests, "
            "firmware update, Flash above 64 KiB]\n");

  // Several simulated USBasp devices: each with its bus and device, its kind
  // and what that kind can do; a device of another vendor is no programmer.
  // The list follows the search order (identity, then bus); the search takes the first.
  const std::string devices =
      "QUORVEL_SIM_DEVICES='1,16c0,05dc,www.fischl.de,USBasp;1,1234,5678,someone,Gadget;"
      "2,03eb,c7b4,morvantlabs,ROVerev;2,16c0,05dc,www.fischl.de,RUDura'";
  run = Cli("--simulate=usbasp programmers", devices);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "* usb:002:002  USBasp-compatible, kind 1 \"ROVerev\" (03EB:C7B4)  [offline image]\n"
            "  usb:001:002  USBasp-compatible, kind 2 \"USBasp\" (16C0:05DC)  [Flash above 64 KiB]\n"
            "  usb:002:003  USBasp-compatible, kind 3 \"RUDura\" (16C0:05DC)  [offline image]\n");

  run = Cli("--simulate=usbasp --programmer usb:002:003 --chip ATmega8 signature", devices);
  EXPECT_EQ(run.status, 0) << run.err;
  // Not found: what was searched, and where to read on.
  run = Cli("--simulate=usbasp --programmer usb:001:003 --chip ATmega8 signature", devices);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: Programmer can not be found.\nSearched only usb:001:003 (--programmer)\n"
            "See \"Troubleshooting\" in the README.\n");
  run = Cli("--programmer hid:/dev/hidraw7 --chip ATmega8 signature");
  EXPECT_EQ(run.err,
            "Error: Programmer can not be found.\nSearched only hid:/dev/hidraw7 (--programmer)\n"
            "See \"Troubleshooting\" in the README.\n");
  run = Cli("--simulate=usbasp --chip ATmega8 signature", "QUORVEL_SIM_DEVICES='1,1234,5678,someone,Gadget'");
  EXPECT_EQ(run.err,
            "Error: Programmer can not be found.\nSearched: USBasp devices\nSee \"Troubleshooting\" in the README.\n");
  run = Cli("--lang zh --simulate=usbasp --chip ATmega8 signature", "QUORVEL_SIM_DEVICES='1,1234,5678,someone,Gadget'");
  EXPECT_EQ(run.err,
            "Error: 没有发现编程器,请检查编程器是否接入?\n已查找: USBasp 设备\n"
            "请参阅 README 中的 \"Troubleshooting\" 一节。\n");
  run = Cli("--programmer /dev/hidraw7 programmers");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Starts(run.err, "quorvel-cli programmers: '/dev/hidraw7' is no programmer id")) << run.err;
}

}  // namespace
}  // namespace quorvel
