// Writes that move only what changed, counted on the wire: the transfer logs
// of the simulated programmers (QUORVEL_SIM_LOG) of runs of the built
// quorvel-cli; and the progress the command line draws for each phase.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "cli/terminal_port.h"
#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::ReadFile;
using test::WriteFile;

// Bytes that are never 0xFF, so every one of them must be written.
std::string Data(size_t n, unsigned seed) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += static_cast<char>((seed >> 16) % 255);
  }
  return out;
}

size_t Lines(const std::string& text, const std::string& head) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.rfind(head, 0) == 0;
  return n;
}

class WriteChanges : public testing::Test {
 protected:
  test::TempDir dir;

  // One run on the simulated programmer; its transfer log is kept in `log`.
  CliRun Cli(const std::string& programmer, const std::string& args) {
    std::remove((dir / "wire.log").c_str());
    CliRun run = test::RunCli(dir, "QUORVEL_SIM_LOG=wire.log",
                              "--simulate=" + programmer + " --sim-state chip.state " + args);
    log = ReadFile(dir / "wire.log");
    return run;
  }
  std::string log;
};

struct Wire {
  const char* programmer;
  const char* transfer;  // the head of each transfer's log line
  const char* write;     // the head of an EEPROM data write
};
const Wire kWires[] = {
    {"usbasp", "usb ctrl", "usb ctrl 40 08"},
    {"hid", "hid ", "hid  set2"},
};

// The same 4 KiB written twice: the second run reads the EEPROM once (no
// more than read-eeprom costs), writes nothing and needs no verify; a run
// with two changed bytes writes only where they lie.
TEST_F(WriteChanges, EepromWritesOnlyWhatDiffers) {
  const std::string image = Data(4096, 7);
  WriteFile(dir / "data.bin", image);
  for (const Wire& w : kWires) {
    SCOPED_TRACE(w.programmer);
    std::remove((dir / "chip.state").c_str());
    CliRun run = Cli(w.programmer, "--chip ATmega2560 write-eeprom data.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t firstWrites = Lines(log, w.write), firstTransfers = Lines(log, w.transfer);
    ASSERT_GT(firstWrites, 0u);

    run = Cli(w.programmer, "--chip ATmega2560 write-eeprom data.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("EEPROM already holds this data ("), std::string::npos) << run.out;
    EXPECT_EQ(Lines(log, w.write), 0u);
    const size_t secondTransfers = Lines(log, w.transfer);
    EXPECT_LE(secondTransfers * 2, firstTransfers);
    run = Cli(w.programmer, "--chip ATmega2560 read-eeprom");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(secondTransfers, Lines(log, w.transfer));

    std::string changed = image;
    changed[100] = 0x11;
    changed[4000] = 0x22;
    WriteFile(dir / "changed.bin", changed);
    run = Cli(w.programmer, "--chip ATmega2560 write-eeprom changed.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(log, w.write), 2u);
    std::remove((dir / "back.bin").c_str());
    ASSERT_EQ(Cli(w.programmer, "--chip ATmega2560 read-eeprom back.bin").status, 0);
    EXPECT_EQ(ReadFile(dir / "back.bin"), changed);
  }
}

// Pre-verify: an image the chip already holds costs a comparison no dearer
// than verify-flash, on AVR and AT89S parts; --no-preverify writes it again;
// an erased chip is told apart at its first block and written.
TEST_F(WriteChanges, FlashPreverify) {
  struct Case {
    const char* programmer;
    const char* chip;
    const char* transfer;
  } cases[] = {{"usbasp", "ATmega328P", "usb ctrl"}, {"hid", "AT89S52", "hid "}};
  WriteFile(dir / "app.bin", Data(3000, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    std::remove((dir / "chip.state").c_str());
    const std::string chip = std::string("--chip ") + c.chip + " ";
    CliRun run = Cli(c.programmer, chip + "write-flash app.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Flash written successfully"), std::string::npos) << run.out;

    run = Cli(c.programmer, chip + "write-flash app.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Flash already holds this image ("), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("written successfully"), std::string::npos) << run.out;
    const size_t again = Lines(log, c.transfer);
    ASSERT_EQ(Cli(c.programmer, chip + "verify-flash app.bin").status, 0);
    const size_t verify = Lines(log, c.transfer);
    EXPECT_LE(again, verify);

    run = Cli(c.programmer, chip + "write-flash --no-preverify app.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Flash written successfully"), std::string::npos) << run.out;

    // On an erased chip the comparison stops at the first block that
    // differs: the write costs hardly more than one without pre-verify.
    ASSERT_EQ(Cli(c.programmer, chip + "erase").status, 0);
    run = Cli(c.programmer, chip + "write-flash --no-verify app.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Flash written successfully"), std::string::npos) << run.out;
    const size_t compared = Lines(log, c.transfer);
    ASSERT_EQ(Cli(c.programmer, chip + "erase").status, 0);
    ASSERT_EQ(Cli(c.programmer, chip + "write-flash --no-verify --no-preverify app.bin").status, 0);
    const size_t plain = Lines(log, c.transfer);
    EXPECT_LE(plain, compared);
    EXPECT_LE((compared - plain) * 10, verify) << compared << " against " << plain;
  }
}

// Auto with its erase box ticked leaves a chip that holds the image alone.
TEST_F(WriteChanges, AutoPassesOverAFlashThatHoldsTheImage) {
  WriteFile(dir / "app.bin", Data(2000, 5));
  const std::string autoRun =
      "--chip ATmega328P --yes auto --erase --blank-check --write-flash --verify-flash --flash app.bin";
  CliRun run = Cli("hid", autoRun);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("Flash already holds this image"), std::string::npos) << run.out;
  EXPECT_EQ(Lines(log, "avr instr AC 80"), 1u);
  run = Cli("hid", autoRun);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Flash already holds this image ("), std::string::npos) << run.out;
  EXPECT_EQ(Lines(log, "avr instr AC 80"), 0u);
  run = Cli("hid", "--no-preverify " + autoRun);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(log, "avr instr AC 80"), 1u);
}

