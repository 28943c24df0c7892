#include "station/record/database_record.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

namespace quorvel::station {

namespace {

// Columns common to both databases; only the key's type differs.
std::vector<std::string> TableStatements(bool postgres) {
  const std::string id = postgres ? "id BIGSERIAL PRIMARY KEY" : "id INTEGER PRIMARY KEY";
  return {
      "CREATE TABLE IF NOT EXISTS runs (" + id +
          ", lot TEXT NOT NULL, project_file TEXT, project_sha256 TEXT, flash_sha256 TEXT, eeprom_sha256 TEXT,"
          " station TEXT, operator TEXT, started BIGINT NOT NULL, chip TEXT, flash_file TEXT, flash_length BIGINT,"
          " flash_checksum BIGINT, eeprom_file TEXT, eeprom_length BIGINT, eeprom_checksum BIGINT)",
      "CREATE TABLE IF NOT EXISTS devices (" + id +
          ", run_id BIGINT NOT NULL REFERENCES runs(id), recorded_at BIGINT NOT NULL, serial TEXT,"
          " calibration TEXT, signature TEXT, fuses TEXT, lock_bits TEXT, programmer TEXT, result TEXT NOT NULL,"
          " failing_step TEXT, message TEXT, elapsed_s DOUBLE PRECISION, steps TEXT)",
      "CREATE TABLE IF NOT EXISTS serial_counter (name TEXT PRIMARY KEY, next_value BIGINT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS serial_reservations (" + id +
          ", value BIGINT NOT NULL, state TEXT NOT NULL, station TEXT, reserved_at BIGINT NOT NULL)",
  };
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ";") + p;
  return out;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) semi = text.size();
    out.push_back(text.substr(start, semi - start));
    start = semi + 1;
  }
  return out;
}

SqlValue Text(const std::string& s) { return s.empty() ? SqlValue() : SqlValue(s); }
SqlValue Number(int64_t v) { return std::to_string(v); }

}  // namespace

const char* ResultName(DeviceResult result) {
  switch (result) {
    case DeviceResult::Ok: return "ok";
    case DeviceResult::Failed: return "failed";
    case DeviceResult::Cancelled: return "cancelled";
  }
  return "failed";
}

std::unique_ptr<DatabaseRecord> DatabaseRecord::Open(const std::string& target, std::string& error) {
  const bool postgres = IsPostgresUrl(target);
  std::unique_ptr<SqlConnection> sql = postgres ? OpenPostgres(target, error) : OpenSqlite(target, error);
  const std::string shown = RedactedTarget(target);
  if (!sql) {
    error = postgres ? "cannot reach " + shown + ": " + error
                     : "cannot use " + shown + ": " + error + "; the file was left as it is";
    return nullptr;
  }
  std::unique_ptr<DatabaseRecord> record(new DatabaseRecord(std::move(sql)));
  if (!record->CreateTables(error)) {
    error = "cannot set up the production record in " + shown + ": " + error;
    return nullptr;
  }
  return record;
}

bool DatabaseRecord::Transaction(const std::function<bool(std::string&)>& body, std::string& error) {
  if (!sql_->Execute(sql_->BeginWrite(), {}, error)) return false;
  if (body(error) && sql_->Execute("COMMIT", {}, error)) return true;
  std::string ignored;
  sql_->Execute("ROLLBACK", {}, ignored);
  return false;
}

bool DatabaseRecord::CreateTables(std::string& error) {
  return Transaction(
      [&](std::string& e) {
        // Stations that start together must not create the tables twice.
        if (sql_->IsPostgres() && !sql_->Execute("SELECT pg_advisory_xact_lock(7317)", {}, e)) return false;
        for (const std::string& statement : TableStatements(sql_->IsPostgres()))
          if (!sql_->Execute(statement, {}, e)) return false;
        return true;
      },
      error);
}

bool DatabaseRecord::BeginRun(const RunInfo& run, std::string& error) {
  run_ = run;
  std::vector<SqlRow> rows;
  const bool ok = sql_->Execute(
      "INSERT INTO runs (lot, project_file, project_sha256, flash_sha256, eeprom_sha256, station, operator, started,"
      " chip, flash_file, flash_length, flash_checksum, eeprom_file, eeprom_length, eeprom_checksum)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7, CAST($8 AS BIGINT), $9, $10, CAST($11 AS BIGINT), CAST($12 AS BIGINT),"
      " $13, CAST($14 AS BIGINT), CAST($15 AS BIGINT)) RETURNING id",
      {run.lot, Text(run.projectFile), Text(run.projectSha256), Text(run.flashSha256), Text(run.eepromSha256),
       Text(run.station), Text(run.operatorName), Number(run.start), Text(run.chip), Text(run.flashFile),
       Number(run.flashLength), Number(run.flashChecksum), Text(run.eepromFile), Number(run.eepromLength),
       Number(run.eepromChecksum)},
      error, &rows);
  if (!ok) return false;
  if (rows.empty() || !rows[0][0]) {
    error = "the run was not recorded";
    return false;
  }
  runId_ = std::stoll(*rows[0][0]);
  return true;
}

