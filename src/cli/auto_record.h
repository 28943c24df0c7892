// The production database of an Auto run (--db FILE|URL): the run's entry
// before the first device, a serial number reserved before each device and
// committed with its result, and the device's entry. A database that is lost
// during a run: the device on hand is finished and recorded in a local
// SQLite file (FallbackRecordPath), and the run stops before the next. The
// record itself is the station's (AutoRunRecord, shared with the window);
// this side says on the terminal what became of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/auto_sequence.h"
#include "station/record/auto_run_record.h"

namespace quorvel::cli {

class Session;
struct Command;

// --db, --lot, --station and --operator.
using RecordOptions = station::RecordChoice;

// Takes --db, --lot, --station and --operator (with their values) out of
// `words`. False after a usage message.
bool TakeRecordOptions(const Command& self, std::vector<std::string>& words, RecordOptions& out);

using station::DeviceFailureMessage;
using station::FallbackRecordPath;

// Refuses a locked project whose files changed (naming the file) and
// --save-project on a locked project. -1 when the run may go on.
int CheckLockedProject(const std::string& project, bool saveProject);

class AutoRecord {
 public:
  bool Active() const { return record_.Active(); }
  // Opens the database and records the run, the chip and data already set
  // up. -1 when it stands (or no --db), else the exit status after telling why.
  int Begin(Session& session, const RecordOptions& options, const std::string& project);
  // Reserves the device's serial number. False (told why) to stop before it.
  bool BeforeDevice(ProgrammingContext& ctx);
  // Commits the number and records the device. False (told why) to stop
  // before the next device.
  bool AfterDevice(Session& session, const AutoReport& report, const Result& result);

 private:
  station::AutoRunRecord record_;
};

}  // namespace quorvel::cli
