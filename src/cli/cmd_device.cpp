// Device commands: each runs the handler the window's menu item runs, on the
// programmer the global options choose (the system's, or a simulated one).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/chip_select.h"
#include "cli/json_output.h"
#include "cli/options.h"
#include "cli/session.h"
#include "core/context.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "core/numbers.h"
#include "core/texts.h"
#include "files/buffer_files.h"
#include "files/line_reader.h"

namespace quorvel::cli {
namespace {

// One device command. Its hardware belongs to the session's station, which
// builds it and tears it down.
struct DeviceRun {
  explicit DeviceRun(Session& s) : session(s) {}
  Session& session;
};

// The window's control that runs each command; it is enabled only when the
// part description describes the operation.
std::optional<chipdb::Control> CommandControl(std::string_view command) {
  using chipdb::Control;
  static const std::pair<std::string_view, Control> table[] = {
      {"signature", Control::ReadSignature1},    {"erase", Control::EraseChip1},
      {"blank-check", Control::BlankCheck1},     {"read-flash", Control::ReadFlash1},
      {"write-flash", Control::WriteFlash1},     {"verify-flash", Control::VerifyFlash1},
      {"read-eeprom", Control::ReadEeprom1},     {"write-eeprom", Control::WriteEEprom1},
      {"verify-eeprom", Control::VerifyEEprom1}, {"read-fuses", Control::FuseRead},
      {"write-fuses", Control::ProgramFuse1},    {"read-lock", Control::ReadLockBtn},
      {"write-lock", Control::LockChip1},        {"read-calibration", Control::UpdCalibR},
  };
  for (const auto& [name, control] : table)
    if (name == command) return control;
  return std::nullopt;
}

// Builds the station's hardware, selects the chip and sets the option controls.
// Returns -1 when the command may run, else its exit status.
int Prepare(DeviceRun& run, const Command& self, chipdb::CommandControls* controls = nullptr,
            chipdb::FuseDialogModel* fuses = nullptr) {
  Session& session = run.session;
  const GlobalOptions& o = session.Options();
  // The simulation puts the named chip in its socket: a name it does not
  // know is told here, with the closest names, before it is built.
  if (o.simulate && o.simChip.empty() && !o.chip.empty()) {
    int status = kExitUsage;
    if (!CheckChipName(session, o.chip, &status)) return status;
  }
  if (const int status = session.OpenHardware(self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();

  OperationOptions& options = ctx.Options;
  options.highVoltage = o.hv ? 1 : 0;
  options.speedPosition = o.speed;
  options.enabledXtal = o.xtal;
  options.highSpeed = o.skipBlank;
  options.preverify = !o.noPreverify;
  // Only the high-voltage model has the high-voltage mode.
  ctx.IsHvModel = (o.hv || (o.simulate && *o.simulate == "hv")) ? 1 : 0;

  int status = kExitUsage;
  chipdb::ChipDatabase db;
  if (!SelectChipFromOptions(session, db, &status)) return status;
  // The window offers only what the part description describes; so does the
  // command line, and it says so instead of running a command the part lacks.
  if (const auto control = CommandControl(self.name); control && !db.commands.Enabled(*control)) {
    std::fprintf(stderr, "quorvel-cli %s: the part description of %s offers no such command\n", self.name,
                 ctx.CurrentChip->Name.c_str());
    return kExitUsage;
  }
  if (controls) *controls = db.commands;
  if (fuses) *fuses = db.fuseDialog;
  return -1;
}

const Command& Self(const char* name) { return *FindCommand(name); }

// The exit status of an operation: 0 only when it logged its success line,
// 130 when it was stopped (as a shell reports a command ended by SIGINT).
int ExitFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return kExitDone;
    case Outcome::Cancelled: return kExitCancelled;
    default: return kExitFailed;
  }
}

// Runs a handler without arguments.
int Simple(Session& session, const std::vector<std::string>& args, const char* name,
           Result (*handler)(ProgrammingContext&)) {
  const Command& self = Self(name);
  if (!args.empty()) return UsageError(self, "takes no arguments");
  DeviceRun run(session);
  if (const int status = Prepare(run, self); status >= 0) return status;
  return ExitFor(handler(session.Context()));
}

// write-* and verify-*: the file loads as Load Flash / Load Eeprom load it.
// `verify` (the write commands) reads the memory back after the write unless
// --no-verify is given: a write the chip did not take fails then, naming the
// first address that differs.
int WithFile(Session& session, const std::vector<std::string>& words, const char* name, bool eeprom,
             Result (*handler)(ProgrammingContext&), Result (*verify)(ProgrammingContext&) = nullptr) {
  const Command& self = Self(name);
  std::vector<std::string> args;
  bool noVerify = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!IsCommandOption(session, words, i)) args.push_back(w);
    else if (verify && w == "--no-verify") noVerify = true;
    else return UsageError(self, "unknown option " + w);
  }
  if (args.size() != 1) return UsageError(self, "needs one file");
  DeviceRun run(session);
  if (const int status = Prepare(run, self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  if (eeprom) LoadEepromChosenFile(ctx, args[0]);
  else LoadFlashChosenFile(ctx, args[0]);
  if (session.Port().ErrorShown()) return kExitFailed;
  if ((eeprom ? ctx.EepromDataLength : ctx.FlashDataLength) <= 0) {
    // The HEX and S-record readers pass over a file they cannot open without
    // a word: say which it was, a file that cannot be read or an empty one.
    if (const int fd = files::OpenForReading(args[0]); fd < 0) {
      ShowCantOpenFile(ctx, args[0], errno);
    } else {
      ::close(fd);
      std::fprintf(stderr, "quorvel-cli %s: %s holds no data\n", name, args[0].c_str());
    }
    return kExitFailed;
  }
  // The window shows such a file's size label in red and writes what fits;
  // a command line that cut the image without a word would program another
  // image than the one named.
  const int32_t length = eeprom ? ctx.EepromDataLength : ctx.FlashDataLength;
  const int32_t memory = eeprom ? ctx.ChipInfo.EepromSize : ctx.CurrentChip->flashsize;
  if (length > memory) {
    std::fprintf(stderr, "quorvel-cli %s: %s holds %d bytes, more than the %d bytes of %s %s\n", name, args[0].c_str(),
                 length, memory, ctx.CurrentChip->Name.c_str(), eeprom ? "EEPROM" : "Flash");
    return kExitFailed;
  }
  const Outcome written = handler(ctx);
  // A chip found holding the data was compared in full and written nothing.
  if (written != Outcome::Done || !verify || noVerify || ctx.NothingWritten) return ExitFor(written);
  return ExitFor(verify(ctx));
}

// read-*: the data length only is saved, as Save Flash / Save Eeprom would.
int ReadAndSave(Session& session, const std::vector<std::string>& args, const char* name, bool eeprom) {
  const Command& self = Self(name);
  if (args.size() > 1) return UsageError(self, "takes at most one output file");
  if (!args.empty())
    if (const int status = CheckOutputFile(self, args[0]); status >= 0) return status;
  DeviceRun run(session);
  if (const int status = Prepare(run, self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  if (const Outcome o = eeprom ? ReadEeprom(ctx) : ReadFlash(ctx); o != Outcome::Done) return ExitFor(o);
  if (eeprom) {
    std::printf("%s\n", EepromSizeLabel(ctx).text.c_str());
  } else {
    std::printf("%s\n%s\n", FlashSizeLabel(ctx).text.c_str(), CheckSumLabel(ctx).c_str());
  }
  std::fflush(stdout);
  if (args.empty()) return kExitDone;
  const uint8_t* data = eeprom ? ctx.EepromBuffer().data() : ctx.FlashBuffer().data();
  const size_t length = eeprom ? EepromSaveLength(ctx, false) : FlashSaveLength(ctx, false);
  if (SaveBufferFile(ctx, args[0], data, length) == SaveResult::Saved) return kExitDone;
  std::fprintf(stderr, "quorvel-cli %s: nothing written to %s\n", name, args[0].c_str());
  return kExitFailed;
}

}  // namespace

// For the production commands (cmd_production.cpp).
int PrepareDeviceCommand(Session& session, const Command& self, chipdb::CommandControls* controls,
                         chipdb::FuseDialogModel* fuses) {
  DeviceRun run(session);
  return Prepare(run, self, controls, fuses);
}
int ExitForOutcome(Outcome outcome) { return ExitFor(outcome); }

int RunSignature(Session& s, const std::vector<std::string>& a) {
  const int status = Simple(s, a, "signature", ReadSignature);
  // What was read, as the window's label shows it (also after a mismatch the
  // operator chose to accept or decline).
  if (const auto& read = s.Context().LastSignature) {
    std::printf("%s\n", FormatSignature(*read).c_str());
    ReportValue("signature", FormatSignature(*read));
    std::fflush(stdout);
  }
  return status;
}
int RunErase(Session& s, const std::vector<std::string>& a) { return Simple(s, a, "erase", EraseChip); }
int RunBlankCheck(Session& s, const std::vector<std::string>& a) {
  return Simple(s, a, "blank-check", BlankCheck);
}
int RunReadFlash(Session& s, const std::vector<std::string>& a) { return ReadAndSave(s, a, "read-flash", false); }
int RunReadEeprom(Session& s, const std::vector<std::string>& a) { return ReadAndSave(s, a, "read-eeprom", true); }
int RunWriteFlash(Session& s, const std::vector<std::string>& a) {
  return WithFile(s, a, "write-flash", false, WriteFlash, VerifyFlash);
}
int RunVerifyFlash(Session& s, const std::vector<std::string>& a) {
  return WithFile(s, a, "verify-flash", false, VerifyFlash);
}
int RunWriteEeprom(Session& s, const std::vector<std::string>& a) {
  return WithFile(s, a, "write-eeprom", true, WriteEeprom, VerifyEeprom);
}
int RunVerifyEeprom(Session& s, const std::vector<std::string>& a) {
  return WithFile(s, a, "verify-eeprom", true, VerifyEeprom);
}

int RunReadCalibration(Session& session, const std::vector<std::string>& args) {
  const Command& self = Self("read-calibration");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  DeviceRun run(session);
  if (const int status = Prepare(run, self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  std::array<uint8_t, 4> values{};
  if (const Outcome o = ReadCalibrationValues(ctx, values); o != Outcome::Done) return ExitFor(o);
  for (int j = 0; j < 4; ++j)
    if (ctx.ChipInfo.CalibMask & (1u << j)) {
      std::printf("calibration %d (%s) %s\n", j, ctx.ChipInfo.OCEntry[j].c_str(), ctx.CalibLabels[j].c_str());
      ReportValue("calibration" + std::to_string(j), ctx.CalibLabels[j]);
    }
  std::fflush(stdout);
  return kExitDone;
}

int RunTargetSerial(Session& session, const std::vector<std::string>& args) {
  const Command& self = Self("target-serial");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  DeviceRun run(session);
  if (const int status = Prepare(run, self); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  if (!ctx.IsHvModel) return UsageError(self, "only the high-voltage programmer reads a target serial (--hv)");
  return ExitFor(ReadTargetSerial(ctx));
}

}  // namespace quorvel::cli