bool DatabaseRecord::AddDevice(const DeviceRecord& d, std::string& error) {
  if (runId_ < 0) {
    error = "no run was begun";
    return false;
  }
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.3f", d.elapsedSeconds);
  return sql_->Execute(
      "INSERT INTO devices (run_id, recorded_at, serial, calibration, signature, fuses, lock_bits, programmer,"
      " result, failing_step, message, elapsed_s, steps)"
      " VALUES (CAST($1 AS BIGINT), CAST($2 AS BIGINT), $3, $4, $5, $6, $7, $8, $9, $10, $11,"
      " CAST($12 AS DOUBLE PRECISION), $13)",
      {Number(runId_), Number(d.time), Text(d.serial), Text(Join(d.calibration)), Text(d.signature), Text(d.fuses),
       Text(d.lock), Text(d.programmerId), std::string(ResultName(d.result)), Text(d.failingStep), Text(d.message),
       std::string(elapsed), Text(d.steps)},
      error);
}

std::optional<SerialReservation> DatabaseRecord::Reserve(std::string& error) {
  SerialReservation r;
  const std::string start = std::to_string(serialStart_);
  const bool ok = Transaction(
      [&](std::string& e) {
        std::vector<SqlRow> rows;
        // The update locks the counter row (PostgreSQL) on top of the
        // database's write lock (SQLite): one reservation at a time.
        if (!sql_->Execute("INSERT INTO serial_counter (name, next_value) VALUES ('serial', CAST($1 AS BIGINT))"
                           " ON CONFLICT (name) DO NOTHING",
                           {start}, e) ||
            !sql_->Execute("UPDATE serial_counter SET next_value = CASE WHEN next_value < CAST($1 AS BIGINT)"
                           " THEN CAST($1 AS BIGINT) ELSE next_value END WHERE name = 'serial' RETURNING next_value",
                           {start}, e, &rows))
          return false;
        rows.clear();
        if (!sql_->Execute("SELECT id, value FROM serial_reservations WHERE state = 'returned'"
                           " AND value >= CAST($1 AS BIGINT) ORDER BY value LIMIT 1",
                           {start}, e, &rows))
          return false;
        const SqlValue station = Text(run_.station);
        const SqlValue now = Number(static_cast<int64_t>(std::time(nullptr)));
        if (!rows.empty()) {
          r.token = std::stoull(*rows[0][0]);
          r.value = std::stoull(*rows[0][1]);
          return sql_->Execute("UPDATE serial_reservations SET state = 'reserved', station = $2,"
                               " reserved_at = CAST($3 AS BIGINT) WHERE id = CAST($1 AS BIGINT)",
                               {Number(static_cast<int64_t>(r.token)), station, now}, e);
        }
        rows.clear();
        if (!sql_->Execute("UPDATE serial_counter SET next_value = next_value + 1 WHERE name = 'serial'"
                           " RETURNING next_value - 1",
                           {}, e, &rows))
          return false;
        r.value = std::stoull(*rows.at(0).at(0));
        rows.clear();
        if (!sql_->Execute("INSERT INTO serial_reservations (value, state, station, reserved_at)"
                           " VALUES (CAST($1 AS BIGINT), 'reserved', $2, CAST($3 AS BIGINT)) RETURNING id",
                           {Number(static_cast<int64_t>(r.value)), station, now}, e, &rows))
          return false;
        r.token = std::stoull(*rows.at(0).at(0));
        return true;
      },
      error);
  if (!ok) return std::nullopt;
  return r;
}

bool DatabaseRecord::Commit(const SerialReservation& reservation, bool consumed, std::string& error) {
  std::vector<SqlRow> rows;
  if (!sql_->Execute("UPDATE serial_reservations SET state = $2 WHERE id = CAST($1 AS BIGINT) AND state = 'reserved'"
                     " RETURNING id",
                     {Number(static_cast<int64_t>(reservation.token)), std::string(consumed ? "consumed" : "returned")},
                     error, &rows))
    return false;
  if (rows.empty()) {
    error = "serial number " + std::to_string(reservation.value) + " was not reserved";
    return false;
  }
  return true;
}

