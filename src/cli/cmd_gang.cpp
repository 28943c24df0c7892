// gang: the Auto chain on several programmers at once, each with its own
// station on its own thread, one device each. Serial numbers come from one
// counter the programmers share (--serial N@ADDR starts it, a project's
// number too); every programmer ends with one result line on standard output:
//   ID  PASS|FAIL|STOP  CHIP  serial N  [STEP: MESSAGE]  SECONDS s
// and the last line counts them. The programmers' own log lines and boxes go
// to standard error, each headed by "[ID] "; --log FILE gets one CSV line per
// device as `auto --log` writes them. Exit status 0 only when every
// programmer passed; 130 when the run was stopped.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/json_output.h"
#include "cli/options.h"
#include "cli/session.h"
#include "core/context.h"
#include "files/production_log.h"
#include "station/gang.h"
#include "station/programmers.h"

namespace quorvel::cli {

int PrepareGangAuto(Session& session, const Command& self, const std::vector<std::string>& words,
                    size_t operandsFrom, std::string& log);

namespace {

// Every programmer attached now that can run the chain by itself: HID
// programmers and USBasp devices (a cable's port says nothing of a cable).
int AttachedProgrammers(Session& session, const Command& self, std::vector<std::string>& ids) {
  GlobalOptions options = session.Options();
  options.programmer.clear();
  Session lister(options);
  if (const int status = lister.OpenHardware(self); status >= 0) return status;
  for (const station::ProgrammerEntry& entry : lister.Station().ListProgrammers())
    if (entry.family == station::ProgrammerFamily::HidProgrammer || entry.family == station::ProgrammerFamily::Usbasp)
      ids.push_back(entry.id);
  lister.Finish(kExitDone);
  return -1;
}

// The production log of `auto --log` as the record the gang shares: one CSV
// line per device, the files and checksums as loaded.
class ProductionLogRecord final : public station::ProductionRecord {
 public:
  ProductionLogRecord(std::string path, ProgrammingContext& ctx) : path_(std::move(path)) {
    common_.chip = ctx.CurrentChip ? ctx.CurrentChip->Name : std::string();
    common_.flashFile = ctx.FlashFileName;
    common_.flashLength = ctx.FlashDataLength;
    common_.flashChecksum =
        BufferChecksum(ctx.FlashBuffer().data(), static_cast<size_t>(std::max(ctx.FlashDataLength, 0)));
    common_.eepromFile = ctx.EepromFileName;
    common_.eepromLength = ctx.EepromDataLength;
    common_.eepromChecksum =
        BufferChecksum(ctx.EepromBuffer().data(), static_cast<size_t>(std::max(ctx.EepromDataLength, 0)));
  }
  bool BeginRun(const station::RunInfo&, std::string&) override { return true; }
  bool AddDevice(const station::DeviceRecord& d, std::string& error) override {
    ProductionLogEntry e = common_;
    e.dateTime = LogDateTimeNow();
    e.programmer = d.programmerId;
    e.serial = d.serial;
    for (const std::string& value : d.calibration) e.calibration += (e.calibration.empty() ? "" : ";") + value;
    e.result = d.result == station::DeviceResult::Ok ? "ok" : d.failingStep + ": " + d.message;
    e.elapsedSeconds = d.elapsedSeconds;
    return AppendProductionLog(path_, e, error);
  }

 private:
  std::string path_;
  ProductionLogEntry common_;
};

const char* ResultWord(station::DeviceResult result) {
  switch (result) {
    case station::DeviceResult::Ok: return "PASS";
    case station::DeviceResult::Failed: return "FAIL";
    case station::DeviceResult::Cancelled: return "STOP";
  }
  return "FAIL";
}

}  // namespace

int RunGang(Session& session, const std::vector<std::string>& words) {
  const Command& self = *FindCommand("gang");
  const size_t operandsFrom = session.Options().operandsFrom;
  bool all = false;
  size_t chain = words.size();
  for (size_t i = 0; i < words.size() && chain == words.size(); ++i) {
    if (i < operandsFrom && words[i] == "--all") all = true;
    else if (words[i] == "auto") chain = i;
    else return UsageError(self, "takes --all or the --programmer options, then auto and its options");
  }
  if (chain == words.size()) return UsageError(self, "runs the Auto chain: gang --programmer ID ... auto ...");
  const std::vector<std::string> autoWords(words.begin() + static_cast<long>(chain) + 1, words.end());
  const size_t autoOperands = operandsFrom == static_cast<size_t>(-1) ? operandsFrom
                              : operandsFrom > chain                 ? operandsFrom - chain - 1
                                                                     : 0;

  std::vector<std::string> ids = session.Options().programmers;
  if (all && !ids.empty()) return UsageError(self, "takes --all or --programmer, not both");
  if (all) {
    if (const int status = AttachedProgrammers(session, self, ids); status >= 0) return status;
    if (ids.empty()) {
      std::fprintf(stderr, "quorvel-cli gang: no programmer is attached\n");
      return kExitFailed;
    }
  }
  if (ids.empty()) return UsageError(self, "needs --all or a --programmer ID for each programmer");
  if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size())
    return UsageError(self, "names a programmer twice");

