// The convert and checksum commands, run as a user runs them: the built
// quorvel-cli in a temporary folder, standard input not a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/files/file_test_support.h"

namespace quorvel {
namespace {

using test::HexRecord;
using test::ReadFile;
using test::WriteFile;

// status is the exit code when the program ended normally and -1 when a signal ended it or the
// shell could not run it; out and err hold what it printed.
struct CliRun {
  int status;
  std::string out, err;
};

// Each test gets a fresh TempDir, so files written by one test, such as an out.bin, never reach
// another.
class FileCommands : public testing::Test {
 protected:
  test::TempDir dir;

  // The shell runs the program in the test folder with LANG=C, so the locale of the machine cannot
  // change the texts compared below. args is pasted into the command unquoted, so a name with
  // spaces would split into several words. Standard input is /dev/null and never a terminal, so
  // any overwrite question is answered No.
  CliRun Cli(const std::string& args) {
    const std::string command = "cd '" + dir.Path().string() + "' && LANG=C '" QUORVEL_BIN_DIR "/quorvel-cli' " + args +
                                " >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(command.c_str());
    CliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "stdout.txt"), ReadFile(dir / "stderr.txt")};
    // Both capture files are removed so that a later Exists check or conversion in the same folder
    // sees only the test's own files.
    std::remove((dir / "stdout.txt").c_str());
    std::remove((dir / "stderr.txt").c_str());
    return run;
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir / name); }
};

// One Intel HEX data record with the 16 bytes 0x00 to 0x0F at address 0, then the end record, each
// line ending in CRLF.
const std::string kSixteen = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";

TEST_F(FileCommands, ConvertsBetweenFormats) {
  WriteFile(dir / "a.hex", kSixteen);
  CliRun run = Cli("convert a.hex a.src");
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind with position 0 matches only at the start, so this checks that the output begins with
  // the load message.
  EXPECT_EQ(run.out.rfind("Load Flash file a.hex (", 0), 0u) << run.out;
  EXPECT_EQ(ReadFile(dir / "a.src"),
            "S00600004844521B\r\nS1130000000102030405060708090A0B0C0D0E0F74\r\nS9030000FC\r\n");

  run = Cli("convert a.src a.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string bytes;
  for (int i = 0; i < 16; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(ReadFile(dir / "a.bin"), bytes);

  // app.srec must equal a.src, so the upper-case .HEX name and the .srec name are read and written
  // as the .hex and .src names are.
  WriteFile(dir / "FIRMWARE.HEX", kSixteen);  // the names of other tools, in any case
  run = Cli("convert FIRMWARE.HEX app.srec");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "app.srec"), ReadFile(dir / "a.src"));

  // With --eeprom the load is labelled as EEPROM, and the 16 raw bytes come back as exactly the
  // text of kSixteen, CRLF included.
  run = Cli("convert --eeprom a.bin back.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Load Eeprom file a.bin (", 0), 0u) << run.out;
  EXPECT_EQ(ReadFile(dir / "back.hex"), kSixteen);
}