bool ReadDevices(SqlConnection& sql, std::vector<RecordedDevice>& out, std::string& error) {
  std::vector<SqlRow> rows;
  if (!sql.Execute("SELECT r.lot, r.station, d.recorded_at, d.serial, d.calibration, d.signature, d.fuses,"
                   " d.lock_bits, d.programmer, d.result, d.failing_step, d.message, d.elapsed_s, d.steps, d.run_id"
                   " FROM devices d JOIN runs r ON r.id = d.run_id ORDER BY d.id",
                   {}, error, &rows))
    return false;
  for (const SqlRow& row : rows) {
    auto text = [&](size_t i) { return row[i].value_or(""); };
    RecordedDevice rd;
    rd.lot = text(0);
    rd.station = text(1);
    DeviceRecord& d = rd.device;
    d.time = static_cast<std::time_t>(std::stoll(row[2].value_or("0")));
    d.serial = text(3);
    d.calibration = Split(text(4));
    d.signature = text(5);
    d.fuses = text(6);
    d.lock = text(7);
    d.programmerId = text(8);
    const std::string result = text(9);
    d.result = result == "ok" ? DeviceResult::Ok : result == "cancelled" ? DeviceResult::Cancelled : DeviceResult::Failed;
    d.failingStep = text(10);
    d.message = text(11);
    d.elapsedSeconds = std::stod(row[12].value_or("0"));
    d.steps = text(13);
    rd.runId = std::stoll(row[14].value_or("0"));
    out.push_back(std::move(rd));
  }
  return true;
}

bool ReadRuns(SqlConnection& sql, std::vector<RecordedRun>& out, std::string& error) {
  std::vector<SqlRow> rows;
  if (!sql.Execute("SELECT id, lot, project_file, project_sha256, flash_sha256, eeprom_sha256, station, operator,"
                   " started, chip, flash_file, flash_length, flash_checksum, eeprom_file, eeprom_length,"
                   " eeprom_checksum FROM runs ORDER BY id",
                   {}, error, &rows))
    return false;
  for (const SqlRow& row : rows) {
    auto text = [&](size_t i) { return row[i].value_or(""); };
    auto number = [&](size_t i) { return std::stoll(row[i].value_or("0")); };
    RecordedRun r;
    r.id = number(0);
    RunInfo& info = r.info;
    info.lot = text(1);
    info.projectFile = text(2);
    info.projectSha256 = text(3);
    info.flashSha256 = text(4);
    info.eepromSha256 = text(5);
    info.station = text(6);
    info.operatorName = text(7);
    info.start = static_cast<std::time_t>(number(8));
    info.chip = text(9);
    info.flashFile = text(10);
    info.flashLength = static_cast<int>(number(11));
    info.flashChecksum = static_cast<unsigned>(number(12));
    info.eepromFile = text(13);
    info.eepromLength = static_cast<int>(number(14));
    info.eepromChecksum = static_cast<unsigned>(number(15));
    out.push_back(std::move(r));
  }
  return true;
}

std::string ProductionReport(const std::vector<RecordedDevice>& devices) {
  struct Counts {
    int devices = 0, ok = 0, failed = 0, cancelled = 0;
  };
  std::map<std::pair<std::string, std::string>, Counts> perDay;
  std::map<std::string, Counts> perStep;
  for (const RecordedDevice& rd : devices) {
    std::tm local{};
    localtime_r(&rd.device.time, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    Counts& c = perDay[{rd.lot, day}];
    ++c.devices;
    if (rd.device.result == DeviceResult::Ok) {
      ++c.ok;
      continue;
    }
    Counts& s = perStep[rd.device.failingStep.empty() ? "auto" : rd.device.failingStep];
    ++s.devices;
    if (rd.device.result == DeviceResult::Cancelled) ++c.cancelled, ++s.cancelled;
    else ++c.failed, ++s.failed;
  }
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-20s %-10s %7s %5s %6s %9s %6s\n", "lot", "day", "devices", "ok", "failed",
                "cancelled", "yield");
  out += line;
  Counts total;
  for (const auto& [key, c] : perDay) {
    std::snprintf(line, sizeof line, "%-20s %-10s %7d %5d %6d %9d %5.1f%%\n", key.first.c_str(), key.second.c_str(),
                  c.devices, c.ok, c.failed, c.cancelled, 100.0 * c.ok / c.devices);
    out += line;
    total.devices += c.devices, total.ok += c.ok, total.failed += c.failed, total.cancelled += c.cancelled;
  }
  std::snprintf(line, sizeof line, "%-20s %-10s %7d %5d %6d %9d %5.1f%%\n", "all", "", total.devices, total.ok,
                total.failed, total.cancelled, total.devices ? 100.0 * total.ok / total.devices : 0.0);
  out += line;
  out += "\nfailures by step\n";
  if (perStep.empty()) out += "none\n";
  for (const auto& [step, c] : perStep) {
    std::snprintf(line, sizeof line, "%-20s %6d failed %6d cancelled\n", step.c_str(), c.failed, c.cancelled);
    out += line;
  }
  return out;
}

}  // namespace quorvel::station
