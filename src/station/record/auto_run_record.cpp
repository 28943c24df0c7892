/*
 * Prepares what an Auto run puts into the production record and wraps a DatabaseRecord for it.
 * AutoRunRecord expects Open, then BeginRun, then BeforeDevice and AfterDevice around each device.
 * BeforeDevice reserves a serial number and puts it in the context. AfterDevice commits that
 * reservation, consumed only when DeviceTouched says the chip was touched, and then adds the
 * device entry. When the database fails, the entry goes to a local SQLite file at
 * FallbackRecordPath, and LostRecordText words the outcome for the operator.
 */
#include "station/record/auto_run_record.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "station/record/sha256.h"

namespace quorvel::station {

namespace {

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator even if the name is cut short;
  // a failing call gives an empty name.
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string LoginName() {
  // The password entry of the effective user comes first, then $USER, then an empty name.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char part[4];
  for (size_t i = 0; i < count; ++i) {
    // Bytes become upper-case pairs separated by single spaces, e.g. {0x1E, 0x95} gives "1E 95"; a
    // count of zero gives an empty string.
    std::snprintf(part, sizeof part, "%s%02X", i ? " " : "", bytes[i]);
    out += part;
  }
  return out;
}

}  // namespace

std::string FallbackRecordPath() {
  std::string folder;
  // XDG_STATE_HOME is used only when it is an absolute path; with HOME=/home/a the file is
  // /home/a/.local/state/quorvel/unsent-record.sqlite.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') folder = state;
  else if (const char* home = std::getenv("HOME"); home && *home) folder = std::string(home) + "/.local/state";
  else folder = "/tmp";
  return folder + "/quorvel/unsent-record.sqlite";
}

std::string DeviceFailureMessage(const Result& result, bool chinese) {
  const std::string& message = result.Message(chinese);
  // Cancelled and busy win over any message text; a signature mismatch, or a failure with no text,
  // is reported as "declined".
  if (result.outcome == Outcome::Cancelled) return "cancelled";
  if (result.outcome == Outcome::Busy) return "busy";
  if (result.code == ErrorCode::SignatureMismatch || message.empty()) return "declined";
  return message;
}

// Only failures at calibration or signature, or at connect with the erase box off, count as
// untouched. Any other failed step, even an unnamed one, counts as touched, so its serial number
// is consumed rather than given back.
bool DeviceTouched(const ProgrammingContext& ctx, const AutoReport& report) {
  if (report.ok) return true;
  const std::string& step = report.failedStep;
  if (step == auto_step::kCalibration || step == auto_step::kSignature) return false;
  if (step == auto_step::kConnect && !BoxOn(ctx, &AutoBoxes::EraseBox)) return false;
  return true;
}

RunInfo RunInfoFor(ProgrammingContext& ctx, const RecordChoice& choice, const std::string& project) {
  RunInfo run;
  // Lot comes from the choice, else the project file's stem ("lines/board.qvp" gives "board"),
  // else "default".
  run.lot = !choice.lot.empty() ? choice.lot
            : !project.empty()  ? std::filesystem::path(project).stem().string()
                                : "default";
  run.projectFile = project;
  std::string unread;
  // A project that cannot be read leaves the hash empty; the error text is dropped.
  if (!project.empty()) run.projectSha256 = FileSha256(project, unread).value_or("");
  if (BoxOn(ctx, &AutoBoxes::ProgFlBox) && ctx.FlashDataLength > 0)
    run.flashSha256 = Sha256Hex(ctx.FlashBuffer().data(), static_cast<size_t>(ctx.FlashDataLength));
  if (BoxOn(ctx, &AutoBoxes::ProgEEBox) && ctx.EepromDataLength > 0)
    run.eepromSha256 = Sha256Hex(ctx.EepromBuffer().data(), static_cast<size_t>(ctx.EepromDataLength));
  run.station = choice.station.empty() ? HostName() : choice.station;
  run.operatorName = choice.operatorName.empty() ? LoginName() : choice.operatorName;
  run.start = std::time(nullptr);
  run.chip = ctx.CurrentChip ? ctx.CurrentChip->Name : "";
  run.flashFile = ctx.FlashFileName;
  run.flashLength = ctx.FlashDataLength;
  // Lengths and checksums are recorded whether or not the boxes are on; a negative length is
  // checksummed as zero bytes.
  run.flashChecksum = BufferChecksum(ctx.FlashBuffer().data(), static_cast<size_t>(std::max(ctx.FlashDataLength, 0)));
  run.eepromFile = ctx.EepromFileName;
  run.eepromLength = ctx.EepromDataLength;
  run.eepromChecksum =
      BufferChecksum(ctx.EepromBuffer().data(), static_cast<size_t>(std::max(ctx.EepromDataLength, 0)));
  return run;
}

std::string LostRecordText(const LostRecord& lost) {
  const std::string serial = lost.device.serial.empty() ? "none" : lost.device.serial;
  const std::string head = "device with serial " + serial + " (" + ResultName(lost.device.result) + ")";
  if (lost.kept) return head + " recorded in " + lost.fallback + " instead";
  return head + " could not be recorded anywhere (" + lost.localError + ")";
}

bool AutoRunRecord::Open(const std::string& target, std::string& error) {
  // Every call clears the begun flag and any reservation, so a reopened record starts fresh;
  // shown_ is the target text used in error messages.
  shown_ = RedactedTarget(target);
  begun_ = false;
  reservation_.reset();
  record_ = DatabaseRecord::Open(target, error);
  return record_ != nullptr;
}

bool AutoRunRecord::BeginRun(const RunInfo& run, const ProgrammingContext& ctx, std::string& error) {
  if (!record_) {
    error = "no production record is open";
    return false;
  }
  // The run is kept so that AfterDevice can begin the same run in the fallback file.
  run_ = run;
  if (ctx.Serial.SerialOn()) record_->SetSerialStart(ctx.SerialNumber);
  begun_ = record_->BeginRun(run, error);
  return begun_;
}

bool AutoRunRecord::BeforeDevice(ProgrammingContext& ctx, std::string& error) {
  // Cleared first so that AfterDevice never commits a number left from an earlier device.
  reservation_.reset();
  if (!record_ || !ctx.Serial.SerialOn()) return true;
  reservation_ = record_->Reserve(error);
  if (!reservation_) {
    error = "no serial number from " + shown_ + ": " + error;
    return false;
  }
  // The context holds 32 bits, so a larger number is given back as not consumed instead of being
  // cut short.
  if (reservation_->value > 0xFFFFFFFFu) {
    error = "serial number " + std::to_string(reservation_->value) + " from " + shown_ + " does not fit in 4 bytes";
    GiveBack();
    return false;
  }
  ctx.SerialNumber = static_cast<uint32_t>(reservation_->value);
  return true;
}

void AutoRunRecord::GiveBack() {
  if (record_ && reservation_) {
    std::string ignored;  // a number that cannot be given back is lost, never used twice
    record_->Commit(*reservation_, false, ignored);
  }
  reservation_.reset();
}

bool AutoRunRecord::AfterDevice(const ProgrammingContext& ctx, const AutoReport& report, const Result& result,
                                LostRecord& lost) {
  if (!record_) return true;
  DeviceRecord d;
  d.time = std::time(nullptr);
  // A number given back (the chip was not touched) is not this device's.
  const bool touched = DeviceTouched(ctx, report);
  // A number whose device was not touched goes back to the store, so it is left out of this entry.
  if (report.serialWritten && touched) d.serial = std::to_string(report.serial);
  char part[64];
  for (int i = 0; i < 4; ++i) {
    if (!report.calibWritten[i]) continue;
    // Slot 2 with value 0xA5 at 0x1FF gives "2=0xA5@0x1FF"; slots are numbered from 1.
    std::snprintf(part, sizeof part, "%d=0x%02X@0x%X", i + 1, report.calibValues[i],
                  static_cast<unsigned>(ctx.CalibAddress[i]));
    d.calibration.push_back(part);
  }
  if (ctx.LastSignature) d.signature = Hex(ctx.LastSignature->data(), ctx.LastSignature->size());
  // The fuse and lock writes read their bytes back: when the run got past
  // them, the chip holds what was written.
  if (report.ok && BoxOn(ctx, &AutoBoxes::ProgramFuseBox)) {
    // At most three fuse bytes are listed, however many the chip has.
    const int count = std::min(int{ctx.ChipInfo.FuseCount}, 3);
    d.fuses = Hex(ctx.FuseWriteValues.data(), static_cast<size_t>(count));
  }
  if (report.ok && BoxOn(ctx, &AutoBoxes::LockBox)) d.lock = Hex(&ctx.LockWriteValue, 1);
  d.programmerId = programmer_;
  d.steps = report.steps;
  d.elapsedSeconds = report.elapsedSeconds;
  if (report.ok) d.result = DeviceResult::Ok;
  else {
    d.result = result.outcome == Outcome::Cancelled ? DeviceResult::Cancelled : DeviceResult::Failed;
    d.failingStep = report.failedStep.empty() ? "auto" : report.failedStep;
    d.message = DeviceFailureMessage(result, ctx.ChineseUi != 0);
  }

  std::string error;
  bool ok = true;
  // AddDevice runs only after a successful commit. The reservation is cleared either way, so it is
  // never committed twice.
  if (reservation_) ok = record_->Commit(*reservation_, touched, error);
  if (ok) ok = record_->AddDevice(d, error);
  reservation_.reset();
  if (ok) return true;

  // The database is gone: this device goes into a local file.
  lost = LostRecord{};
  lost.error = error;
  lost.device = d;
  lost.fallback = FallbackRecordPath();
  std::error_code ec;
  // The error_code overload keeps a missing or unwritable folder from throwing; Open then reports
  // the failure in localError.
  std::filesystem::create_directories(std::filesystem::path(lost.fallback).parent_path(), ec);
  std::unique_ptr<DatabaseRecord> local = DatabaseRecord::Open(lost.fallback, lost.localError);
  // kept is true only if open, begin and add all succeed. The method still returns false, so the
  // caller reports the loss either way.
  lost.kept = local && local->BeginRun(run_, lost.localError) && local->AddDevice(d, lost.localError);
  return false;
}

}  // namespace quorvel::station
