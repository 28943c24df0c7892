// The production record of quorvel-cli auto --db against the simulated
// programmers: every device recorded with the serial number it received,
// numbers given back when a chip was not touched, two stations sharing one
// PostgreSQL database, a record lost during a run, report and export, and
// locked projects.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "station/record/database_record.h"
#include "tests/cli/cli_run.h"
#include "tests/support/pg_cluster.h"

namespace quorvel {
namespace {

using station::DeviceResult;
using station::RecordedDevice;
using test::CliRun;
using test::ReadFile;
using test::WriteFile;

class Record : public testing::Test {
 protected:
  test::TempDir dir;

  CliRun Cli(const std::string& args, const std::string& env = "", const std::string& state = "chip.state") {
    return test::RunCli(dir, env, "--simulate --sim-state " + state + " --chip ATmega8 " + args);
  }
  void Image() {
    std::string image;
    for (int i = 0; i < 1500; ++i) image += static_cast<char>(i * 7 + 3);
    WriteFile(dir / "fw.bin", image);
  }
  static std::vector<RecordedDevice> Devices(const std::string& target) {
    std::string error;
    auto record = station::DatabaseRecord::Open(target, error);
    EXPECT_TRUE(record) << error;
    std::vector<RecordedDevice> devices;
    if (record) {
      EXPECT_TRUE(station::ReadDevices(record->Connection(), devices, error)) << error;
    }
    return devices;
  }
  static std::multiset<std::string> ConsumedSerials(const std::vector<RecordedDevice>& devices) {
    std::multiset<std::string> serials;
    for (const RecordedDevice& d : devices)
      if (!d.device.serial.empty()) serials.insert(d.device.serial);
    return serials;
  }
};

constexpr const char* kRun = "auto --signature --erase --write-flash --flash fw.bin --serial 1000@0x700 ";

TEST_F(Record, EveryDeviceIsRecordedAndUntouchedChipsGiveTheirNumberBack) {
  Image();
  // The simulated socket swaps the chip after each device; the run waits for it.
  CliRun run = Cli(std::string("--yes ") + kRun + "--count 3 --wait-insert --db rec.sqlite --lot L1 --operator ana",
                   "QUORVEL_SIM_FAULT=swap:1");
  ASSERT_EQ(run.status, 0) << run.err;
  // A wrong chip in the socket: the signature stops the run before anything
  // is written, so its number goes back and the next chip gets it.
  run = test::RunCli(dir, "", "--simulate --sim-chip ATmega16 --chip ATmega8 --no " + std::string(kRun) +
                                  "--db rec.sqlite --lot L1");
  EXPECT_EQ(run.status, 1);
  run = Cli(std::string("--yes ") + kRun + "--db rec.sqlite --lot L2");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Write SN:1003"), std::string::npos) << run.out;

  const std::vector<RecordedDevice> devices = Devices(dir / "rec.sqlite");
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[3].device.result, DeviceResult::Failed);
  EXPECT_EQ(devices[3].device.failingStep, "signature");
  EXPECT_EQ(devices[3].device.serial, "") << "a number given back is no device's";
  EXPECT_EQ(ConsumedSerials(devices), (std::multiset<std::string>{"1000", "1001", "1002", "1003"}));
  EXPECT_EQ(devices[0].device.signature, "1E 93 07");

