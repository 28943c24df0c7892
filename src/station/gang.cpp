/*
 * Runs several programmers at once, one thread per gang member, each with its own
 * ProgrammingContext. CopyProductionSetup fills a member's context from the operator's context.
 * RunGangMember reserves a serial number, runs the auto sequence, builds a DeviceRecord and
 * commits or returns the number. The Guarded wrappers hold a mutex around the shared serial source
 * and production record, which GangSerialCounter itself lacks.
 */
#include "station/gang.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/auto_sequence.h"
#include "core/context.h"
#include "core/engine.h"

namespace quorvel::station {

// Each call runs under the mutex, so threads take turns on the wrapped source.
std::optional<SerialReservation> GuardedSerialSource::Reserve(std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  return inner_.Reserve(error);
}

bool GuardedSerialSource::Commit(const SerialReservation& reservation, bool consumed, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  return inner_.Commit(reservation, consumed, error);
}

bool GuardedProductionRecord::BeginRun(const RunInfo& run, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  return inner_.BeginRun(run, error);
}

bool GuardedProductionRecord::AddDevice(const DeviceRecord& device, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  return inner_.AddDevice(device, error);
}

// A number given back by Commit is handed out again before any new one. New numbers stop once
// next_ passes UINT32_MAX. The token is the value itself.
std::optional<SerialReservation> GangSerialCounter::Reserve(std::string& error) {
  uint64_t value = 0;
  if (!returned_.empty()) {
    value = *returned_.begin();
    returned_.erase(returned_.begin());
  } else if (next_ > UINT32_MAX) {
    // A device holds 4 bytes of serial number.
    error = "the serial numbers ran out at " + std::to_string(UINT32_MAX);
    return std::nullopt;
  } else {
    value = next_++;
  }
  reserved_.insert(value);
  return SerialReservation{value, value};
}

// A token that was never reserved, or was already committed, fails because erase finds nothing. A
// number that was not consumed goes back to the pool for reuse.
bool GangSerialCounter::Commit(const SerialReservation& reservation, bool consumed, std::string& error) {
  if (reserved_.erase(reservation.token) == 0) {
    error = "serial number " + std::to_string(reservation.value) + " was not reserved";
    return false;
  }
  if (!consumed) returned_.insert(reservation.value);
  return true;
}

namespace {

// Whether a run that failed may have written to the device. Only a run that
// ended before its first write gives its serial number back: a number may be
// lost, never used twice.
bool Consumed(Outcome outcome, const AutoReport& report) {
  // A device found busy or absent was never touched. A successful run always used its number.
  if (outcome == Outcome::Busy || outcome == Outcome::NoChip) return false;
  if (report.ok) return true;
  // A failure at calibration or signature keeps the number unused. A failure at any other step,
  // including a cancel after those steps, counts as used.
  return report.failedStep != auto_step::kCalibration && report.failedStep != auto_step::kSignature;
}

}  // namespace

void CopyProductionSetup(const ProgrammingContext& from, ProgrammingContext& to) {
  to.ChipList = from.ChipList;
  to.CurrentChip = nullptr;
  if (from.CurrentChip && !from.ChipList.empty()) {
    // CurrentChip points into the source's ChipList. It is rebound by index to the same entry in
    // the copy, so the member never points into another context's list.
    const auto index = from.CurrentChip - from.ChipList.data();
    if (index >= 0 && static_cast<size_t>(index) < to.ChipList.size()) to.CurrentChip = &to.ChipList[index];
  }
  to.ChipSelected = from.ChipSelected && to.CurrentChip;
  to.SelectedChipIndex = from.SelectedChipIndex;
  to.ChipInfo = from.ChipInfo;
  // Copies flash and EEPROM together, so both DeviceBuffers must hold at least kFlashBufferSize +
  // kEepromBufferSize bytes.
  std::copy(from.DeviceBuffer.get(), from.DeviceBuffer.get() + kFlashBufferSize + kEepromBufferSize,
            to.DeviceBuffer.get());
  to.FlashDataLength = from.FlashDataLength;
  to.EepromDataLength = from.EepromDataLength;
  to.FlashFileName = from.FlashFileName;
  to.EepromFileName = from.EepromFileName;
  to.IsHvModel = from.IsHvModel;
  // The operator's choices; the link settings stay the station's own.
  to.Options.highVoltage = from.Options.highVoltage;
  to.Options.speedPosition = from.Options.speedPosition;
  to.Options.enabledXtal = from.Options.enabledXtal;
  to.Options.highSpeed = from.Options.highSpeed;
  to.PreFuseValues = from.PreFuseValues;
  to.FuseWriteValues = from.FuseWriteValues;
  to.LockWriteValue = from.LockWriteValue;
  to.ChineseUi = from.ChineseUi;
  to.SerialAddress = from.SerialAddress;
  to.SerialNumber = from.SerialNumber;
  to.CalibAddress = from.CalibAddress;
  to.CalibSetting = from.CalibSetting;
  to.Serial = from.Serial;
  to.AutoChecked = from.AutoChecked;
  to.AutoEnabled = from.AutoEnabled;
  // Each device gets the buffers as loaded; nothing is loaded again.
  to.AutoChecked.Reload = false;
  to.AutoChecked.ImageBox = false;
}

GangOutcome RunGangMember(const GangMember& member, SerialSource* serials, ProductionRecord* record) {
  ProgrammingContext& ctx = *member.context;
  GangOutcome out;
  DeviceRecord& device = out.record;
  device.programmerId = member.programmerId;
  std::optional<SerialReservation> reservation;
  // A number is reserved only when a source is given and the context's serial option is on.
  const bool numbered = serials && ctx.Serial.SerialOn();
  if (numbered) {
    // When the counter has run out, the device gets a failed record at step "serial" and RunAuto
    // never runs. Any error from adding that record is dropped.
    reservation = serials->Reserve(out.recordError);
    if (!reservation) {
      // Without its number the device is not touched.
      device.time = std::time(nullptr);
      device.result = DeviceResult::Failed;
      device.failingStep = "serial";
      device.message = out.recordError;
      out.outcome = Outcome::Failed;
      if (record) {
        std::string error;
        record->AddDevice(device, error);
      }
      return out;
    }
    ctx.SerialNumber = static_cast<uint32_t>(reservation->value);
  }

  AutoReport report;
  out.outcome = RunAuto(ctx, &report);
  device.time = std::time(nullptr);
  if (report.serialWritten) device.serial = std::to_string(report.serial);
  // Each of the four calibration slots that was written is recorded as two-digit hex. For example,
  // 90 becomes "0x5A".
  for (int i = 0; i < 4; ++i) {
    if (!report.calibWritten[i]) continue;
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", report.calibValues[i]);
    device.calibration.push_back(text);
  }
  if (ctx.LastSignature) device.signature = FormatSignature(*ctx.LastSignature);
  device.elapsedSeconds = report.elapsedSeconds;
  if (report.ok) {
    device.result = DeviceResult::Ok;
  } else {
    device.result = out.outcome == Outcome::Cancelled ? DeviceResult::Cancelled : DeviceResult::Failed;
    device.failingStep = report.failedStep.empty() ? "auto" : report.failedStep;
    device.message = out.outcome == Outcome::Cancelled ? "cancelled"
                     : out.outcome == Outcome::Busy    ? "busy"
                                                       : (member.failureText ? member.failureText() : "");
    // An outcome of Done with a failed report is reported as Failed.
    if (out.outcome == Outcome::Done) out.outcome = Outcome::Failed;
  }

  std::string error;
  // The number is committed before the record is added. When both fail, recordError keeps the
  // record's error.
  if (reservation && !serials->Commit(*reservation, Consumed(out.outcome, report), error)) out.recordError = error;
  if (record && !record->AddDevice(device, error)) out.recordError = error;
  return out;
}

std::vector<GangOutcome> RunGang(const std::vector<GangMember>& members, SerialSource* serials,
                                 ProductionRecord* record,
                                 const std::function<void(size_t member, const GangOutcome&)>& finished,
                                 const std::atomic<bool>* stop) {
  // Each thread writes only its own slot of `outcomes`. All threads are joined before the vector
  // is returned.
  std::vector<GangOutcome> outcomes(members.size());
  std::vector<std::thread> threads;
  threads.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    threads.emplace_back([&, i] {
      // The stop flag is read once, when the thread starts, so a member that is already running is
      // not interrupted here.
      if (stop && stop->load()) {
        GangOutcome& out = outcomes[i];
        out.outcome = Outcome::Cancelled;
        out.record.programmerId = members[i].programmerId;
        out.record.time = std::time(nullptr);
        out.record.result = DeviceResult::Cancelled;
        out.record.failingStep = "auto";
        out.record.message = "cancelled";
      } else {
        outcomes[i] = RunGangMember(members[i], serials, record);
      }
      // Called from the worker threads, so several calls can overlap.
      if (finished) finished(i, outcomes[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  return outcomes;
}

}  // namespace quorvel::station
