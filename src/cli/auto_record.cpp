/*
 * Turns the Auto command's production-record options into a database record of the run and reports
 * on standard error whenever that record fails. TakeRecordOptions pulls the record options out of
 * the argument words, and CheckLockedProject refuses a locked project that changed or that
 * --save-project would rewrite. AutoRecord wraps the station's AutoRunRecord: Begin runs once
 * before any device, then BeforeDevice and AfterDevice run around each device. A false from either
 * of those stops the run. The int results use -1 for "go on" and an exit status otherwise.
 */
#include "cli/auto_record.h"

#include <cstdio>

#include "cli/session.h"
#include "station/programmers.h"
#include "station/record/project_lock.h"

namespace quorvel::cli {

// Each word is matched against the four options in both the "NAME VALUE" and "NAME=VALUE" forms.
// Matched words and their values are dropped and the rest are kept in order, so {"--db",
// "a.sqlite", "x"} sets db and leaves {"x"}. `words` is replaced only on success, while `out` may
// already hold some values when false is returned.
bool TakeRecordOptions(const Command& self, std::vector<std::string>& words, RecordOptions& out) {
  struct Valued {
    const char* name;
    std::string RecordOptions::*field;
  };
  static const Valued valued[] = {{"--db", &RecordOptions::db},
                                  {"--lot", &RecordOptions::lot},
                                  {"--station", &RecordOptions::station},
                                  {"--operator", &RecordOptions::operatorName}};
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    // Everything from "--" on, the marker included, is kept untouched, so an option word after it
    // is never taken.
    if (words[i] == "--") {
      kept.insert(kept.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    bool taken = false;
    for (const Valued& v : valued) {
      const std::string n = v.name;
      if (words[i] == n) {
        if (i + 1 >= words.size()) return UsageError(self, n + " needs a value"), false;
        out.*v.field = words[++i];
        taken = true;
      } else if (words[i].rfind(n + "=", 0) == 0) {
        out.*v.field = words[i].substr(n.size() + 1);
        taken = true;
      }
      if (taken) {
        // Refuses an empty value from either form, such as "--db=" or "--db ''".
        if ((out.*v.field).empty()) return UsageError(self, n + " needs a value"), false;
        break;
      }
    }
    if (!taken) kept.push_back(words[i]);
  }
  // The lot, station and operator only describe database entries, so they need --db.
  if (out.db.empty() && (!out.lot.empty() || !out.station.empty() || !out.operatorName.empty()))
    return UsageError(self, "--lot, --station and --operator go with --db"), false;
  words = kept;
  return true;
}

int CheckLockedProject(const std::string& project, bool saveProject) {
  // No project means nothing is locked, so the run goes on.
  if (project.empty()) return -1;
  std::string why;
  switch (station::CheckProjectLock(project, why)) {
    case station::LockState::Unlocked: return -1;
    case station::LockState::Changed:
      std::fprintf(stderr, "quorvel-cli auto: the locked project %s will not run: %s\n", project.c_str(), why.c_str());
      return kExitFailed;
    case station::LockState::Intact: break;
  }
  // An intact lock still refuses --save-project, which would rewrite the locked project.
  if (saveProject) {
    std::fprintf(stderr,
                 "quorvel-cli auto: %s is locked and is not rewritten; keep the serial numbers in --db instead of "
                 "--save-project\n",
                 project.c_str());
    return kExitFailed;
  }
  return -1;
}

int AutoRecord::Begin(Session& session, const RecordOptions& options, const std::string& project) {
  // Without --db there is nothing to record and the run goes on unrecorded.
  if (options.db.empty()) return -1;
  std::string error;
  if (!record_.Open(options.db, error)) {
    std::fprintf(stderr, "quorvel-cli auto: %s; no chip was programmed\n", error.c_str());
    return kExitFailed;
  }
  ProgrammingContext& ctx = session.Context();
  if (!record_.BeginRun(station::RunInfoFor(ctx, options, project), ctx, error)) {
    std::fprintf(stderr, "quorvel-cli auto: production record %s: %s; no chip was programmed\n",
                 record_.Shown().c_str(), error.c_str());
    return kExitFailed;
  }
  const auto inUse = session.Station().InUse();
  // The programmer in use is named by its id and description, or "none" when the station has none
  // in use.
  record_.SetProgrammer(inUse ? inUse->id + " " + station::Describe(*inUse) : "none");
  return -1;
}

bool AutoRecord::BeforeDevice(ProgrammingContext& ctx) {
  std::string error;
  if (record_.BeforeDevice(ctx, error)) return true;
  std::fprintf(stderr, "quorvel-cli auto: %s; stopped before the next chip\n", error.c_str());
  return false;
}

bool AutoRecord::AfterDevice(Session& session, const AutoReport& report, const Result& result) {
  station::LostRecord lost;
  if (record_.AfterDevice(session.Context(), report, result, lost)) return true;
  // The database is gone: no other device is programmed until the line's
  // database is back.
  std::fprintf(stderr, "quorvel-cli auto: production record %s: %s\n", record_.Shown().c_str(), lost.error.c_str());
  std::fprintf(stderr, "quorvel-cli auto: %s; stopped before the next chip\n", station::LostRecordText(lost).c_str());
  return false;
}

}  // namespace quorvel::cli
