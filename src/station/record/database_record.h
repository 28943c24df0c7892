// The production record in a database: one row per run, one per device, and
// the serial number counter, in an SQLite file (the default; one station, or
// several on one machine) or in a PostgreSQL database shared by the stations
// of a line. Both keep the same tables:
//   runs                (id, lot, project file and SHA-256, Flash and EEPROM
//                        image SHA-256, station, operator, start)
//   devices             (run, time, serial, calibration values, signature,
//                        fuses and lock, programmer, result, failing step,
//                        message, elapsed seconds)
//   serial_counter      (the next number never handed out)
//   serial_reservations (each number handed out: reserved, consumed or
//                        returned)
// A reservation is one transaction that locks the counter (SQLite: BEGIN
// IMMEDIATE; PostgreSQL: UPDATE ... RETURNING), so no two stations or
// programmers ever get the same number. A number stays "reserved" until its
// device's result is known; one that was never committed (a killed station)
// is never handed out again. Returned numbers (devices that were not
// touched) are handed out again first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/production_record.h"
#include "station/record/sql_connection.h"

namespace quorvel::station {

class DatabaseRecord final : public ProductionRecord, public SerialSource {
 public:
  // `target`: an SQLite file name, or a postgresql:// / postgres:// URL.
  // nullptr with `error` set (never holding a password) when the database
  // cannot be opened or reached, or an SQLite file is damaged (it is kept).
  static std::unique_ptr<DatabaseRecord> Open(const std::string& target, std::string& error);

  // The first number a new counter starts with, and the least one handed out
  // from now on: a counter behind it moves up to it, never down.
  void SetSerialStart(uint64_t start) { serialStart_ = start; }

  bool BeginRun(const RunInfo& run, std::string& error) override;
  bool AddDevice(const DeviceRecord& device, std::string& error) override;
  std::optional<SerialReservation> Reserve(std::string& error) override;
  bool Commit(const SerialReservation& reservation, bool consumed, std::string& error) override;

  bool IsPostgres() const { return sql_->IsPostgres(); }
  SqlConnection& Connection() { return *sql_; }

 private:
  explicit DatabaseRecord(std::unique_ptr<SqlConnection> sql) : sql_(std::move(sql)) {}
  bool CreateTables(std::string& error);
  bool Transaction(const std::function<bool(std::string&)>& body, std::string& error);

  std::unique_ptr<SqlConnection> sql_;
  uint64_t serialStart_ = 1;
  int64_t runId_ = -1;
  RunInfo run_;
};

// One device as the record holds it, with its run's lot.
struct RecordedDevice {
  int64_t runId = 0;
  std::string lot;
  std::string station;
  DeviceRecord device;
};

struct RecordedRun {
  int64_t id = 0;
  RunInfo info;
};

// Every device (run) in the record, oldest first. False with `error` set.
bool ReadDevices(SqlConnection& sql, std::vector<RecordedDevice>& out, std::string& error);
bool ReadRuns(SqlConnection& sql, std::vector<RecordedRun>& out, std::string& error);

// The report of `production report`: devices, good ones and yield per lot
// and (local) day, then the failures by step.
std::string ProductionReport(const std::vector<RecordedDevice>& devices);

const char* ResultName(DeviceResult result);

}  // namespace quorvel::station
