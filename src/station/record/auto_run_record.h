// The production database of Auto runs, as quorvel-cli's auto --db and the
// window's Auto keep it: the run's entry before the first device, a serial
// number reserved before each device and committed with its result, and the
// device's entry. A database that is lost during a run: the device on hand is
// finished and recorded in a local SQLite file (FallbackRecordPath), and no
// device is programmed after it. The front ends word what happened; nothing
// here writes to a terminal or shows a box.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/auto_sequence.h"
#include "core/context.h"
#include "station/record/database_record.h"

namespace quorvel::station {

// Where a run is recorded and by whom.
struct RecordChoice {
  std::string db;            // an SQLite file, or a postgresql:// URL
  std::string lot;           // empty: the project's name, else "default"
  std::string station;       // empty: the host name
  std::string operatorName;  // empty: the login name
};

// $XDG_STATE_HOME/quorvel/unsent-record.sqlite (~/.local/state/... by default).
std::string FallbackRecordPath();

// A failed device's message for the production records: "cancelled", "busy",
// "declined" for a No to a question (the signature's, a fuse guard's), else
// the failure as the operator was shown it.
std::string DeviceFailureMessage(const Result& result, bool chinese);

// True when anything may have been written to the device: a run that ended
// before its first write (reading the calibration bytes, the signature, the
// first connection) leaves the chip as it was, and its serial number goes back.
bool DeviceTouched(const ProgrammingContext& ctx, const AutoReport& report);

// The run's entry for the chain as the context holds it now: the images of
// the write steps that are on, the project file and its SHA-256, who runs it.
RunInfo RunInfoFor(ProgrammingContext& ctx, const RecordChoice& choice, const std::string& project);

// A database lost while a device was recorded: where that device went.
struct LostRecord {
  std::string error;     // why the database refused it
  DeviceRecord device;   // the device on hand
  std::string fallback;  // the local file
  bool kept = false;     // recorded there
  std::string localError;
};

// "device with serial 1001 (ok) recorded in FILE instead", or "... could not
// be recorded anywhere (WHY)".
std::string LostRecordText(const LostRecord& lost);

class AutoRunRecord {
 public:
  // Opens the database at `target`. False with `error` set (never holding a
  // password) when it cannot be opened or reached.
  bool Open(const std::string& target, std::string& error);
  bool Active() const { return record_ != nullptr; }
  // The database as it may be shown (a URL without its password).
  const std::string& Shown() const { return shown_; }

  // Writes the run's entry; the serial numbers the database hands out start
  // at the context's next number when it numbers devices. False with `error`.
  bool BeginRun(const RunInfo& run, const ProgrammingContext& ctx, std::string& error);
  bool RunBegun() const { return begun_; }
  const RunInfo& Run() const { return run_; }
  // The programmer the devices are recorded with ("usbasp-sim USBasp ...").
  void SetProgrammer(std::string programmer) { programmer_ = std::move(programmer); }

  // Reserves the device's serial number into the context. False with
  // `error` set when the device must not be programmed.
  bool BeforeDevice(ProgrammingContext& ctx, std::string& error);
  // Gives the reserved number back: the run did not reach a device.
  void GiveBack();
  // Commits the number and records the device. False when the database
  // refused: `lost` says where the device went instead, and no other device
  // may be programmed.
  bool AfterDevice(const ProgrammingContext& ctx, const AutoReport& report, const Result& result, LostRecord& lost);

 private:
  std::unique_ptr<DatabaseRecord> record_;
  std::string shown_;
  RunInfo run_;
  bool begun_ = false;
  std::optional<SerialReservation> reservation_;
  std::string programmer_ = "none";
};

}  // namespace quorvel::station
