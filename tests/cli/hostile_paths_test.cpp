// quorvel-cli at hostile paths and under signals: folders, FIFOs, devices,
// links and read-only folders where files are expected, "--" before names
// that start with a dash, and Ctrl-C at the start and twice during a write.
// Every command answers at once with one line and leaves the path as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;
using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;

const std::string kSixteen = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";
const std::string kSim = "--simulate --chip ATmega8 ";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What is at a path: its type and inode, to see that nothing was renamed or
// replaced.
std::string Identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_ino);
}

class HostilePaths : public testing::Test {
 protected:
  test::TempDir dir;

  void SetUp() override {
    WriteFile(dir / "a.hex", kSixteen);
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    WriteFile(dir / "target.bin", "old");
    fs::create_symlink("target.bin", dir / "link.bin");
    // A chip state kept behind a link, and one in a folder this process may
    // not write (where the file already holds the chip as it is).
    ASSERT_EQ(Cli(kSim + "--sim-state chip.state erase").status, 0);
    fs::rename(dir / "chip.state", dir / "kept.state");
    fs::create_symlink("kept.state", dir / "state-link");
    fs::create_directory(dir / "locked");
    ASSERT_EQ(Cli(kSim + "--sim-state locked/chip.state erase").status, 0);
    ::chmod((dir / "locked").c_str(), 0555);
  }
  void TearDown() override { ::chmod((dir / "locked").c_str(), 0755); }

  // The command under a generous time limit: a hang shows as status 137
  // rather than a test that never ends.
  CliRun Cli(const std::string& args) { return test::RunCli(dir, "timeout -s KILL 30", args); }

  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      entries[entry.path().filename()] = Identity(entry.path());
    for (const char* device : {"/dev/null", "/dev/full"}) entries[device] = Identity(device);
    return entries;
  }
};

TEST_F(HostilePaths, EveryFileTakingCommandRefusesAtOnceAndTouchesNothing) {
  struct Case {
    std::string args;
    int status;
    std::string message;  // a line of standard error
  };
  const std::vector<Case> cases = {
      // Inputs.
      {"project show folder", 1, "quorvel-cli project: cannot open folder: is a folder\n"},
      {"project show fifo", 1, "quorvel-cli project: cannot open fifo: is a FIFO\n"},
      {"project show /dev/null", 1, "quorvel-cli project: cannot open /dev/null: is a device\n"},
      {kSim + "auto --erase --project fifo", 1, "quorvel-cli auto: project file fifo is a FIFO\n"},
      {kSim + "auto --erase --project folder", 1, "quorvel-cli auto: project file folder is a folder\n"},
      {kSim + "--sim-state folder signature", 1, "state file folder: is a folder (refused, left as it is)\n"},
      {kSim + "--sim-state fifo signature", 1, "state file fifo: is a FIFO (refused, left as it is)\n"},
      {kSim + "--sim-state /dev/null signature", 1, "state file /dev/null: is a device (refused, left as it is)\n"},
      // Outputs, checked before anything is done.
      {kSim + "auto --erase --log fifo", 1, "quorvel-cli auto: production log fifo: is a FIFO\n"},
      {kSim + "auto --erase --log folder", 1, "quorvel-cli auto: production log folder: is a folder\n"},
      {kSim + "auto --erase --log /dev/full", 1, "quorvel-cli auto: production log /dev/full: is a device\n"},
      {"convert a.hex folder", 1, "quorvel-cli convert: cannot write folder: is a folder\n"},
      {kSim + "read-flash folder", 1, "quorvel-cli read-flash: cannot write folder: is a folder\n"},
      {kSim + "image read folder", 1, "quorvel-cli image: cannot write folder: is a folder\n"},
      // A FIFO nobody reads and a full device are written in place and fail.
      {"convert a.hex fifo", 1, "quorvel-cli convert: nothing written to fifo\n"},
      {"convert a.hex /dev/full", 1, "quorvel-cli convert: nothing written to /dev/full\n"},
      // An unchanged state file in a read-only folder is not written.
      {kSim + "--sim-state locked/chip.state signature", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = Snapshot();
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = Cli(c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message.empty()) EXPECT_EQ(run.err, "");
    else EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_EQ(Snapshot(), before) << "nothing renamed, replaced or left behind";
    // A hang detector only: the limit is far beyond any loaded machine.
    EXPECT_LT(took, std::chrono::seconds(25));
  }
}

TEST_F(HostilePaths, ReadOnlyFoldersRefuseOutputsBeforeTheOperation) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const struct {
    std::string args, message;
  } cases[] = {
      {"convert a.hex locked/out.bin", "quorvel-cli convert: cannot write locked/out.bin: the folder locked is not writable\n"},
      {kSim + "auto --erase --log locked/log.csv",
       "quorvel-cli auto: production log locked/log.csv: the folder locked is not writable\n"},
      {kSim + "read-flash locked/out.bin",
       "quorvel-cli read-flash: cannot write locked/out.bin: the folder locked is not writable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = Snapshot();
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "") << "refused before the operation";
    EXPECT_EQ(Snapshot(), before);
  }
}

