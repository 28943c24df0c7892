// The production record's commands: production report and export (from the
// database a run wrote with --db), and project lock.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/auto_record.h"
#include "cli/options.h"
#include "cli/session.h"
#include "files/output_file.h"
#include "files/production_log.h"
#include "files/safe_paths.h"
#include "station/record/database_record.h"
#include "station/record/project_lock.h"

namespace quorvel::cli {

namespace {

// Formats a time in local time as "YYYY-MM-DD HH:MM:SS", 19 characters plus the terminator, which
// fit the 32-byte buffer.
std::string DateTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// Works on the record database alone and never opens the hardware, so the session goes unused.
int RunProduction(Session& /*session*/, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("production");
  if (args.empty() || (args[0] != "report" && args[0] != "export"))
    return UsageError(self, "takes report --db FILE|URL or export --db FILE|URL --csv FILE");
  std::string db, csv;
  for (size_t i = 1; i < args.size(); ++i) {
    // Each option takes the next argument as its value, which is then skipped. If an option is
    // given twice, the last value wins.
    std::string* field = args[i] == "--db" ? &db : args[i] == "--csv" ? &csv : nullptr;
    if (!field) return UsageError(self, "unknown option " + args[i]);
    // An option at the end of the line, or one with an empty value, is a usage error.
    if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError(self, args[i] + " needs a value");
    *field = args[++i];
  }
  if (db.empty()) return UsageError(self, "needs --db FILE|URL");
  // --csv must be given exactly when the subcommand is export. report with --csv and export
  // without it both fail here.
  if ((args[0] == "export") != !csv.empty()) return UsageError(self, "--csv FILE goes with export");
  // A report of a misspelt file must not leave an empty database behind.
  if (!station::IsPostgresUrl(db)) {
    std::error_code ec;
    // A path that does not exist stops here, as does one that NotAFile names a kind for. An empty
    // kind lets the open go ahead. If exists reports an error, the path counts as missing.
    const std::string kind = std::filesystem::exists(db, ec) ? files::NotAFile(db) : "does not exist";
    if (!kind.empty()) {
      std::fprintf(stderr, "quorvel-cli production: %s %s\n", db.c_str(), kind.c_str());
      return kExitFailed;
    }
  }
  std::string error;
  const auto record = station::DatabaseRecord::Open(db, error);
  if (!record) {
    std::fprintf(stderr, "quorvel-cli production: %s\n", error.c_str());
    return kExitFailed;
  }
  std::vector<station::RecordedDevice> devices;
  if (!station::ReadDevices(record->Connection(), devices, error)) {
    std::fprintf(stderr, "quorvel-cli production: %s: %s\n", station::RedactedTarget(db).c_str(), error.c_str());
    return kExitFailed;
  }
  // A report needs only the devices; the runs are read for export only.
  if (args[0] == "report") {
    std::fputs(station::ProductionReport(devices).c_str(), stdout);
    std::fflush(stdout);
    return kExitDone;
  }
  // The columns of the --log file, one row per device.
  std::vector<station::RecordedRun> runs;
  if (!station::ReadRuns(record->Connection(), runs, error)) {
    std::fprintf(stderr, "quorvel-cli production: %s: %s\n", station::RedactedTarget(db).c_str(), error.c_str());
    return kExitFailed;
  }
  std::string text = ProductionLogHeader();
  for (const station::RecordedDevice& rd : devices) {
    const station::DeviceRecord& d = rd.device;
    const station::RunInfo* run = nullptr;
    // Linear search in which the last run with a matching id wins. A device with no matching run
    // keeps the chip and file fields as ProductionLogEntry starts them.
    for (const station::RecordedRun& r : runs)
      if (r.id == rd.runId) run = &r.info;
    ProductionLogEntry e;
    e.dateTime = DateTime(d.time);
    e.programmer = d.programmerId;
    if (run) {
      e.chip = run->chip;
      e.flashFile = run->flashFile;
      e.flashLength = run->flashLength;
      e.flashChecksum = run->flashChecksum;
      e.eepromFile = run->eepromFile;
      e.eepromLength = run->eepromLength;
      e.eepromChecksum = run->eepromChecksum;
    }
    e.serial = d.serial;
    // Calibration values are joined with ';', so {"a", "b"} becomes "a;b".
    for (const std::string& c : d.calibration) e.calibration += (e.calibration.empty() ? "" : ";") + c;
    e.steps = d.steps;
    // A device that did not end Ok shows its failing step and message, such as "verify: mismatch".
    e.result = d.result == station::DeviceResult::Ok ? "ok" : d.failingStep + ": " + d.message;
    e.elapsedSeconds = d.elapsedSeconds;
    text += ProductionLogLine(e);
  }
  std::string why;
  // The CSV path is checked for replacement before anything is written; why holds the reason
  // printed on refusal.
  if (!files::CheckOutput(csv, files::OutputUse::kReplaced, &why)) {
    std::fprintf(stderr, "quorvel-cli production: cannot write %s: %s\n", csv.c_str(), why.c_str());
    return kExitFailed;
  }
  const files::SaveOutcome saved = files::SaveReplacing(csv, files::FileSystem::Real(), [&](files::ByteSink& sink) {
    return sink.Put(text.data(), text.size());
  });
  // Any save outcome other than Saved fails with a message that carries no reason.
  if (saved != files::SaveOutcome::Saved) {
    std::fprintf(stderr, "quorvel-cli production: cannot write %s\n", csv.c_str());
    return kExitFailed;
  }
  // The count covers every device, including those written without run data.
  std::printf("%zu devices written to %s\n", devices.size(), csv.c_str());
  std::fflush(stdout);
  return kExitDone;
}

int RunProjectLock(const Command& self, const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(self, "lock takes the project file (and other files it runs with)");
  std::string error;
  // args[1] is the project file, and every argument after it goes to LockProject as an
  // accompanying file. For example, {"lock", "p.proj", "a.hex"} passes {"a.hex"}.
  if (!station::LockProject(args[1], std::vector<std::string>(args.begin() + 2, args.end()), error)) {
    std::fprintf(stderr, "quorvel-cli project: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("locked %s: %s\n", args[1].c_str(), station::ProjectLockPath(args[1]).c_str());
  std::fflush(stdout);
  return kExitDone;
}

}  // namespace quorvel::cli
