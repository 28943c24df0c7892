#include "cli/auto_record.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "cli/session.h"
#include "station/programmers.h"
#include "station/record/project_lock.h"
#include "station/record/sha256.h"

namespace quorvel::cli {

namespace {

std::string HostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string LoginName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char part[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, "%s%02X", i ? " " : "", bytes[i]);
    out += part;
  }
  return out;
}

// True when anything may have been written to the device: a run that ended
// before its first write (reading the calibration bytes, the signature, the
// first connection) leaves the chip as it was.
bool DeviceTouched(const ProgrammingContext& ctx, const AutoReport& report) {
  if (report.ok) return true;
  const std::string& step = report.failedStep;
  if (step == auto_step::kCalibration || step == auto_step::kSignature) return false;
  if (step == auto_step::kConnect && !BoxOn(ctx, &AutoBoxes::EraseBox)) return false;
  return true;
}

}  // namespace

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
        if ((out.*v.field).empty()) return UsageError(self, n + " needs a value"), false;
        break;
      }
    }
    if (!taken) kept.push_back(words[i]);
  }
  if (out.db.empty() && (!out.lot.empty() || !out.station.empty() || !out.operatorName.empty()))
    return UsageError(self, "--lot, --station and --operator go with --db"), false;
  words = kept;
  return true;
}

std::string FallbackRecordPath() {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') folder = state;
  else if (const char* home = std::getenv("HOME"); home && *home) folder = std::string(home) + "/.local/state";
  else folder = "/tmp";
  return folder + "/quorvel/unsent-record.sqlite";
}

int CheckLockedProject(const std::string& project, bool saveProject) {
  if (project.empty()) return -1;
  std::string why;
  switch (station::CheckProjectLock(project, why)) {
    case station::LockState::Unlocked: return -1;
    case station::LockState::Changed:
      std::fprintf(stderr, "quorvel-cli auto: the locked project %s will not run: %s\n", project.c_str(), why.c_str());
      return kExitFailed;
    case station::LockState::Intact: break;
  }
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
  if (options.db.empty()) return -1;
  shown_ = station::RedactedTarget(options.db);
  std::string error;
  record_ = station::DatabaseRecord::Open(options.db, error);
  if (!record_) {
    std::fprintf(stderr, "quorvel-cli auto: %s; no chip was programmed\n", error.c_str());
    return kExitFailed;
  }
  ProgrammingContext& ctx = session.Context();
  station::RunInfo& run = run_;
  run.lot = !options.lot.empty()        ? options.lot
            : !project.empty()          ? std::filesystem::path(project).stem().string()
                                        : "default";
  run.projectFile = project;
  if (!project.empty()) run.projectSha256 = station::FileSha256(project, error).value_or("");
  if (BoxOn(ctx, &AutoBoxes::ProgFlBox) && ctx.FlashDataLength > 0)
    run.flashSha256 = station::Sha256Hex(ctx.FlashBuffer().data(), static_cast<size_t>(ctx.FlashDataLength));
  if (BoxOn(ctx, &AutoBoxes::ProgEEBox) && ctx.EepromDataLength > 0)
    run.eepromSha256 = station::Sha256Hex(ctx.EepromBuffer().data(), static_cast<size_t>(ctx.EepromDataLength));
  run.station = options.station.empty() ? HostName() : options.station;
  run.operatorName = options.operatorName.empty() ? LoginName() : options.operatorName;
  run.start = std::time(nullptr);
  run.chip = ctx.CurrentChip ? ctx.CurrentChip->Name : "";
  run.flashFile = ctx.FlashFileName;
  run.flashLength = ctx.FlashDataLength;
  run.flashChecksum = BufferChecksum(ctx.FlashBuffer().data(), static_cast<size_t>(std::max(ctx.FlashDataLength, 0)));
  run.eepromFile = ctx.EepromFileName;
  run.eepromLength = ctx.EepromDataLength;
  run.eepromChecksum =
      BufferChecksum(ctx.EepromBuffer().data(), static_cast<size_t>(std::max(ctx.EepromDataLength, 0)));
  if (ctx.Serial.SerialOn()) record_->SetSerialStart(ctx.SerialNumber);
  if (!record_->BeginRun(run, error)) {
    std::fprintf(stderr, "quorvel-cli auto: production record %s: %s; no chip was programmed\n", shown_.c_str(),
                 error.c_str());
    return kExitFailed;
  }
  const auto inUse = session.Station().InUse();
  programmer_ = inUse ? inUse->id + " " + station::Describe(*inUse) : "none";
  return -1;
}