  run = Cli("production report --db rec.sqlite");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("      4     3      1         0  75.0%"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("      1     1      0         0 100.0%"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("signature                 1 failed"), std::string::npos) << run.out;

  run = Cli("production export --db rec.sqlite --csv out.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = ReadFile(dir / "out.csv");
  EXPECT_EQ(csv.rfind("date_time,chip,programmer,flash_file,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",ATmega8,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",fw.bin,1796,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1002,,\"Erase,Write Flash,\",ok,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",signature: "), std::string::npos) << csv;
}

TEST_F(Record, UnusableRecordsStopTheRunBeforeAnyDevice) {
  Image();
  WriteFile(dir / "broken.sqlite", std::string(2048, '#'));
  const struct {
    std::string db, says;
  } cases[] = {
      {"broken.sqlite", "cannot use broken.sqlite"},
      {"postgresql://line:s3cret@127.0.0.1:1/prod?connect_timeout=5", "cannot reach postgresql://line:***@127.0.0.1:1"},
      {"missing-folder/rec.sqlite", "cannot use missing-folder/rec.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    const CliRun run = Cli(std::string("--yes ") + kRun + "--db '" + c.db + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no chip was programmed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Successfully"), std::string::npos) << run.out;
  }
  EXPECT_EQ(ReadFile(dir / "broken.sqlite"), std::string(2048, '#')) << "a damaged record is kept as it was";
  const CliRun report = Cli("production report --db typo.sqlite");
  EXPECT_EQ(report.status, 1);
  EXPECT_NE(report.err.find("typo.sqlite does not exist"), std::string::npos) << report.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "typo.sqlite"));
}

// The record fails after the first device: the second (already under way
// when the record is found gone) is finished and kept in the local file, and
// the run stops before the third.
TEST_F(Record, ALostRecordKeepsTheDeviceOnHandLocallyAndStops) {
  Image();
  const std::string command = "cd '" + dir.Path().string() + "' && LANG=C XDG_STATE_HOME='" + dir.Path().string() +
                              "/state' '" QUORVEL_BIN_DIR "/quorvel-cli' --simulate --sim-state chip.state "
                              "--chip ATmega8 " + std::string(kRun) +
                              "--count 3 --db rec.sqlite >stdout.txt 2>stderr.txt";
  std::FILE* input = ::popen(command.c_str(), "w");
  ASSERT_TRUE(input);
  // Once the first device is on record, the devices table goes away.
  bool first = false;
  for (int i = 0; i < 600 && !first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first = ReadFile(dir / "stderr.txt").find("Insert chip 2 of 3") != std::string::npos;
  }
  ASSERT_TRUE(first) << ReadFile(dir / "stderr.txt");
  {
    std::string error;
    auto sql = station::OpenSqlite(dir / "rec.sqlite", error);
    ASSERT_TRUE(sql) << error;
    ASSERT_TRUE(sql->Execute("ALTER TABLE devices RENAME TO devices_gone", {}, error)) << error;
  }
  std::fputs("\n\n", input);
  const int raw = ::pclose(input);
  const std::string err = ReadFile(dir / "stderr.txt"), out = ReadFile(dir / "stdout.txt");
  EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
  EXPECT_NE(out.find("Write SN:1001"), std::string::npos) << out;
  EXPECT_EQ(out.find("Write SN:1002"), std::string::npos) << "no device after the record was lost\n" << out;
  const std::string fallback = dir / "state/quorvel/unsent-record.sqlite";
  EXPECT_NE(err.find("serial 1001 (ok) recorded in " + fallback), std::string::npos) << err;
  EXPECT_NE(err.find("stopped before the next chip"), std::string::npos) << err;
  const std::vector<RecordedDevice> kept = Devices(fallback);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].device.serial, "1001");
}

// Killed at any point of a run, a station never hands one number to two
// devices: a reservation that was never committed is not handed out again.
TEST_F(Record, KilledRunsNeverReuseASerial) {
  Image();
  // Each round kills a run once it has programmed a few chips (counted in its
  // output, so that a slow machine moves the kill with it), a little after
  // the last success line: SIGINT and SIGKILL in turn.
  const int roundsAfterChips[] = {0, 1, 2, 3, 1, 2, 3, 4};
  const int extraMs[] = {0, 5, 30, 80, 120, 15, 60, 200};
  const auto successLines = [&] {
    const std::string out = ReadFile(dir / "stdout.txt");
    size_t n = 0;
    for (size_t at = out.find("Write SN:"); at != std::string::npos; at = out.find("Write SN:", at + 1)) ++n;
    return n;
  };
  for (size_t round = 0; round < std::size(roundsAfterChips); ++round) {
    SCOPED_TRACE(round);
    const size_t before = successLines();
    const std::string command = "cd '" + dir.Path().string() +
                                "' && QUORVEL_SIM_FAULT=swap:1 exec '" QUORVEL_BIN_DIR "/quorvel-cli' --simulate "
                                "--sim-state chip.state --chip ATmega8 --yes " + std::string(kRun) +
                                "--count 20 --wait-insert --db rec.sqlite >>stdout.txt 2>>stderr.txt </dev/null";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool ended = false;
    for (int waited = 0; waited < 3000 && !ended && successLines() < before + roundsAfterChips[round]; ++waited) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(extraMs[round]));
    ::kill(pid, round % 2 ? SIGKILL : SIGINT);
    ::waitpid(pid, nullptr, 0);
  }
  // Every "Write SN:N" line is one device that got N: no N twice.
  const std::string out = ReadFile(dir / "stdout.txt");
  std::map<std::string, int> seen;
  for (size_t at = out.find("Write SN:"); at != std::string::npos; at = out.find("Write SN:", at + 1))
    ++seen[out.substr(at + 9, out.find(' ', at) - at - 9)];
  EXPECT_GT(seen.size(), 4u) << "the kills all landed before the first chip";
  for (const auto& [serial, times] : seen) EXPECT_EQ(times, 1) << "serial " << serial;
  const std::multiset<std::string> recorded = ConsumedSerials(Devices(dir / "rec.sqlite"));
  for (const std::string& s : recorded) EXPECT_EQ(recorded.count(s), 1u) << "serial " << s;
  // One more run starts past every number ever handed out.
  const CliRun run = Cli(std::string("--yes ") + kRun + "--db rec.sqlite");
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t at = run.out.find("Write SN:");
  ASSERT_NE(at, std::string::npos);
  const std::string next = run.out.substr(at + 9, run.out.find(' ', at) - at - 9);
  EXPECT_EQ(seen.count(next), 0u) << next;
  EXPECT_EQ(recorded.count(next), 0u) << next;
}

TEST_F(Record, LockedProjectRunsOnlyUnchanged) {
  Image();
  CliRun run = Cli("project save board.prj --signature --erase --write-flash --flash fw.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  run = Cli("project lock board.prj fw.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "board.prj.sha256"));
  run = Cli("--yes auto --project board.prj");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Cli("--yes auto --project board.prj --save-project");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("board.prj is locked"), std::string::npos) << run.err;

  WriteFile(dir / "fw.bin", "changed");
  run = Cli("--yes auto --project board.prj");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("fw.bin has changed since the project was locked"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Successfully"), std::string::npos) << run.out;
}

