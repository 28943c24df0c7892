// The chip database's command-line side: chips, chip NAME and the --chip
// selection that device commands use.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "chipdb/catalogue.h"
#include "cli/chip_select.h"
#include "core/clock.h"
#include "tests/chipdb/temp_dir.h"

namespace quorvel::cli {
namespace {

// Like the catalogue test's builder, but with zero class, subclass and socket fields and fixed
// sizes, so only the name, the programming class and the description file vary.
std::string Part(const std::string& name, int prgClass, const std::string& xml) {
  return "<NAME>" + name + "</NAME><prgClass>" + std::to_string(prgClass) +
         "</prgClass><ChipClass>0</ChipClass><SubClass>0</SubClass><ZIFNO>0</ZIFNO><flashsize>8192</flashsize>"
         "<pagesize>64</pagesize><XmlName>" +
         xml + "</XmlName>";
}

// Returns an empty string when the file cannot be opened, for example when the tool wrote no
// output.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ChipCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ATmega8 and ATmega88 are class 1 and ATtiny15 is class 2, which the tests treat as
    // high-voltage only. Broken's description has a LockRCMD that is not a number, so selecting or
    // describing it fails with a conversion error.
    dir.Write("data/config.xml",
              "<CLASS0><NAME>AVR</NAME><TYPE0><NAME>ATmega</NAME>"
              "<PART0>" +
                  Part("ATmega8", 1, "m8.xml") +
                  "</PART0>"
                  "<PART1>" +
                  Part("ATmega88", 1, "m88.xml") +
                  "</PART1>"
                  "<PART2>" +
                  Part("ATtiny15", 2, "t15.xml") +
                  "</PART2>"
                  "<PART3>" +
                  Part("Broken", 0, "bad.xml") + "</PART3></TYPE0></CLASS0>");
    dir.Write("data/eng/m8.xml",
              "<AVRPART><ADMIN><SIGNATURE><ADDR000>$1E</ADDR000><ADDR001>$93</ADDR001>"
              "<ADDR002>$07</ADDR002></SIGNATURE></ADMIN><PROGRAMMING><PROG_FLASH/>"
              "</PROGRAMMING></AVRPART>");
    dir.Write("data/eng/m88.xml", "<AVRPART><PROGRAMMING><PROG_FLASH/></PROGRAMMING></AVRPART>");
    dir.Write("data/eng/t15.xml", "<AVRPART><PROGRAMMING><PROG_FLASH/></PROGRAMMING></AVRPART>");
    dir.Write("data/eng/bad.xml", "<AVRPART><PROGRAMMING><LockRCMD>0xZZ</LockRCMD></PROGRAMMING></AVRPART>");
  }

  struct Run {
    int status;
    std::string out, err;
  };
  Run Cli(const std::string& args, const std::string& env = "") {
    // Runs the built tool through the shell in the temp folder, with LANG=C for English messages,
    // stdin from /dev/null, and both outputs sent to files. args is pasted in unquoted, so the
    // shell splits it into words, and env goes before the command as variable assignments.
    const std::string command = "cd '" + dir.Path() + "' && LANG=C " + env + " '" QUORVEL_BIN_DIR "/quorvel-cli' " +
                                args + " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    // The status is -1 when the tool did not exit normally, for example when a signal killed it.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(dir.Path() + "/out.txt"), ReadAll(dir.Path() + "/err.txt")};
  }

  // In-process selection (the session's context has no hardware).
  bool Select(GlobalOptions options, int& status) {
    // Each call builds a new Session over the temp data, so no case inherits the last one's
    // selection. status starts at -1 so that a case can tell it was left untouched.
    options.dataDir = dir.Path() + "/data";
    session = std::make_unique<Session>(options);
    status = -1;
    return SelectChipFromOptions(*session, db, &status);
  }

  test::TempDir dir;
  std::unique_ptr<Session> session;
  chipdb::ChipDatabase db;
};