// A link stays a link: its file gets the new content.
TEST_F(HostilePaths, LinksAreFollowed) {
  CliRun run = Cli("--yes convert a.hex link.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(ReadFile(dir / "target.bin").size(), 16u);

  const std::string kept = ReadFile(dir / "kept.state");
  WriteFile(dir / "image.bin", std::string(64, '\x5A'));
  run = Cli(kSim + "--sim-state state-link write-flash image.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir / "state-link"));
  EXPECT_NE(ReadFile(dir / "kept.state"), kept);
  run = Cli(kSim + "--sim-state kept.state verify-flash image.bin");
  EXPECT_EQ(run.status, 0) << run.err;
}

// A state file another process uses is refused and left as it is.
TEST_F(HostilePaths, AStateFileInUseIsRefused) {
  const std::string before = ReadFile(dir / "kept.state");
  const int held = ::open((dir / "kept.state").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const std::string sim : {"--simulate", "--simulate=usbasp"}) {
    SCOPED_TRACE(sim);
    const CliRun run = Cli(sim + " --chip ATmega8 --sim-state kept.state erase");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "state file kept.state is in use by another process (left as it is)\n")) << run.err;
    EXPECT_FALSE(Has(run.out, "successfully")) << run.out;
    EXPECT_EQ(ReadFile(dir / "kept.state"), before);
  }
  ::close(held);
  EXPECT_EQ(Cli(kSim + "--sim-state kept.state erase").status, 0);
}

// "--" ends the options: names after it are names even when they start
// with a dash.
TEST_F(HostilePaths, DoubleDashEndsTheOptions) {
  WriteFile(dir / "-in.hex", kSixteen);
  const struct {
    std::string args, created;
  } cases[] = {
      {"convert a.hex -- -dash.bin", "-dash.bin"},
      {"convert -- -in.hex -out.bin", "-out.bin"},
      {"convert --eeprom -- -in.hex -ee.bin", "-ee.bin"},
      {kSim + "read-flash -- -read.bin", "-read.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / c.created));
  }
  CliRun run = Cli("checksum -- -in.hex");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("convert a.hex -- --eeprom");  // a name, not the option
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "--eeprom"));
}

// Signals: sent as soon as the process is running it ends as a Ctrl-C does;
// two during a write end it at once with the chip's state kept and no
// temporary file left.
class Signals : public testing::Test {
 protected:
  test::TempDir dir;

  pid_t Start(const std::vector<std::string>& args, const std::string& log = "") {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.Path().c_str()) != 0) _exit(99);
    if (!log.empty()) setenv("QUORVEL_SIM_LOG", log.c_str(), 1);
    setenv("QUORVEL_SIM_LATENCY_US", "1000", 1);
    const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(97);
    std::vector<char*> argv{const_cast<char*>("quorvel-cli")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORVEL_BIN_DIR "/quorvel-cli", argv.data());
    _exit(98);
  }
  static int Wait(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
  }
  // True while a SIGINT sent to the process waits to be taken.
  static bool Pending(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
  }
  // True once the process runs our code: SIGINT is blocked in its main thread.
  static bool Catching(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
  }
};

TEST_F(Signals, ACtrlCRightAtTheStartEndsTheCommandAsCancelled) {
  const pid_t pid = Start({"--simulate=usbasp", "--chip", "ATmega8", "signature"});
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Catching(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 130) << ReadFile(dir / "stderr.txt");
}

TEST_F(Signals, ADoubleCtrlCKeepsTheWrittenPagesAndLeavesNoTemporaryFile) {
  std::string image(200000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
  WriteFile(dir / "image.bin", image);
  const std::string log = dir / "transfers.log";
  const pid_t pid = Start({"--simulate=usbasp", "--chip", "ATmega2560", "--sim-state", "chip.state", "write-flash",
                           "image.bin"},
                          log);
  ASSERT_GT(pid, 0);
  // Wait until a few pages went out, then press Ctrl-C twice.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t pages = 0;
  while (std::chrono::steady_clock::now() < deadline && pages < 4) {
    const std::string text = ReadFile(log);
    pages = 0;
    for (size_t at = 0; (at = text.find("usb ctrl 40 06 ", at)) != std::string::npos; ++at) ++pages;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(pages, 4u);
  // The second once the first was taken (two pending ones would be one).
  kill(pid, SIGINT);
  const auto taken = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Pending(pid) && std::chrono::steady_clock::now() < taken) std::this_thread::yield();
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 130) << ReadFile(dir / "stderr.txt");
  for (const std::string& name : dir.Names())
    EXPECT_TRUE(name == "chip.state" || name == "image.bin" || name == "transfers.log" || name == "stdout.txt" ||
                name == "stderr.txt")
        << "left behind: " << name;
  // The state file is whole and holds the start of the image.
  const std::string state = ReadFile(dir / "chip.state");
  ASSERT_EQ(state.rfind("quorvel-sim-state 1\nchip ATmega2560\nflash 262144 ", 0), 0u) << state.substr(0, 60);
  EXPECT_EQ(state.substr(state.size() - 4), "end\n");
  const size_t data = state.find('\n', state.find("flash ")) + 1;
  EXPECT_EQ(state.substr(data, 256), image.substr(0, 256));
}

}  // namespace
}  // namespace quorvel
