// The production record in SQLite and PostgreSQL: serial numbers handed out
// once, returned ones handed out again, the run and device rows read back,
// the report, damaged files, unreachable databases, and locked projects.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "station/record/database_record.h"
#include "station/record/project_lock.h"
#include "station/record/sha256.h"
#include "tests/files/file_test_support.h"
#include "tests/support/pg_cluster.h"

namespace quorvel::station {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::unique_ptr<DatabaseRecord> OpenOrFail(const std::string& target) {
  std::string error;
  auto record = DatabaseRecord::Open(target, error);
  EXPECT_TRUE(record) << error;
  return record;
}

uint64_t ReserveOrFail(DatabaseRecord& record) {
  std::string error;
  const auto r = record.Reserve(error);
  EXPECT_TRUE(r) << error;
  return r ? r->value : 0;
}

// The behaviour both databases share, run against each.
void CheckReservations(const std::string& target) {
  auto record = OpenOrFail(target);
  ASSERT_TRUE(record);
  record->SetSerialStart(1000);
  std::string error;
  const auto a = record->Reserve(error), b = record->Reserve(error), c = record->Reserve(error);
  ASSERT_TRUE(a && b && c) << error;
  EXPECT_EQ(a->value, 1000u);
  EXPECT_EQ(b->value, 1001u);
  EXPECT_EQ(c->value, 1002u);
  EXPECT_TRUE(record->Commit(*a, true, error)) << error;
  EXPECT_TRUE(record->Commit(*b, false, error)) << error;  // not touched: given back
  EXPECT_FALSE(record->Commit(*a, true, error)) << "a number is committed once";
  // c is never committed, as if its station was killed.

  // Another connection (a second station) gets the returned number first,
  // then numbers past every one handed out; the uncommitted one never.
  auto other = OpenOrFail(target);
  ASSERT_TRUE(other);
  other->SetSerialStart(1000);
  EXPECT_EQ(ReserveOrFail(*other), 1001u);
  EXPECT_EQ(ReserveOrFail(*other), 1003u);
  // A start above the counter moves it up; one below never moves it down.
  other->SetSerialStart(5000);
  EXPECT_EQ(ReserveOrFail(*other), 5000u);
  other->SetSerialStart(10);
  EXPECT_EQ(ReserveOrFail(*other), 5001u);
}

// Reservations from several connections at once never share a number.
void CheckConcurrentReservations(const std::string& target) {
  constexpr int kStations = 4, kEach = 25;
  std::vector<std::vector<uint64_t>> got(kStations);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kStations);
  for (int s = 0; s < kStations; ++s)
    threads.emplace_back([&, s] {
      auto record = DatabaseRecord::Open(target, errors[s]);
      if (!record) return;
      record->SetSerialStart(1);
      for (int i = 0; i < kEach; ++i) {
        const auto r = record->Reserve(errors[s]);
        if (!r) return;
        got[s].push_back(r->value);
        // Every third one given back, to be handed out again.
        if (!record->Commit(*r, i % 3 != 0, errors[s])) return;
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) ASSERT_EQ(e, "");
  // A number given back may come again, but never while it is reserved by
  // another: count the consumed ones.
  auto record = OpenOrFail(target);
  std::vector<SqlRow> rows;
  std::string error;
  ASSERT_TRUE(record->Connection().Execute(
      "SELECT value, COUNT(*) FROM serial_reservations GROUP BY value HAVING COUNT(*) > 1", {}, error, &rows))
      << error;
  EXPECT_TRUE(rows.empty()) << "a number has two reservations";
  rows.clear();
  ASSERT_TRUE(record->Connection().Execute("SELECT COUNT(*) FROM serial_reservations WHERE state = 'consumed'", {},
                                           error, &rows));
  EXPECT_EQ(*rows.at(0).at(0), std::to_string(kStations * kEach - kStations * ((kEach + 2) / 3)));
}

void CheckRunsAndReport(const std::string& target) {
  auto record = OpenOrFail(target);
  ASSERT_TRUE(record);
  RunInfo run;
  run.lot = "LOT-7";
  run.projectFile = "board.prj";
  run.projectSha256 = std::string(64, 'a');
  run.flashSha256 = std::string(64, 'b');
  run.station = "line-2";
  run.operatorName = "ana";
  run.chip = "ATmega328P";
  run.start = 1'800'000'000;
  std::string error;
  ASSERT_TRUE(record->BeginRun(run, error)) << error;
  DeviceRecord ok;
  ok.time = run.start + 5;
  ok.serial = "1000";
  ok.calibration = {"1=0xA0@0x7FF", "2=0x9F@0x7FE"};
  ok.signature = "1E 95 0F";
  ok.fuses = "E2 D9 FF";
  ok.lock = "FC";
  ok.programmerId = "hid:sim:hid/0";
  ok.elapsedSeconds = 1.25;
  DeviceRecord bad = ok;
  bad.serial = "1001";
  bad.result = DeviceResult::Failed;
  bad.failingStep = "verify-flash";
  bad.message = "Verify Flash failed at 0x0100";
  DeviceRecord stopped = ok;
  stopped.serial = "1002";
  stopped.result = DeviceResult::Cancelled;
  stopped.failingStep = "write-flash";
  stopped.message = "cancelled";
  for (const DeviceRecord* d : {&ok, &bad, &stopped, &bad}) ASSERT_TRUE(record->AddDevice(*d, error)) << error;

  std::vector<RecordedDevice> devices;
  ASSERT_TRUE(ReadDevices(record->Connection(), devices, error)) << error;
  ASSERT_EQ(devices.size(), 4u);
  const DeviceRecord& back = devices[0].device;
  EXPECT_EQ(devices[0].lot, "LOT-7");
  EXPECT_EQ(back.calibration, ok.calibration);
  EXPECT_EQ(back.signature, "1E 95 0F");
  EXPECT_EQ(back.fuses, "E2 D9 FF");
  EXPECT_EQ(back.lock, "FC");
  EXPECT_EQ(back.time, ok.time);
  EXPECT_DOUBLE_EQ(back.elapsedSeconds, 1.25);
  EXPECT_EQ(devices[1].device.message, bad.message);
  EXPECT_EQ(devices[2].device.result, DeviceResult::Cancelled);
  std::vector<RecordedRun> runs;
  ASSERT_TRUE(ReadRuns(record->Connection(), runs, error)) << error;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].info.projectSha256, run.projectSha256);
  EXPECT_EQ(runs[0].info.operatorName, "ana");

