// Where a production run takes its serial numbers from and where it records
// what happened to each device. The Auto chain of quorvel-cli, the window and
// a gang of programmers all go through these two interfaces, so that a serial
// number is handed to one device only, whichever store holds the counter (the
// project file, a list file, SQLite or a shared PostgreSQL database).
//
// The life of one serial number:
//   Reserve()  before the device is touched: the number is taken from the
//              store and cannot be handed out again, by this process or any
//              other sharing the store;
//   Commit()   once the device's result is known: `consumed` is true when
//              anything was written to the device (even if a later step failed
//              or the run was stopped), false when the device was not touched;
//              a number that was not consumed goes back to the store.
// A reservation that is never committed (the process was killed) is treated
// as consumed: a number may be lost, never used twice.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::station {

struct SerialReservation {
  uint64_t value = 0;  // the number to write into the device
  uint64_t token = 0;  // the store's handle for Commit
};

class SerialSource {
 public:
  virtual ~SerialSource() = default;
  // The next number; nullopt with `error` set when none can be had (the list
  // ran out, the store cannot be reached or written).
  virtual std::optional<SerialReservation> Reserve(std::string& error) = 0;
  // False with `error` set when the store could not record the outcome.
  virtual bool Commit(const SerialReservation& reservation, bool consumed, std::string& error) = 0;
};

// One production run: what was loaded and who ran it.
struct RunInfo {
  std::string lot;
  std::string projectFile;
  std::string projectSha256;  // empty without a project
  std::string flashSha256;    // of the Flash buffer as written (empty when Flash is not written)
  std::string eepromSha256;
  std::string station;        // host name unless given
  std::string operatorName;   // login name unless given
  std::time_t start = 0;
  // What a CSV row of the run's devices shows besides (files as loaded).
  std::string chip;
  std::string flashFile, eepromFile;
  int flashLength = 0, eepromLength = 0;
  unsigned flashChecksum = 0, eepromChecksum = 0;
};

enum class DeviceResult { Ok, Failed, Cancelled };

// One device of a run.
struct DeviceRecord {
  std::time_t time = 0;
  std::string serial;                     // as written; empty without serial numbers
  std::vector<std::string> calibration;   // the values written, in slot order
  std::string signature;                  // "1E 95 0F"
  std::string fuses;                      // read back after writing, e.g. "E2 D9 FF"; empty when not read
  std::string lock;
  std::string programmerId;
  std::string steps;                      // the step texts of the steps that ran
  DeviceResult result = DeviceResult::Ok;
  std::string failingStep;                // "write-flash", "verify-eeprom", ... when not Ok
  std::string message;                    // the failure as shown to the operator
  double elapsedSeconds = 0;
};

class ProductionRecord {
 public:
  virtual ~ProductionRecord() = default;
  // Opens the record for a run and writes its first entry; called before the
  // first device so that a record that cannot be written stops the run early.
  virtual bool BeginRun(const RunInfo& run, std::string& error) = 0;
  virtual bool AddDevice(const DeviceRecord& device, std::string& error) = 0;
};

}  // namespace quorvel::station