// Every case must end with status 1, its own message, then the line naming the output that was not
// written, and neither out.bin nor out.hex may exist.
TEST_F(FileCommands, AFailedLoadWritesNothing) {
  struct Case {
    const char* args;
    const char* input;
    std::string content;
    std::string message;
  };
  // Cases with a null input write no file, so the open fails with the reason shown; folder.hex is
  // made a folder just below, before the loop.
  const Case cases[] = {
      {"convert bad.hex out.bin", "bad.hex", ":00000001FE\r\n", "Error: Invalid EOF Record\n"},
      {"convert bad.hex out.bin", "bad.hex", HexRecord(0, 0, {1}) + "\r\n",
       "Error: File Read Operation Failed\nError: Error reading File\n"},
      {"convert bad.src out.bin", "bad.src", "S1040000AA50\r\nS9\r\n", "Error: Checksum Error\n"},
      {"convert --eeprom big.bin out.hex", "big.bin", std::string(8193, 'x'), "Error: File is too big for Buffer\n"},
      // The file and the reason, whatever the format.
      {"convert missing.bin out.hex", nullptr, "", "Error: Can't open File missing.bin: no such file\n"},
      {"convert missing.hex out.bin", nullptr, "", "Error: Can't open File missing.hex: no such file\n"},
      {"convert --eeprom missing.src out.bin", nullptr, "", "Error: Can't open File missing.src: no such file\n"},
      {"convert sub/x.eep out.bin", nullptr, "", "Error: Can't open File sub/x.eep: no such file\n"},
      {"convert folder.hex out.bin", nullptr, "", "Error: Can't open File folder.hex: is a folder\n"},
      {"convert locked.bin out.hex", "locked.bin", "x", "Error: Can't open File locked.bin: permission denied\n"},
      {"--lang zh convert missing.bin out.hex", nullptr, "", "Error: 不能打开文件 missing.bin: 文件不存在\n"},
  };
  std::filesystem::create_directory(dir / "folder.hex");
  // The locked case is skipped for root, because root can read a file with mode 0 and the load
  // would succeed.
  const bool root = geteuid() == 0;  // root reads every file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.input) WriteFile(dir / c.input, c.content);
    // The file is written first and only then made unreadable; writing it after chmod 0 would
    // fail.
    if (std::string(c.args).find("locked") != std::string::npos) {
      if (root) continue;
      chmod((dir / "locked.bin").c_str(), 0);
    }
    // The output is the last word of args, e.g. "convert --eeprom big.bin out.hex" gives out.hex.
    const std::string args = c.args, output = args.substr(args.rfind(' ') + 1);
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message + "quorvel-cli convert: nothing written to " + output + "\n");
    EXPECT_FALSE(Exists("out.bin") || Exists("out.hex"));
  }
}

// A HEX file with only an end record becomes an empty binary, and an empty binary becomes a HEX
// file holding just the end record.
TEST_F(FileCommands, AFileWithoutDataConvertsToAnEmptyImage) {
  WriteFile(dir / "end.hex", ":00000001FF\r\n");
  WriteFile(dir / "empty.bin", "");
  CliRun run = Cli("convert end.hex out.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.bin"), "");
  run = Cli("convert empty.bin out.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.hex"), ":00000001FF\r\n");
}

