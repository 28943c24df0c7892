// Inputs and outputs at hostile paths (folders, FIFOs, devices, links,
// read-only folders), the names shown from files, and the temporary files
// that a killed save leaves behind.
#include "files/safe_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/cleanup.h"
#include "files/output_file.h"
#include "tests/files/file_test_support.h"

namespace quorvel::files {
namespace {

using test::ReadFile;
using test::WriteFile;

class SafePaths : public testing::Test {
 protected:
  test::TempDir dir;
  void SetUp() override {
    WriteFile(dir / "file", "content");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_directory(dir / "locked");
    WriteFile(dir / "locked/inside", "x");
    ::chmod((dir / "locked").c_str(), 0555);
  }
  void TearDown() override { ::chmod((dir / "locked").c_str(), 0755); }
};

TEST_F(SafePaths, InputsAreRegularFilesOnly) {
  struct Case {
    std::string path, why;
    bool missing;
  } cases[] = {
      {dir / "folder", "is a folder", false}, {dir / "fifo", "is a FIFO", false},  // never waits for a writer
      {"/dev/null", "is a device", false},     {dir / "none", "No such file or directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool missing = false;
    std::string why;
    EXPECT_EQ(OpenRegularInput(c.path, &missing, &why), -1);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(NotAFile(c.path), c.missing ? "" : c.why);
  }
  std::string data, why;
  ASSERT_TRUE(ReadRegularFile(dir / "link", data, 100));  // a link reads as its file
  EXPECT_EQ(data, "content");
  EXPECT_FALSE(ReadRegularFile(dir / "file", data, 3, nullptr, &why));
  EXPECT_EQ(why, "larger than 3 bytes");
}

TEST_F(SafePaths, OutputsAreCheckedBeforeTheyAreWritten) {
  const bool root = ::geteuid() == 0;  // root writes into read-only folders
  struct Case {
    std::string path;
    OutputUse use;
    bool ok;
    std::string why;
  } cases[] = {
      {dir / "new", OutputUse::kReplaced, true, ""},
      {dir / "file", OutputUse::kReplaced, true, ""},
      {dir / "link", OutputUse::kAppended, true, ""},
      {dir / "folder", OutputUse::kFileOrDevice, false, "is a folder"},
      {dir / "fifo", OutputUse::kAppended, false, "is a FIFO"},
      {dir / "fifo", OutputUse::kFileOrDevice, true, ""},  // written in place
      {"/dev/full", OutputUse::kReplaced, false, "is a device"},
      {dir / "no/such", OutputUse::kReplaced, false, "no folder " + dir / "no"},
      {dir / "locked/new", OutputUse::kReplaced, root, root ? "" : "the folder " + dir / "locked" + " is not writable"},
      {dir / "locked/inside", OutputUse::kReplaced, root, root ? "" : "the folder " + dir / "locked" + " is not writable"},
      {dir / "locked/inside", OutputUse::kAppended, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(CheckOutput(c.path, c.use, &why), c.ok);
    EXPECT_EQ(why, c.why);
  }
}

TEST(Printable, EscapesWhatATerminalWouldObey) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"ATmega8", "ATmega8"},
      {"AT\x1b[2Jmega", "AT\\x1B[2Jmega"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f\xff\xc3", "\\x7F\\xFF\\xC3"},
      {"\xc2\x9b" "31m", "\\xC2\\x9B31m"},  // C1 control sequence introducer
      {"\xe8\x8a\xaf\xe7\x89\x87", "\xe8\x8a\xaf\xe7\x89\x87"},  // Chinese text stays
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.name), c.shown);
}

// What a save killed with SIGKILL leaves is swept at the next save of that
// file, when it is older than this process; a fresh one may be another
// process's save in progress and stays.
TEST(StaleTemporaries, AreSweptAtTheNextSave) {
  test::TempDir dir;
  const std::string old1 = dir / ".out.bin.0123abcd~", old2 = dir / "out.bin.tmp999999999",
                    fresh = dir / ".out.bin.89abcdef~", other = dir / ".other.bin.0123abcd~",
                    unlike = dir / ".out.bin.notours~";
  for (const std::string& path : {old1, old2, fresh, other, unlike}) WriteFile(path, "left");
  const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const std::string& path : {old1, old2, other, unlike}) ASSERT_EQ(::utimes(path.c_str(), past), 0);

  ASSERT_EQ(SaveReplacing(dir / "out.bin", FileSystem::Real(), [](ByteSink& sink) { return sink.Put("new", 3); }),
            SaveOutcome::Saved);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "new");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".other.bin.0123abcd~", ".out.bin.89abcdef~", ".out.bin.notours~",
                                                   "out.bin"}));
}

// The exit cleanup saves first, then removes the temporaries of unfinished
// saves; it runs once.
TEST(ExitCleanup, RunsTheHooksThenRemovesTemporaries) {
  test::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ReplacingFile unfinished;
    if (!unfinished.Create(dir / "half.bin") || !unfinished.Put("half", 4)) _exit(2);
    int runs = 0;
    AddExitHook([&] { WriteFile(dir / "saved", std::to_string(++runs)); });
    RunExitCleanup();
    _exit(0);  // as the signal thread ends the process: no destructors
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "saved"), "1");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"saved"});
}

}  // namespace
}  // namespace quorvel::files