  const std::string report = ProductionReport(devices);
  EXPECT_NE(report.find("LOT-7"), std::string::npos) << report;
  EXPECT_NE(report.find("      4     1      2         1  25.0%"), std::string::npos) << report;
  EXPECT_NE(report.find("verify-flash              2 failed      0 cancelled"), std::string::npos) << report;
  EXPECT_NE(report.find("write-flash               0 failed      1 cancelled"), std::string::npos) << report;
}

TEST(DatabaseRecordSqlite, HandsOutEachSerialOnce) {
  TempDir dir;
  CheckReservations(dir / "record.sqlite");
}

TEST(DatabaseRecordSqlite, ConcurrentStationsNeverShareANumber) {
  TempDir dir;
  CheckConcurrentReservations(dir / "record.sqlite");
}

TEST(DatabaseRecordSqlite, RecordsRunsAndDevicesAndReportsThem) {
  TempDir dir;
  CheckRunsAndReport(dir / "record.sqlite");
}

TEST(DatabaseRecordSqlite, DamagedFileIsRefusedAndKept) {
  TempDir dir;
  // A file that is no database, and a database whose table pages were overwritten.
  const std::string notADatabase = dir / "notes.sqlite";
  WriteFile(notADatabase, std::string(3000, 'x'));
  const std::string damaged = dir / "damaged.sqlite";
  {
    auto record = OpenOrFail(damaged);
    RunInfo run;
    run.lot = "L";
    std::string error;
    ASSERT_TRUE(record->BeginRun(run, error));
  }
  std::string bytes = ReadFile(damaged);
  ASSERT_GT(bytes.size(), 8192u);
  std::fill(bytes.begin() + 4096, bytes.end(), '\x5A');
  WriteFile(damaged, bytes);

  for (const std::string& path : {notADatabase, damaged}) {
    const std::string before = ReadFile(path);
    std::string error;
    EXPECT_FALSE(DatabaseRecord::Open(path, error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(path), before) << path << " was changed";
  }
}

TEST(DatabaseRecord, UrlsAreShownWithoutPasswords) {
  // How each is shown, and how it is remembered (no password at all).
  const struct {
    const char* url;
    const char* shown;
    const char* remembered;
  } cases[] = {
      {"postgresql://line:s3cret@db.local:5432/prod", "postgresql://line:***@db.local:5432/prod",
       "postgresql://line@db.local:5432/prod"},
      {"postgres://line:p@ss@db/prod?sslmode=require", "postgres://line:***@db/prod?sslmode=require",
       "postgres://line@db/prod?sslmode=require"},
      {"postgresql://db/prod?user=line&password=s3cret", "postgresql://db/prod?user=line&password=***",
       "postgresql://db/prod?user=line"},
      {"postgresql://db/prod?password=s3cret&user=line", "postgresql://db/prod?password=***&user=line",
       "postgresql://db/prod?user=line"},
      {"postgresql://line@db/prod", "postgresql://line@db/prod", "postgresql://line@db/prod"},
      {"record.sqlite", "record.sqlite", "record.sqlite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactedTarget(c.url), c.shown);
    EXPECT_EQ(WithoutPassword(c.url), c.remembered);
  }
}

TEST(DatabaseRecord, UnreachablePostgresIsAClearErrorWithoutThePassword) {
  std::string error;
  EXPECT_FALSE(DatabaseRecord::Open("postgresql://line:s3cret@127.0.0.1:1/prod?connect_timeout=5", error));
  EXPECT_NE(error.find("cannot reach postgresql://line:***@127.0.0.1:1/prod"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

// One cluster for the suite (initdb takes seconds), a new database per test.
class DatabaseRecordPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new test::PgCluster; }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    QUORVEL_REQUIRE_PG(*cluster_);
    static int next = 0;
    const std::string name = "record_" + std::to_string(++next);
    std::string error;
    auto admin = OpenPostgres(cluster_->Url(), error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(admin->Execute("CREATE DATABASE " + name, {}, error)) << error;
    url_ = "postgresql:///" + name + cluster_->Url().substr(std::string("postgresql:///postgres").size());
  }
  static test::PgCluster* cluster_;
  std::string url_;
};
test::PgCluster* DatabaseRecordPostgres::cluster_ = nullptr;

TEST_F(DatabaseRecordPostgres, HandsOutEachSerialOnce) {
  CheckReservations(url_);
}

TEST_F(DatabaseRecordPostgres, ConcurrentStationsNeverShareANumber) {
  CheckConcurrentReservations(url_);
}

TEST_F(DatabaseRecordPostgres, RecordsRunsAndDevicesAndReportsThem) {
  CheckRunsAndReport(url_);
}

TEST_F(DatabaseRecordPostgres, LostServerFailsTheCommitAndTheNextReservation) {
  auto record = OpenOrFail(url_);
  ASSERT_TRUE(record);
  std::string error;
  RunInfo run;
  run.lot = "L";
  ASSERT_TRUE(record->BeginRun(run, error)) << error;
  const auto r = record->Reserve(error);
  ASSERT_TRUE(r) << error;
  ASSERT_TRUE(cluster_->Stop());
  EXPECT_FALSE(record->Commit(*r, true, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(record->Reserve(error));
  // Back again: the uncommitted number stays taken.
  ASSERT_TRUE(cluster_->Start());
  auto again = OpenOrFail(url_);
  ASSERT_TRUE(again);
  EXPECT_EQ(ReserveOrFail(*again), r->value + 1);
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.digest) << c.text.size();
}

TEST(ProjectLock, ChangedFilesAreNamed) {
  TempDir dir;
  const std::string project = dir / "board.prj", flash = dir / "board.hex";
  WriteFile(project, "project bytes");
  WriteFile(flash, ":00000001FF\n");
  std::string error;
  EXPECT_EQ(CheckProjectLock(project, error), LockState::Unlocked);
  ASSERT_TRUE(LockProject(project, {flash}, error)) << error;
  EXPECT_EQ(CheckProjectLock(project, error), LockState::Intact) << error;
  EXPECT_EQ(ReadFile(project), "project bytes") << "the project file itself is not changed";

  WriteFile(flash, ":00000001FE\n");
  EXPECT_EQ(CheckProjectLock(project, error), LockState::Changed);
  EXPECT_NE(error.find("board.hex has changed"), std::string::npos) << error;
  std::remove(flash.c_str());
  EXPECT_EQ(CheckProjectLock(project, error), LockState::Changed);
  EXPECT_NE(error.find("board.hex cannot be read"), std::string::npos) << error;

  ASSERT_TRUE(LockProject(project, {}, error)) << error;
  WriteFile(project, "project bytez");
  EXPECT_EQ(CheckProjectLock(project, error), LockState::Changed);
  EXPECT_NE(error.find("board.prj has changed"), std::string::npos) << error;
  WriteFile(ProjectLockPath(project), "garbage\n");
  EXPECT_EQ(CheckProjectLock(project, error), LockState::Changed);
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvel::station