TEST_F(FileCommands, AsksBeforeReplacingTheOutput) {
  WriteFile(dir / "a.hex", kSixteen);
  WriteFile(dir / "out.bin", "old");
  // Both with no answer option and with --no the question is declined, the command exits 1, and
  // out.bin keeps its three bytes.
  for (const char* answer : {"", "--no "}) {  // no terminal: the answer is No
    const CliRun run = Cli(std::string(answer) + "convert a.hex out.bin");
    EXPECT_EQ(run.status, 1) << "a declined overwrite produced nothing";
    EXPECT_EQ(run.err, "Info: File already exists\nOverwrite ?\nNo\nquorvel-cli convert: nothing written to out.bin\n");
    EXPECT_EQ(ReadFile(dir / "out.bin"), "old");
  }
  // --yes replaces the file with the 16 data bytes of kSixteen.
  const CliRun run = Cli("--yes convert a.hex out.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(dir / "out.bin").size(), 16u);
}

// The message names the first folder of the path that is missing, no/such, and has no "nothing
// written" line.
TEST_F(FileCommands, AFailedSaveExitsWithOne) {
  WriteFile(dir / "a.hex", kSixteen);
  const CliRun run = Cli("convert a.hex no/such/folder.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvel-cli convert: cannot write no/such/folder.bin: no folder no/such\n");
}

// A save writes the format a load of the same name reads: what was saved
// loads back as itself, whatever the name.
TEST_F(FileCommands, SavedFilesLoadBackAsThemselves) {
  WriteFile(dir / "a.hex", kSixteen);
  // Each name is saved, loaded back into back.hex and compared; back.hex is removed after each
  // round so the next conversion does not meet the overwrite question, which would answer No and
  // fail.
  for (const char* name : {"out.dat", "out", "out.img", "out.eep", "out.s19", "out.ihx"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Cli(std::string("convert a.hex ") + name).status, 0);
    ASSERT_EQ(Cli(std::string("convert ") + name + " back.hex").status, 0);
    EXPECT_EQ(ReadFile(dir / "back.hex"), kSixteen);
    std::remove((dir / "back.hex").c_str());
  }
  std::string bytes;
  for (int i = 0; i < 16; ++i) bytes += static_cast<char>(i);
  // The names out.dat and out, with no known extension, are saved as plain binary.
  EXPECT_EQ(ReadFile(dir / "out.dat"), bytes);
  EXPECT_EQ(ReadFile(dir / "out"), bytes);
}

// Help lists every command on its own line with the exit statuses; help
// COMMAND shows one; an option a command does not take is named as such.
TEST_F(FileCommands, HelpAndUnknownOptions) {
  for (const char* args : {"help", "--help", "-?", "-h"}) {
    SCOPED_TRACE(args);
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 0);
    for (const char* line : {"\n  help [COMMAND]", "\n  write-flash IN", "\n  auto [STEPS]", "--verify-flash",
                             "130 the operation was stopped"})
      EXPECT_NE(run.out.find(line), std::string::npos) << line;
    // Each line, measured from start to its newline, must be under 80 columns; if the text does
    // not end in a newline, find gives npos and the last line fails the check.
    size_t start = 0;
    while (start < run.out.size()) {  // lines wrap before 80 columns
      const size_t end = run.out.find('\n', start);
      EXPECT_LT(end - start, 80u) << run.out.substr(start, end - start);
      start = end + 1;
    }
  }
  CliRun run = Cli("help write-flash");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: quorvel-cli [options] write-flash IN [--no-verify]\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("load IN as Load Flash does"), std::string::npos) << run.out;
  // An unknown command name after help is a usage error, status 2.
  EXPECT_EQ(Cli("help no-such-command").status, 2);

  WriteFile(dir / "app.hex", kSixteen);
  // An option after the command is reported with the command's name, and the same option before
  // the command as an unknown global option.
  run = Cli("--chip ATmega8 write-flash app.hex --verify");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("quorvel-cli write-flash: unknown option --verify\n", 0), 0u) << run.err;
  run = Cli("--verify write-flash app.hex");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("quorvel-cli: unknown option --verify\n", 0), 0u) << run.err;
}

// Missing or extra operands, or an option convert does not take, all exit with 2.
TEST_F(FileCommands, WrongUsageExitsWithTwo) {
  for (const char* args :
       {"convert", "convert a.hex", "convert a b c", "convert --flash a b", "checksum", "checksum a b"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args).status, 2);
  }
}

