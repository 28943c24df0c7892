// The serial sources of production runs: numbers handed out once, given back
// only while nobody took a later one, kept on disk across processes.
#include "station/serial_sources.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "files/project_file.h"
#include "tests/files/file_test_support.h"

namespace quorvel::station {
namespace {

using test::ReadFile;
using test::WriteFile;

// A project file of a few data bytes whose record says `next`.
void WriteProject(const std::string& path, uint32_t next) {
  ProjectRecord r;
  r.chipName = "ATmega8";
  r.flashLength = 3;
  r.serialBits = 0x50;  // Flash, little-endian
  r.serialNumber = next;
  const auto record = EncodeProjectRecord(r);
  WriteFile(path, std::string("abc") + std::string(reinterpret_cast<const char*>(record.data()), record.size()));
}

uint32_t ProjectNext(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return DecodeProjectRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - kProjectRecordSize)
      .serialNumber;
}

TEST(SerialSources, ACounterGivesBackOnlyItsLatestNumber) {
  CounterSerialSource counter(1000, 5);
  std::string error;
  const auto a = counter.Reserve(error);
  const auto b = counter.Reserve(error);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->value, 1000u);
  EXPECT_EQ(b->value, 1005u);
  EXPECT_TRUE(counter.Commit(*a, false, error));  // a later one was taken: lost
  EXPECT_EQ(counter.Next(), 1010u);
  EXPECT_TRUE(counter.Commit(*b, false, error));  // the latest: back
  EXPECT_EQ(counter.Reserve(error)->value, 1005u);

  CounterSerialSource last(0xFFFFFFFE, 1);
  EXPECT_TRUE(last.Reserve(error));
  EXPECT_TRUE(last.Reserve(error));
  EXPECT_FALSE(last.Reserve(error)) << "no wrap to 0";
  EXPECT_NE(error.find("used up"), std::string::npos) << error;
}

TEST(SerialSources, AProjectCounterIsAdvancedOnDiskBeforeTheNumberIsHandedOut) {
  test::TempDir dir;
  const std::string project = dir / "p.prj";
  WriteProject(project, 500);
  ProjectSerialSource first(project, 2), second(project, 2);
  std::string error;
  const auto a = first.Reserve(error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->value, 500u);
  EXPECT_EQ(ProjectNext(project), 502u) << "on disk before the device is touched";
  EXPECT_EQ(ReadFile(project).substr(0, 3), "abc") << "the data are kept";
  const auto b = second.Reserve(error);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, 502u);
  // a was not used, but 502 was taken after it: 500 is lost, not reused.
  EXPECT_TRUE(first.Commit(*a, false, error));
  EXPECT_EQ(ProjectNext(project), 504u);
  // b is the latest: it goes back.
  EXPECT_TRUE(second.Commit(*b, false, error));
  EXPECT_EQ(ProjectNext(project), 502u);
  const auto c = first.Reserve(error);
  EXPECT_TRUE(first.Commit(*c, true, error));
  EXPECT_EQ(ProjectNext(project), 504u);
  const std::string journal = ReadFile(project + ".journal");
  for (const char* line : {"reserved 500", "lost 500", "returned 502", "used 502"})
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;

  WriteFile(dir / "short.prj", "abc");
  ProjectSerialSource broken(dir / "short.prj", 1);
  EXPECT_FALSE(broken.Reserve(error));
  EXPECT_NE(error.find("holds no project record"), std::string::npos) << error;
}

// Processes that reserve from one project at the same time never share a number.
TEST(SerialSources, ProcessesSharingAProjectTakeDistinctNumbers) {
  test::TempDir dir;
  const std::string project = dir / "p.prj";
  WriteProject(project, 1);
  constexpr int kProcesses = 4, kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ProjectSerialSource source(project, 1);
      std::string taken, error;
      for (int i = 0; i < kEach; ++i) {
        const auto r = source.Reserve(error);
        if (!r) _exit(1);
        taken += std::to_string(r->value) + "\n";
      }
      WriteFile(dir / ("taken" + std::to_string(p)), taken);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> all;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string taken = ReadFile(dir / ("taken" + std::to_string(p)));
    for (size_t at = 0, end; (end = taken.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_TRUE(all.insert(taken.substr(at, end - at)).second) << "twice: " << taken.substr(at, end - at);
  }
  EXPECT_EQ(all.size(), size_t{kProcesses * kEach});
  EXPECT_EQ(ProjectNext(project), uint32_t{kProcesses * kEach + 1});
}

TEST(SerialSources, AListIsUsedInOrderOnceAndRunsOut) {
  test::TempDir dir;
  const std::string list = dir / "serials.txt";
  WriteFile(list, "# lot 7\n1200\n\n0x4B1\r\n  1300\n");
  std::string error;
  auto source = ListSerialSource::Open(list, error);
  ASSERT_TRUE(source) << error;
  const auto a = source->Reserve(error);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, 1200u);
  EXPECT_TRUE(source->Commit(*a, true, error));
  const auto b = source->Reserve(error);
  EXPECT_EQ(b->value, 1201u);
  EXPECT_TRUE(source->Commit(*b, false, error));  // not used: next again
  // A second run goes on where the first stopped.
  auto again = ListSerialSource::Open(list, error);
  EXPECT_EQ(again->Reserve(error)->value, 1201u);
  EXPECT_EQ(again->Reserve(error)->value, 1300u);
  EXPECT_FALSE(again->Reserve(error));
  EXPECT_NE(error.find("has no serial number left (all 3 are used)"), std::string::npos) << error;

  WriteFile(dir / "bad.txt", "12\nSN-13\n");
  EXPECT_FALSE(ListSerialSource::Open(dir / "bad.txt", error));
  EXPECT_NE(error.find("line 2: 'SN-13' is no serial number"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvel::station