class SharedRecord : public Record {
 protected:
  test::PgCluster cluster_;
};

// Two stations started together on one PostgreSQL database.
TEST_F(SharedRecord, TwoStationsRecordTenDevicesWithTenSerials) {
  QUORVEL_REQUIRE_PG(cluster_);
  Image();
  const std::string url = cluster_.Url();
  auto station = [&](const std::string& name) {
    return "QUORVEL_SIM_FAULT=swap:1 '" QUORVEL_BIN_DIR "/quorvel-cli' --simulate --sim-state " + name +
           ".state --chip ATmega8 --yes " + std::string(kRun) + "--count 5 --wait-insert --db '" + url +
           "' --station " + name + " >" + name + ".out 2>" + name +
           ".err; echo $? >" + name + ".rc";
  };
  const std::string command =
      "cd '" + dir.Path().string() + "' && { (" + station("a") + ") & (" + station("b") + ") & wait; }";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"a", "b"})
    ASSERT_EQ(ReadFile(dir / (std::string(name) + ".rc")), "0\n") << ReadFile(dir / (std::string(name) + ".err"));

  const std::vector<RecordedDevice> devices = Devices(url);
  ASSERT_EQ(devices.size(), 10u);
  std::set<std::string> serials, stations;
  for (const RecordedDevice& d : devices) {
    EXPECT_EQ(d.device.result, DeviceResult::Ok);
    serials.insert(d.device.serial);
    stations.insert(d.station);
  }
  EXPECT_EQ(serials.size(), 10u);
  EXPECT_EQ(*serials.begin(), "1000");
  EXPECT_EQ(*serials.rbegin(), "1009");
  EXPECT_EQ(stations, (std::set<std::string>{"a", "b"}));

  const CliRun report = Cli("production report --db '" + url + "'");
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("     10    10      0         0 100.0%"), std::string::npos) << report.out;
}

}  // namespace
}  // namespace quorvel
