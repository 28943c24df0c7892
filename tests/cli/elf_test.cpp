// ELF programs as avr-gcc links them: built here from a small C file, written
// through the simulated USBasp and compared with what avr-objcopy extracts;
// damaged ELF files are refused with one error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::ReadFile;
using test::WriteFile;

// A .eeprom variable, fuses, and .data whose initial values sit in Flash behind the code.
const char* kBlink = R"(#include <avr/eeprom.h>
#include <avr/io.h>

FUSES = {.low = 0xE2, .high = 0xD9, .extended = 0xFD};

uint8_t EEMEM settings[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
volatile uint8_t ticks = 7;

int main(void) {
  DDRB |= _BV(DDB5);
  for (;;) {
    PORTB ^= _BV(PORTB5);
    ticks += eeprom_read_byte(&settings[ticks % 5]);
  }
}
)";

class ElfImages : public testing::Test {
 protected:
  test::TempDir dir;

  void SetUp() override {
    WriteFile(dir / "blink.c", kBlink);
    ASSERT_EQ(Shell("avr-gcc -mmcu=atmega328p -Os -o blink.elf blink.c"), 0) << "avr-gcc (Debian gcc-avr) is needed";
    ASSERT_EQ(Shell("avr-gcc -mmcu=atmega328p -Os -c -o blink.o blink.c"), 0);
    // What the toolchain's own tool takes out of the program.
    ASSERT_EQ(Shell("avr-objcopy -O binary -j .text -j .data blink.elf flash.bin && "
                    "avr-objcopy -O binary -j .eeprom --change-section-lma .eeprom=0 blink.elf eeprom.bin && "
                    "avr-objcopy -O binary -j .fuse --change-section-lma .fuse=0 blink.elf fuse.bin"),
              0);
  }
  int Shell(const std::string& command) {
    return std::system(("cd '" + dir.Path().string() + "' && " + command + " >/dev/null 2>&1").c_str());
  }
  CliRun Cli(const std::string& args) {
    return test::RunCli(dir, "", "--simulate=usbasp --chip ATmega328P --sim-state m328p.state " + args);
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(ElfImages, TheChipHoldsWhatObjcopyExtracts) {
  const std::string flash = ReadFile(dir / "flash.bin"), eeprom = ReadFile(dir / "eeprom.bin");
  ASSERT_GT(flash.size(), 0xF0u);
  ASSERT_EQ(eeprom, std::string("\x11\x22\x33\x44\x55", 5));

  // Recognised by its magic, whatever its name.
  ASSERT_EQ(Shell("cp blink.elf blink.program"), 0);
  CliRun run = Cli("write-flash blink.program");
  ASSERT_EQ(run.status, 0) << run.err;
  run = Cli("write-eeprom blink.elf");
  ASSERT_EQ(run.status, 0) << run.err;
  run = Cli("write-fuses blink.elf");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "Fuses to write:    low 0xE2, high 0xD9, extended 0xFD\n")) << run.out;

  run = Cli("read-flash back.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "back.bin"), flash);
  run = Cli("read-eeprom back-eeprom.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "back-eeprom.bin"), eeprom);
  run = Cli("read-fuses");
  EXPECT_TRUE(Has(run.out, "low 0xE2\nhigh 0xD9\nextended 0xFD\n")) << run.out;

  // convert takes it like any other image.
  EXPECT_EQ(test::RunCli(dir, "", "convert blink.elf out.bin").status, 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), flash);
  EXPECT_EQ(test::RunCli(dir, "", "convert --eeprom blink.elf out.eep.bin").status, 0);
  EXPECT_EQ(ReadFile(dir / "out.eep.bin"), eeprom);
}

TEST_F(ElfImages, ADamagedElfGetsOneClearError) {
  const std::string elf = ReadFile(dir / "blink.elf");
  WriteFile(dir / "cut.elf", elf.substr(0, 300));  // the section headers are gone
  std::string headers = elf;
  headers[0x20] = '\x7F';  // the section header table far beyond the file's end
  headers[0x21] = '\x7F';
  WriteFile(dir / "headers.elf", headers);
  WriteFile(dir / "magic.elf", std::string("\x7F"
                                           "ELF",
                                           4));

  struct Case {
    const char* file;
    const char* why;
  };
  const Case cases[] = {
      {"cut.elf", "it is damaged ("},
      {"headers.elf", "it is damaged ("},
      {"magic.elf", "it is damaged ("},
      {"blink.o", "it is no linked program (an object file or library instead)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CliRun run = Cli(std::string("write-flash ") + c.file);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(std::string("Error: Can't load the ELF file ") + c.file + ": " + c.why, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_FALSE(Has(run.out, "successfully")) << run.out;

    run = test::RunCli(dir, "", std::string("convert ") + c.file + " out.hex");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "nothing written")) << run.err;
  }
}

}  // namespace
}  // namespace quorvel
