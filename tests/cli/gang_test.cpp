// gang: the Auto chain on two simulated USBasps at once, each with its own
// chip state file, through the built quorvel-cli; and the serial number
// counter the programmers share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/gang.h"
#include "tests/cli/background_cli.h"
#include "tests/cli/cli_run.h"

namespace quorvel {
namespace {

using test::CliRun;

constexpr const char* kFirst = "usb:001:002";
constexpr const char* kSecond = "usb:001:003";

class Gang : public testing::Test {
 protected:
  test::TempDir dir;
  std::string image;

  void SetUp() override {
    for (int i = 0; i < 3000; ++i) image += static_cast<char>(i * 11 + 1);
    test::WriteFile(dir / "fw.bin", image);
  }
  // Two genuine USBasps on bus 1, with a flag added to each.
  static std::string Devices(const std::string& first, const std::string& second) {
    return "QUORVEL_SIM_DEVICES='1,16c0,05dc,www.fischl.de,USBasp,state=a.state" + first +
           ";1,16c0,05dc,www.fischl.de,USBasp,state=b.state" + second + "'";
  }
  CliRun Cli(const std::string& env, const std::string& args) {
    return test::RunCli(dir, env, "--simulate=usbasp --chip ATmega328P " + args);
  }
  // `programmers`: the --programmer options, or "--all" (an option of gang).
  CliRun RunGang(const std::string& env, const std::string& programmers, const std::string& before = "",
                 const std::string& after = "") {
    const bool all = programmers == "--all";
    return Cli(env, before + (all ? "" : programmers) + " --yes gang " + (all ? "--all " : "") +
                        "auto --erase --write-flash --verify-flash --flash fw.bin --serial 1000@0x0F00" + after);
  }
  // The result line of one programmer.
  static std::string LineOf(const std::string& out, const std::string& id) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(id + "  ", 0) == 0) return line;
    return "";
  }
  // The Flash of one simulated device, read back through its own programmer.
  std::string FlashOf(const std::string& id) {
    std::remove((dir / "back.bin").c_str());
    const CliRun run = Cli(Devices("", ""), "--programmer " + id + " read-flash back.bin");
    EXPECT_EQ(run.status, 0) << run.err;
    return test::ReadFile(dir / "back.bin");
  }
  static unsigned SerialIn(const std::string& flash) {
    if (flash.size() < 0x0F04) return 0;
    unsigned value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(flash[0x0F00 + i]);
    return value;
  }
};

const char* const kBoth = "--programmer usb:001:002 --programmer usb:001:003";

// Both programmers pass: each chip holds the image and its own number, the
// one its result line names.
TEST_F(Gang, TwoProgrammersGetDistinctSerials) {
  for (const char* programmers : {kBoth, "--all"}) {
    SCOPED_TRACE(programmers);
    std::remove((dir / "a.state").c_str());
    std::remove((dir / "b.state").c_str());
    const CliRun run = RunGang(Devices("", ""), programmers);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::set<unsigned> serials;
    for (const char* id : {kFirst, kSecond}) {
      const std::string line = LineOf(run.out, id);
      EXPECT_NE(line.find("  PASS  ATmega328P"), std::string::npos) << run.out;
      const std::string flash = FlashOf(id);
      const unsigned serial = SerialIn(flash);
      EXPECT_NE(line.find("serial " + std::to_string(serial)), std::string::npos) << line;
      serials.insert(serial);
      std::string expected = image;
      expected.resize(flash.size(), '\xFF');
      for (int i = 0; i < 4; ++i) expected[0x0F00 + i] = static_cast<char>(serial >> (8 * i));
      EXPECT_TRUE(flash.size() >= image.size() && flash == expected) << id;
    }
    EXPECT_EQ(serials, (std::set<unsigned>{1000, 1001}));
    EXPECT_NE(run.out.find("gang: 2 of 2 programmers passed"), std::string::npos) << run.out;
  }
}