// The label is Flash:size/part size, with a part size of 0 when no --chip is given.
TEST_F(FileCommands, ChecksumShowsTheLabelsOfLoadFlash) {
  WriteFile(dir / "a.hex", kSixteen);
  WriteFile(dir / "odd.bin", "\x01\x02\x03");
  CliRun run = Cli("checksum a.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  // Little-endian words 0x0100, 0x0302 and so on up to 0x0F0E sum to 0x4038, and its complement is
  // 0xBFC7.
  EXPECT_EQ(run.out, "Flash:16/0\nCheckSum = BFC7\n");
  // For odd.bin, 0x0201 + 0xFF03 = 0x10104; the carry folded back gives 0x0105, and its complement
  // is 0xFEFA.
  run = Cli("checksum odd.bin");                       // rounded up to 4 with an 0xFF byte
  EXPECT_EQ(run.out, "Flash:4/0\nCheckSum = FEFA\n");  // 0x0201 + 0xFF03, folded
  run = Cli("--chip ATmega8 checksum a.hex");          // the size of the chosen part
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Flash:16/8192\nCheckSum = BFC7\n");
  WriteFile(dir / "bad.hex", ":00000001FE\r\n");
  run = Cli("checksum bad.hex");
  EXPECT_EQ(run.status, 1);
  // A failed load still prints the label and the checksum of an empty image: the complement of a
  // zero sum is FFFF.
  EXPECT_EQ(run.out, "Flash:0/0\nCheckSum = FFFF\n");
  EXPECT_EQ(run.err, "Error: Invalid EOF Record\n");
  run = Cli("checksum missing.rom");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Can't open File missing.rom: no such file\n");
}

// The other tools of the trade read what we write and write what we read.
bool HaveTool(const char* name) {
  // command -v succeeds only when the shell finds the tool on its search path.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ImageBytes(size_t size) {
  std::vector<uint8_t> image = test::ImageWithGaps(size, 42);
  // Both ends are set to 0x00 so that a tool cutting its binary from the first to the last data
  // byte gives the same length as image.
  image.front() = 0x00;  // the other tools start their binary at the first data byte
  image.back() = 0x00;   // and end it at the last
  return std::string(image.begin(), image.end());
}

TEST_F(FileCommands, AgreesWithSrecCat) {
  if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat is not installed";
  // 0x18000 bytes is 96 KiB, so addresses above 0xFFFF are written and read in both formats.
  const std::string image = ImageBytes(0x18000);  // past 64 KiB
  WriteFile(dir / "image.bin", image);
  ASSERT_EQ(Cli("convert image.bin ours.hex").status, 0);
  ASSERT_EQ(Cli("convert image.bin ours.src").status, 0);
  const std::string d = "cd '" + dir.Path().string() + "' && ";
  // -fill 0xFF over 0 to 0x18000 fills the holes between records so that back1.bin has the full
  // image length.
  ASSERT_EQ(std::system((d + "srec_cat ours.hex -intel -fill 0xFF 0 0x18000 -o back1.bin -binary").c_str()), 0);
  ASSERT_EQ(std::system((d + "srec_cat ours.src -motorola -fill 0xFF 0 0x18000 -o back2.bin -binary").c_str()), 0);
  EXPECT_TRUE(ReadFile(dir / "back1.bin") == image);
  EXPECT_TRUE(ReadFile(dir / "back2.bin") == image);

  ASSERT_EQ(std::system((d + "srec_cat image.bin -binary -o theirs.hex -intel").c_str()), 0);
  ASSERT_EQ(std::system((d + "srec_cat image.bin -binary -o theirs.src -motorola -execution-start-address 0").c_str()),
            0);
  ASSERT_EQ(Cli("convert theirs.hex from_hex.bin").status, 0);
  ASSERT_EQ(Cli("convert theirs.src from_srec.bin").status, 0);
  EXPECT_TRUE(ReadFile(dir / "from_hex.bin") == image);
  EXPECT_TRUE(ReadFile(dir / "from_srec.bin") == image);
}

TEST_F(FileCommands, AgreesWithObjcopy) {
  if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy is not installed";
  // 0x12340 bytes also runs past 64 KiB but ends away from a 64 KiB boundary.
  const std::string image = ImageBytes(0x12340);
  WriteFile(dir / "image.bin", image);
  ASSERT_EQ(Cli("convert image.bin ours.hex").status, 0);
  ASSERT_EQ(Cli("convert image.bin ours.src").status, 0);
  const std::string d = "cd '" + dir.Path().string() + "' && ";
  // --gap-fill 0xFF fills the holes between records, so the binary covers the whole range from
  // first to last data byte.
  ASSERT_EQ(std::system((d + "objcopy -I ihex -O binary --gap-fill 0xFF ours.hex back1.bin").c_str()), 0);
  ASSERT_EQ(std::system((d + "objcopy -I srec -O binary --gap-fill 0xFF ours.src back2.bin").c_str()), 0);
  EXPECT_TRUE(ReadFile(dir / "back1.bin") == image);
  EXPECT_TRUE(ReadFile(dir / "back2.bin") == image);

  ASSERT_EQ(std::system((d + "objcopy -I binary -O ihex image.bin theirs.hex").c_str()), 0);
  ASSERT_EQ(std::system((d + "objcopy -I binary -O srec image.bin theirs.src").c_str()), 0);
  ASSERT_EQ(Cli("convert theirs.hex from_hex.bin").status, 0);
  ASSERT_EQ(Cli("convert theirs.src from_srec.bin").status, 0);
  EXPECT_TRUE(ReadFile(dir / "from_hex.bin") == image);
  EXPECT_TRUE(ReadFile(dir / "from_srec.bin") == image);
}

}  // namespace
}  // namespace quorvel