std::string DeviceFailureMessage(const Result& result, bool chinese) {
  const std::string& message = result.Message(chinese);
  if (result.outcome == Outcome::Cancelled) return "cancelled";
  if (result.outcome == Outcome::Busy) return "busy";
  if (result.code == ErrorCode::SignatureMismatch || message.empty()) return "declined";
  return message;
}

bool AutoRecord::BeforeDevice(ProgrammingContext& ctx) {
  reservation_.reset();
  if (!record_ || !ctx.Serial.SerialOn()) return true;
  std::string error;
  reservation_ = record_->Reserve(error);
  if (!reservation_) {
    std::fprintf(stderr, "quorvel-cli auto: no serial number from %s: %s; stopped before the next chip\n",
                 shown_.c_str(), error.c_str());
    return false;
  }
  if (reservation_->value > 0xFFFFFFFFu) {
    std::fprintf(stderr, "quorvel-cli auto: serial number %llu from %s does not fit in 4 bytes; stopped\n",
                 static_cast<unsigned long long>(reservation_->value), shown_.c_str());
    record_->Commit(*reservation_, false, error);
    reservation_.reset();
    return false;
  }
  ctx.SerialNumber = static_cast<uint32_t>(reservation_->value);
  return true;
}

bool AutoRecord::AfterDevice(Session& session, const AutoReport& report, const Result& result) {
  if (!record_) return true;
  ProgrammingContext& ctx = session.Context();
  station::DeviceRecord d;
  d.time = std::time(nullptr);
  // A number given back (the chip was not touched) is not this device's.
  const bool touched = DeviceTouched(ctx, report);
  if (report.serialWritten && touched) d.serial = std::to_string(report.serial);
  char part[64];
  for (int i = 0; i < 4; ++i) {
    if (!report.calibWritten[i]) continue;
    std::snprintf(part, sizeof part, "%d=0x%02X@0x%X", i + 1, report.calibValues[i],
                  static_cast<unsigned>(ctx.CalibAddress[i]));
    d.calibration.push_back(part);
  }
  if (ctx.LastSignature) d.signature = Hex(ctx.LastSignature->data(), ctx.LastSignature->size());
  // The fuse and lock writes read their bytes back: when the run got past
  // them, the chip holds what was written.
  if (report.ok && BoxOn(ctx, &AutoBoxes::ProgramFuseBox)) {
    const int count = std::min(int{ctx.ChipInfo.FuseCount}, 3);
    d.fuses = Hex(ctx.FuseWriteValues.data(), static_cast<size_t>(count));
  }
  if (report.ok && BoxOn(ctx, &AutoBoxes::LockBox)) d.lock = Hex(&ctx.LockWriteValue, 1);
  d.programmerId = programmer_;
  d.steps = report.steps;
  d.elapsedSeconds = report.elapsedSeconds;
  if (report.ok) d.result = station::DeviceResult::Ok;
  else {
    d.result = result.outcome == Outcome::Cancelled ? station::DeviceResult::Cancelled : station::DeviceResult::Failed;
    d.failingStep = report.failedStep.empty() ? "auto" : report.failedStep;
    d.message = DeviceFailureMessage(result, ctx.ChineseUi != 0);
  }

  std::string error;
  bool ok = true;
  if (reservation_) ok = record_->Commit(*reservation_, touched, error);
  if (ok) ok = record_->AddDevice(d, error);
  reservation_.reset();
  if (ok) return true;

  // The database is gone: this device goes into a local file, and no other
  // device is programmed until the line's database is back.
  const std::string fallback = FallbackRecordPath();
  std::string localError;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(fallback).parent_path(), ec);
  std::unique_ptr<station::DatabaseRecord> local = station::DatabaseRecord::Open(fallback, localError);
  const bool kept = local && local->BeginRun(run_, localError) && local->AddDevice(d, localError);
  std::fprintf(stderr, "quorvel-cli auto: production record %s: %s\n", shown_.c_str(), error.c_str());
  if (kept)
    std::fprintf(stderr, "quorvel-cli auto: device with serial %s (%s) recorded in %s instead; stopped before the "
                 "next chip\n",
                 d.serial.empty() ? "none" : d.serial.c_str(), station::ResultName(d.result), fallback.c_str());
  else
    std::fprintf(stderr,
                 "quorvel-cli auto: device with serial %s (%s) could not be recorded anywhere (%s); stopped before "
                 "the next chip\n",
                 d.serial.empty() ? "none" : d.serial.c_str(), station::ResultName(d.result), localError.c_str());
  return false;
}

}  // namespace quorvel::cli