// One programmer fails (a transfer fault) or is not there (cannot be
// opened): the other programs its chip, the exit status is 1, and each has
// its result line and its line in the production log.
TEST_F(Gang, AFailingProgrammerDoesNotStopTheOther) {
  for (const char* flag : {",fault=transfer:40", ",noopen"}) {
    SCOPED_TRACE(flag);
    std::remove((dir / "a.state").c_str());
    std::remove((dir / "b.state").c_str());
    std::remove((dir / "log.csv").c_str());
    const CliRun run = RunGang(Devices("", flag), kBoth, "", " --log log.csv");
    const std::string log = test::ReadFile(dir / "log.csv");
    size_t records = 0;  // CSV records end in CRLF; a message's own lines in LF
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++records;
    EXPECT_EQ(records, 3u) << log;  // the header and two devices
    EXPECT_NE(log.find(",usb:001:002,"), std::string::npos) << log;
    EXPECT_NE(log.find(",usb:001:003,"), std::string::npos) << log;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(LineOf(run.out, kFirst).find("  PASS  "), std::string::npos) << run.out;
    EXPECT_NE(LineOf(run.out, kSecond).find("  FAIL  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("gang: 1 of 2 programmers passed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("[usb:001:003] "), std::string::npos) << run.err;
    EXPECT_TRUE(FlashOf(kFirst).substr(0, image.size()) == image) << "the passing programmer's chip";
  }
}

// --json: one device object per programmer, then the failed result.
TEST_F(Gang, JsonHasADeviceObjectPerProgrammer) {
  const CliRun run = RunGang(Devices("", ",fault=transfer:40"), kBoth, "--json ");
  EXPECT_EQ(run.status, 1) << run.err;
  std::set<std::string> seen;
  nlohmann::json last;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    last = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(last.is_object()) << line;
    if (last["type"] != "device") continue;
    seen.insert(last["programmer"].get<std::string>() + " " + last["outcome"].get<std::string>());
    if (last["outcome"] == "fail") {
      EXPECT_FALSE(last["message"].get<std::string>().empty()) << line;
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"usb:001:002 pass", "usb:001:003 fail"}));
  EXPECT_EQ(last["type"], "result");
  EXPECT_EQ(last["outcome"], "failed");
}

// Ctrl-C during a gang stops both programmers, and the program says so
// for each and ends with 130; the serial numbers go back unused.
TEST_F(Gang, CtrlCStopsEveryProgrammer) {
  test::Background run(
      dir,
      {"QUORVEL_SIM_LATENCY_US=20000",
       "QUORVEL_SIM_DEVICES=1,16c0,05dc,www.fischl.de,USBasp,state=a.state;1,16c0,05dc,www.fischl.de,USBasp,state=b."
       "state"},
      {"--simulate=usbasp", "--chip", "ATmega328P", "--programmer", kFirst, "--programmer", kSecond, "--yes", "gang",
       "auto", "--erase", "--write-flash", "--verify-flash", "--flash", "fw.bin", "--serial", "1000@0x0F00"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(run.pid, SIGINT);
  EXPECT_EQ(run.Wait(), 130);
  const std::string out = test::ReadFile(run.out);
  for (const char* id : {kFirst, kSecond}) EXPECT_NE(LineOf(out, id).find("  STOP  "), std::string::npos) << out;
  EXPECT_NE(out.find("gang: 0 of 2 programmers passed"), std::string::npos) << out;
}

TEST_F(Gang, UsageErrors) {
  const char* cases[] = {
      "gang auto --erase",                                          // no programmer
      "--programmer usb:001:002 gang --erase",                      // no auto
      "--programmer usb:001:002 gang --all auto --erase",           // both
      "--programmer usb:001:002 --programmer usb:001:002 gang auto",  // twice
      "--programmer usb:001:002 gang auto --count 2",               // one device each
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const CliRun run = Cli(Devices("", ""), args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("usage: quorvel-cli [options] gang"), std::string::npos) << run.err;
  }
}

// The counter several threads share through the guarded wrapper: no number
// twice, and a number given back is handed out again first.
TEST(GangSerials, SharedCounterHandsOutEachNumberOnce) {
  station::GangSerialCounter counter(1000);
  station::GuardedSerialSource shared(counter);
  std::string error;
  auto first = shared.Reserve(error);
  auto second = shared.Reserve(error);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, 1000u);
  EXPECT_EQ(second->value, 1001u);
  EXPECT_TRUE(shared.Commit(*first, false, error));  // the device was not touched
  EXPECT_FALSE(shared.Commit(*first, true, error));  // committed twice
  EXPECT_TRUE(shared.Commit(*second, true, error));
  auto again = shared.Reserve(error);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value, 1000u);
  EXPECT_TRUE(shared.Commit(*again, true, error));

  std::vector<std::vector<uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken)
    threads.emplace_back([&shared, &mine] {
      std::string why;
      for (int i = 0; i < 200; ++i) {
        auto r = shared.Reserve(why);
        if (!r) return;
        mine.push_back(r->value);
        shared.Commit(*r, i % 3 != 0, why);  // every third comes back
      }
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> consumed;
  size_t kept = 0;
  for (const auto& mine : taken) {
    EXPECT_EQ(mine.size(), 200u);
    for (size_t i = 0; i < mine.size(); ++i)
      if (i % 3 != 0) {
        ++kept;
        consumed.insert(mine[i]);
      }
  }
  EXPECT_EQ(consumed.size(), kept);  // no consumed number twice
}

}  // namespace
}  // namespace quorvel