TEST_F(ChipCommandsTest, ChipsListsTheSelectorAndExportsIt) {
  // chips takes the folder from --data or from QUORVEL_DATA, and --export writes chiplist.txt with
  // CRLF endings into the working folder. A missing catalogue exits 1 and an extra word exits 2.
  Run run = Cli("--data data chips");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ATmega8\nATmega88\nATtiny15\nBroken\n");
  run = Cli("chips --export", "QUORVEL_DATA=data");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir.Path() + "/chiplist.txt"), "ATmega8\r\nATmega88\r\nATtiny15\r\nBroken\r\n");
  run = Cli("--data nowhere chips");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no chip catalogue"), std::string::npos) << run.err;
  EXPECT_EQ(Cli("--data data chips extra").status, 2);
}

TEST_F(ChipCommandsTest, ChipShowsOnePart) {
  // The name is matched without regard to case.
  Run run = Cli("--data data chip atmega8");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Name:           ATmega8\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Signature:      1E : 93 : 07"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Commands:       Auto, Read Signature, Read Flash"), std::string::npos) << run.out;
  run = Cli("--data data --lang zh chip ATtiny15");  // high-voltage only: still described
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("自动, 读出 Flash"), std::string::npos) << run.out;
  // Broken fails on its description with status 1. An unknown name exits 2 and lists the closest
  // names; a missing name also exits 2.
  run = Cli("--data data chip Broken");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("'0xZZ' is not a valid integer value"), std::string::npos) << run.err;
  run = Cli("--data data chip ATmega9");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown chip 'ATmega9'; closest: ATmega8, ATmega88"), std::string::npos) << run.err;
  EXPECT_EQ(Cli("--data data chip").status, 2);
}

TEST_F(ChipCommandsTest, SelectChipFromOptions) {
  // ATMEGA88 matches entry 1 regardless of case, and ATtiny15 is refused without hv but selected
  // as entry 2 with it. Empty and unknown names are usage errors and Broken is a failure; the
  // status stays at -1 whenever the selection succeeds.
  struct {
    const char* chip;
    bool hv;
    bool ok;
    int status;
    int entry;
  } cases[] = {{"ATMEGA88", false, true, -1, 1},       {"ATtiny15", false, false, kExitUsage, -1},
               {"ATtiny15", true, true, -1, 2},        {"", false, false, kExitUsage, -1},
               {"nope", false, false, kExitUsage, -1}, {"broken", false, false, kExitFailed, -1}};
  for (const auto& c : cases) {
    GlobalOptions options;
    options.chip = c.chip;
    options.hv = c.hv;
    int status;
    EXPECT_EQ(Select(options, status), c.ok) << c.chip;
    EXPECT_EQ(status, c.status) << c.chip;
    if (c.ok) {
      ProgrammingContext& ctx = session->Context();
      EXPECT_TRUE(ctx.ChipSelected);
      EXPECT_EQ(ctx.CurrentChip, &ctx.ChipList[c.entry]) << c.chip;
      EXPECT_EQ(ctx.SelectedChipIndex, c.entry);
      // A successful selection also fills the command list.
      EXPECT_TRUE(db.commands.HasCommand(chipdb::CommandId::ReadFlash));
    }
  }
}

// "mega32" is contained in three names, which come first in the order shown. "w25q65" is contained
// in none, and W25Q64 is one character away from it.
TEST(ClosestChipNamesTest, PrefersContainingNamesThenDistance) {
  chipdb::ChipSelector selector;
  for (const char* n : {"ATtiny85", "ATmega328P", "W25Q64", "ATmega32", "ATmega328"}) selector.items.push_back({n, 22});
  EXPECT_EQ(ClosestChipNames(selector, "mega32", 3), (std::vector<std::string>{"ATmega32", "ATmega328", "ATmega328P"}));
  EXPECT_EQ(ClosestChipNames(selector, "w25q65", 1), (std::vector<std::string>{"W25Q64"}));
}

}  // namespace
}  // namespace quorvel::cli