// 25-series Flash: only sectors whose contents differ are touched, a sector
// is erased (0x20) only where a bit must go back to 1, blank ones never.
TEST_F(WriteChanges, SerialFlashSectors) {
  // Sector 0 data, sector 1 blank, sector 2 data ending in a non-blank byte.
  std::string image = Data(3 * 4096, 11);
  image.replace(4096, 4096, std::string(4096, '\xFF'));
  image[10] = 0x7F;
  image[8192 + 5] = 0x00;
  WriteFile(dir / "a.bin", image);
  CliRun run = Cli("hid", "--chip EN25F40 write-flash a.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(log, "spi cmd   20"), 0u);
  EXPECT_EQ(Lines(log, "spi cmd   C7"), 0u);

  std::string changed = image;
  changed[10] = 0x3F;        // bits only cleared: programmed without an erase
  changed[8192 + 5] = 0x5A;  // bits set again: its sector is erased
  WriteFile(dir / "b.bin", changed);
  run = Cli("hid", "--chip EN25F40 write-flash b.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(log, "spi cmd   20"), 1u);
  EXPECT_EQ(Lines(log, "spi cmd   20 00 20 00"), 1u) << "the erase of the third sector";
  ASSERT_EQ(Cli("hid", "--chip EN25F40 read-flash back.bin").status, 0);
  EXPECT_EQ(ReadFile(dir / "back.bin").substr(0, changed.size()), changed);

  run = Cli("hid", "--chip EN25F40 write-flash b.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(log, "spi cmd   20"), 0u);
  EXPECT_EQ(Lines(log, "spi cmd   02"), 0u);
}

// Fuse and lock values the chip already holds are not written again.
TEST_F(WriteChanges, IdenticalFusesAndLockAreSkipped) {
  for (const char* programmer : {"usbasp", "lpt"}) {
    SCOPED_TRACE(programmer);
    std::remove((dir / "chip.state").c_str());
    const std::string chip = "--chip ATmega328P ";
    ASSERT_EQ(Cli(programmer, chip + "write-fuses 0xE2,0xD9,0xFD").status, 0);
    EXPECT_EQ(Lines(log, "avr instr AC A0"), 1u);
    CliRun run = Cli(programmer, chip + "write-fuses 0xE2,0xD9,0xFD");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Fuse Bits already hold these values ("), std::string::npos) << run.out;
    EXPECT_EQ(Lines(log, "avr instr AC A"), 0u);

    ASSERT_EQ(Cli(programmer, chip + "write-lock 0xFC").status, 0);
    EXPECT_EQ(Lines(log, "avr instr AC E0"), 1u);
    run = Cli(programmer, chip + "write-lock 0xFC");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Lock Bits already hold this value ("), std::string::npos) << run.out;
    EXPECT_EQ(Lines(log, "avr instr AC E0"), 0u);
  }
}

// The offline image carries its fuse values to every chip: the lock-out
// guard judges them as write-fuses does.
TEST_F(WriteChanges, ImageWriteGuardsTheFuses) {
  const std::string image = "--chip ATmega328P --yes image write --write-fuses --fuses 0x62,0x59,0xFF";
  CliRun run = Cli("hid", image);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Refused: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("RSTDISBL"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("quorvel-cli image: nothing was stored; --force-fuses"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(log, "hid "), 0u);
  run = Cli("hid", image + " --force-fuses");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Warning: "), std::string::npos) << run.err;
}

// --json progress objects name the memory transfer's stage and its rate;
// the write's last one covers all of its bytes.
TEST_F(WriteChanges, JsonProgressNamesTheStage) {
  WriteFile(dir / "app.bin", Data(3000, 9));
  const CliRun run = Cli("usbasp", "--chip ATmega328P --json write-flash --no-verify app.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"done\":3000,\"total\":3000,\"stage\":\"write\",\"seconds\":"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"stage\":\"verify\""), std::string::npos) << "the pre-verify's comparison";
  EXPECT_NE(run.out.find("\"bytes_per_second\":"), std::string::npos);
}

// The bar names the phase, the bytes and the rate; each phase leaves one
// finished line behind. Standard output stays clean.
TEST(TerminalProgress, OneLinePerPhase) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  {
    cli::TerminalPort port(cli::AutoAnswer::No, out, err, 1);
    port.ProgressMax(8192);
    port.ProgressVisible(true);
    port.PhaseProgress({ProgressPhase::Write, 0, 8192, 0.0});
    port.PhaseProgress({ProgressPhase::Write, 4096, 8192, 1.0});
    port.PhaseProgress({ProgressPhase::Write, 8192, 8192, 2.0});
    port.ProgressVisible(false);
  }
  auto text = [](std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
  };
  EXPECT_EQ(text(out), "");
  const std::string shown = text(err);
  EXPECT_NE(shown.find(" 50% write 4.0 KiB / 8.0 KiB, 4.0 KiB/s"), std::string::npos) << shown;
  EXPECT_NE(shown.find("100% write 8.0 KiB / 8.0 KiB, 4.0 KiB/s\033[K\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
}

}  // namespace
}  // namespace quorvel
