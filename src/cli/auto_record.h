// The production database of an Auto run (--db FILE|URL): the run's entry
// before the first device, a serial number reserved before each device and
// committed with its result, and the device's entry. A database that is lost
// during a run: the device on hand is finished and recorded in a local
// SQLite file (FallbackRecordPath), and the run stops before the next.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/auto_sequence.h"
#include "station/record/database_record.h"

namespace quorvel::cli {

class Session;
struct Command;

struct RecordOptions {
  std::string db, lot, station, operatorName;
};

// Takes --db, --lot, --station and --operator (with their values) out of
// `words`. False after a usage message.
bool TakeRecordOptions(const Command& self, std::vector<std::string>& words, RecordOptions& out);

// $XDG_STATE_HOME/quorvel/unsent-record.sqlite (~/.local/state/... by default).
std::string FallbackRecordPath();

// Refuses a locked project whose files changed (naming the file) and
// --save-project on a locked project. -1 when the run may go on.
int CheckLockedProject(const std::string& project, bool saveProject);

// A failed device's message for the production records: "cancelled", "busy",
// "declined" for a No to a question (the signature's, a fuse guard's), else
// the failure as the operator was shown it.
std::string DeviceFailureMessage(const Result& result, bool chinese);

class AutoRecord {
 public:
  bool Active() const { return record_ != nullptr; }
  // Opens the database and records the run, the chip and data already set
  // up. -1 when it stands (or no --db), else the exit status after telling why.
  int Begin(Session& session, const RecordOptions& options, const std::string& project);
  // Reserves the device's serial number. False (told why) to stop before it.
  bool BeforeDevice(ProgrammingContext& ctx);
  // Commits the number and records the device. False (told why) to stop
  // before the next device.
  bool AfterDevice(Session& session, const AutoReport& report, const Result& result);

 private:
  std::unique_ptr<station::DatabaseRecord> record_;
  std::string shown_;
  station::RunInfo run_;
  std::optional<station::SerialReservation> reservation_;
  std::string programmer_;
};

}  // namespace quorvel::cli