  // Each programmer's session is set up in turn before any device is touched:
  // what stops one (a file, a refused fuse value) stops the whole gang here.
  JsonOutput* json = ActiveJsonOutput();
  std::string log;
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<station::GangMember> members;
  for (const std::string& id : ids) {
    GlobalOptions options = session.Options();
    options.programmer = id;
    options.programmers.clear();
    auto& member = sessions.emplace_back(std::make_unique<Session>(options));
    member->Port().ForGangProgrammer(id);
    member->Port().ReportTo(json);
    if (const int status = PrepareGangAuto(*member, self, autoWords, autoOperands, log); status >= 0) {
      if (status != kExitUsage) std::fprintf(stderr, "quorvel-cli gang: %s: no device was programmed\n", id.c_str());
      return status;
    }
    TerminalPort* port = &member->Port();
    members.push_back({id, &member->Context(), [port] { return port->LastError(); }});
  }

  // Ctrl-C stops every programmer at its next checkpoint; one whose run has
  // not begun yet does not begin it.
  std::atomic<bool> stopping{false};
  const std::function<bool()> stopAll = [&sessions, &stopping] {
    stopping = true;
    for (auto& member : sessions) member->StopRunningOperation();
    return true;
  };
  session.AlsoStop(&stopAll);

  const ProgrammingContext& first = *members.front().context;
  station::GangSerialCounter counter(first.SerialNumber);
  station::GuardedSerialSource serials(counter);
  const std::string chip = first.CurrentChip ? first.CurrentChip->Name : std::string();
  std::unique_ptr<ProductionLogRecord> logRecord;
  std::unique_ptr<station::GuardedProductionRecord> record;
  if (!log.empty()) {
    logRecord = std::make_unique<ProductionLogRecord>(log, *members.front().context);
    record = std::make_unique<station::GuardedProductionRecord>(*logRecord);
  }

  std::mutex printing;
  int passed = 0, stopped = 0;
  auto finished = [&](size_t i, const station::GangOutcome& outcome) {
    const station::DeviceRecord& d = outcome.record;
    std::lock_guard<std::mutex> hold(printing);
    if (d.result == station::DeviceResult::Ok) ++passed;
    if (d.result == station::DeviceResult::Cancelled) ++stopped;
    if (json) {
      JsonObject o;
      const std::string word = ResultWord(d.result);
      o.Add("programmer", ids[i]).Add("chip", chip).Add("outcome", word == "PASS" ? "pass" : word == "STOP" ? "stopped" : "fail");
      if (d.serial.empty()) o.AddNull("serial");
      else o.Add("serial", d.serial);
      o.Add("signature", d.signature).Add("failing_step", d.failingStep).Add("message", d.message);
      o.Add("elapsed", d.elapsedSeconds);
      if (!outcome.recordError.empty()) o.Add("record_error", outcome.recordError);
      json->Emit("device", o);
    } else {
      std::string line = ids[i] + "  " + ResultWord(d.result) + "  " + chip;
      if (!d.serial.empty()) line += "  serial " + d.serial;
      if (d.result != station::DeviceResult::Ok) {
        // One line per programmer: the box's lines joined.
        std::string message = d.message;
        for (char& c : message)
          if (c == '\n' || c == '\r') c = ' ';
        line += "  " + d.failingStep + ": " + message;
      }
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "  %.1f s", d.elapsedSeconds);
      std::printf("%s%s\n", line.c_str(), seconds);
      std::fflush(stdout);
      if (!outcome.recordError.empty())
        std::fprintf(stderr, "quorvel-cli gang: %s: %s\n", ids[i].c_str(), outcome.recordError.c_str());
    }
  };
  const auto outcomes = station::RunGang(members, &serials, record.get(), finished, &stopping);
  session.AlsoStop(nullptr);

  int status = kExitDone;
  for (size_t i = 0; i < sessions.size(); ++i) {
    // Releases the programmer; a simulated chip that could not be saved fails it.
    const int memberStatus = sessions[i]->Finish(Succeeded(outcomes[i].outcome) ? kExitDone : kExitFailed);
    if (memberStatus != kExitDone && status == kExitDone) status = kExitFailed;
  }
  const int total = static_cast<int>(ids.size());
  if (!json) {
    std::printf("gang: %d of %d programmers passed\n", passed, total);
    std::fflush(stdout);
  }
  if (stopped > 0) return kExitCancelled;
  if (passed < total) {
    std::fprintf(stderr, "quorvel-cli gang: %d of %d programmers failed\n", total - passed, total);
    return kExitFailed;
  }
  return status;
}

}  // namespace quorvel::cli
