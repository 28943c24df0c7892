// Fuse and lock commands: the offline fuse calculator (fuses), read-fuses,
// write-fuses with named settings and the guard against settings that lock the
// chip out, read-lock and write-lock. Writes are read back unless --no-verify.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "chipdb/fuse_fields.h"
#include "cli/chip_select.h"
#include "cli/json_output.h"
#include "cli/options.h"
#include "cli/session.h"
#include "core/fuse_ops.h"
#include "core/numbers.h"
#include "files/elf_image.h"

namespace quorvel::cli {

// Callers treat a result of zero or more as the exit status to return at once and a negative
// result as leave to go on with the device; the fuse dialog model is passed only by commands that
// need the part's fuse fields.
int PrepareDeviceCommand(Session& session, const Command& self, chipdb::CommandControls* controls,
                         chipdb::FuseDialogModel* fuses = nullptr);
int ExitForOutcome(Outcome outcome);

namespace {

// Only whole values from 0 to 255 pass, so "256" and "-1" are refused; on failure `value` is left
// as it was.
bool ParseByte(const std::string& text, uint8_t& value) {
  const std::optional<int32_t> v = ParseStrictInteger(text);
  if (!v || *v < 0 || *v > 0xFF) return false;
  value = static_cast<uint8_t>(*v);
  return true;
}

// At most three fuse bytes are handled, so a part listing four gives 3 and one listing none gives
// 0; every loop below stops at this count.
int FuseCount(const ProgrammingContext& ctx) { return ctx.ChipInfo.FuseCount > 3 ? 3 : ctx.ChipInfo.FuseCount; }

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Builds one line such as "<name> 0xE1, <name> 0xD9" for the first `count` bytes, with a separator
// before every item but the first.
std::string ByteList(const chipdb::FuseBytes& bytes, int count) {
  std::string text;
  char item[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(item, sizeof item, "%s%s 0x%02X", i ? ", " : "", chipdb::FuseByteName(i), bytes[i]);
    text += item;
  }
  return text;
}

// The command's own options taken out of `words`; false with the unknown one in `bad`.
bool TakeFlags(const std::vector<std::string>& words, std::initializer_list<std::pair<const char*, bool*>> flags,
               std::vector<std::string>& rest, std::string& bad) {
  // Each word is matched against every flag, so repeating a flag is harmless; a word starting with
  // "--" that matches none stops the scan, and anything else, even "-x", is kept as an operand.
  for (const std::string& w : words) {
    bool taken = false;
    for (const auto& [name, flag] : flags)
      if (w == name) taken = *flag = true;
    if (taken) continue;
    if (w.rfind("--", 0) == 0) {
      bad = w;
      return false;
    }
    rest.push_back(w);
  }
  return true;
}

}  // namespace

int RunFuses(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("fuses");
  if (args.size() < 2 || args.size() > 4) return UsageError(self, "needs a chip name and one to three fuse bytes");
  chipdb::FuseBytes bytes{};
  // Operand i fills byte i - 1, so "m8 0xE1 0xD9" sets bytes 0 and 1 and leaves byte 2 at zero.
  for (size_t i = 1; i < args.size(); ++i)
    if (!ParseByte(args[i], bytes[i - 1])) return UsageError(self, "'" + args[i] + "' is no byte value");
  chipdb::ChipDatabase db;
  int status = kExitDone;
  if (!SelectChipToDescribe(session, db, args[0], &status)) return status;
  ProgrammingContext& ctx = session.Context();
  const int count = FuseCount(ctx);
  // The chip must be known before the byte count can be checked, so this check comes after the
  // selection.
  const int given = static_cast<int>(args.size()) - 1;
  if (given > count) {
    std::fprintf(stderr, "quorvel-cli fuses: %s has %d fuse byte%s\n", ctx.CurrentChip->Name.c_str(), count,
                 count == 1 ? "" : "s");
    return kExitUsage;
  }
  // Only the bytes given are explained, not the part's full count.
  PrintLines(chipdb::ExplainFuses(chipdb::NamedFuseFields(db.fuseDialog, count), bytes, given));
  return kExitDone;
}

int RunReadFuses(Session& session, const std::vector<std::string>& words) {
  const Command& self = *FindCommand("read-fuses");
  bool explain = false;
  std::vector<std::string> args;
  std::string bad;
  if (!TakeFlags(words, {{"--explain", &explain}}, args, bad)) return UsageError(self, "unknown option " + bad);
  if (!args.empty()) return UsageError(self, "takes no arguments");
  chipdb::FuseDialogModel model;
  // The fuse model is filled in here, so the flags are checked first and a bad option never
  // touches the device.
  if (const int status = PrepareDeviceCommand(session, self, nullptr, &model); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  chipdb::FuseBytes fuses{};
  if (const Outcome o = ReadFuses(ctx, fuses); o != Outcome::Done) return ExitForOutcome(o);
  const int count = FuseCount(ctx);
  // Each byte is reported as a value as well as printed below, whichever form the output takes.
  for (int i = 0; i < count; ++i) ReportValue(chipdb::FuseByteName(i), HexByte(fuses[i]));
  if (explain) {
    PrintLines(chipdb::ExplainFuses(chipdb::NamedFuseFields(model, count), fuses, count));
  } else {
    for (int i = 0; i < count; ++i) std::printf("%s 0x%02X\n", chipdb::FuseByteName(i), fuses[i]);
    std::fflush(stdout);
  }
  return kExitDone;
}

// write-fuses LOW[,HIGH[,EXT]] | NAME=VALUE,...: the chip's fuses are read
// first; the guard compares them with the new ones.
int RunWriteFuses(Session& session, const std::vector<std::string>& words) {
  const Command& self = *FindCommand("write-fuses");
  bool force = false, noVerify = false, fromDefaults = false;
  std::vector<std::string> args;
  std::string bad;
  if (!TakeFlags(words, {{"--force-fuses", &force}, {"--no-verify", &noVerify}, {"--defaults", &fromDefaults}}, args,
                 bad))
    return UsageError(self, "unknown option " + bad);
  if (args.size() != 1) return UsageError(self, "needs the fuse bytes or NAME=VALUE settings");
  const std::string& text = args[0];
  // Any '=' makes the text named settings; only other text is tried as an ELF file.
  const bool named = text.find('=') != std::string::npos;
  std::vector<uint8_t> values;
  if (!named && IsElfFile(text)) {
    // The fuse values a program sets for itself (FUSES in avr-libc).
    ElfImage image;
    std::string error;
    if (!ReadElfFile(text, image, error)) {
      std::fprintf(stderr, "Error: Can't load the ELF file %s: %s\n", text.c_str(), error.c_str());
      return kExitFailed;
    }
    if (image.fuses.empty()) {
      std::fprintf(stderr, "quorvel-cli write-fuses: %s sets no fuses (it has no .fuse section)\n", text.c_str());
      return kExitFailed;
    }
    // At most the first three bytes of the section are used, matching FuseCount's limit.
    values.assign(image.fuses.begin(), image.fuses.begin() + std::min<size_t>(image.fuses.size(), 3));
  } else if (!named) {
    if (fromDefaults) return UsageError(self, "--defaults goes with NAME=VALUE settings");
    size_t start = 0;
    for (;;) {
      // When no comma is left, npos - start makes substr take the rest, so "0xE1,0xD9" gives two
      // values and "0xE1" gives one.
      const size_t comma = text.find(',', start);
      uint8_t v = 0;
      if (!ParseByte(text.substr(start, comma - start), v))
        return UsageError(self, "'" + text + "' is neither LOW[,HIGH[,EXT]] nor NAME=VALUE,...");
      values.push_back(v);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The limit is checked only after parsing, so a fourth byte is refused even when it is valid.
    if (values.size() > 3) return UsageError(self, "at most three fuse bytes");
  }

  chipdb::FuseDialogModel model;
  if (const int status = PrepareDeviceCommand(session, self, nullptr, &model); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  const int count = FuseCount(ctx);
  chipdb::FuseBytes current{};
  if (const Outcome o = ReadFuses(ctx, current); o != Outcome::Done) return ExitForOutcome(o);

  // Both branches below start from this copy, so a byte left unset keeps the part's default.
  chipdb::FuseBytes next = ctx.FuseWriteValues;  // the part's defaults, set by the selection
  if (named) {
    // Without --defaults, the named settings are applied on top of what the chip holds now, so
    // unnamed fields are kept.
    if (!fromDefaults) next = current;
    std::string error;
    if (!chipdb::ApplyFuseAssignments(chipdb::NamedFuseFields(model, count), text, next, error)) {
      std::fprintf(stderr, "quorvel-cli write-fuses: %s\n", error.c_str());
      return kExitUsage;
    }
  } else {
    // Bytes not given keep the part's defaults.
    for (size_t i = 0; i < values.size(); ++i) next[i] = values[i];
  }
  std::printf("Fuses on the chip: %s\nFuses to write:    %s\n", ByteList(current, count).c_str(),
              ByteList(next, count).c_str());
  std::fflush(stdout);

  // The guard looks at the change from the bytes read above to the new ones, not at the new bytes
  // alone.
  const std::vector<chipdb::FuseHazard> hazards = chipdb::LockOutHazards(model, count, current, next);
  if (!hazards.empty()) {
    // High-voltage programming reaches such a chip again; serial programming does not.
    const bool warnOnly = ctx.Options.highVoltage != 0 || force;
    for (const chipdb::FuseHazard& h : hazards)
      std::fprintf(stderr, "%s: %s\n", warnOnly ? "Warning" : "Refused", chipdb::HazardText(h).c_str());
    if (!warnOnly) {
      std::fprintf(stderr,
                   "quorvel-cli write-fuses: nothing was written; --force-fuses writes these fuses all the same\n");
      return kExitFailed;
    }
  }

  ctx.FuseWriteValues = next;
  // The read-back is skipped when the write failed, when --no-verify was given, or when the write
  // reported that nothing was written.
  if (const Outcome o = ProgramFuses(ctx); o != Outcome::Done || noVerify || ctx.NothingWritten)
    return ExitForOutcome(o);
  chipdb::FuseBytes back{};
  if (const Outcome o = ReadFuses(ctx, back); o != Outcome::Done) return ExitForOutcome(o);
  for (int i = 0; i < count; ++i) {
    const uint8_t compared = chipdb::VerifiedFuseBits(model, i, ctx.ChipInfo.FuseProgMask[i]);
    // Only bits in the compared mask count: 0xD9 read back against 0xD1 written differ in 0x08,
    // which fails only if the mask holds that bit.
    if (((back[i] ^ next[i]) & compared) == 0) continue;
    std::fprintf(stderr, "Error: Fuse verify error at the %s fuse: the chip holds 0x%02X, 0x%02X was written\n",
                 chipdb::FuseByteName(i), back[i], next[i]);
    return kExitFailed;
  }
  return kExitDone;
}

int RunReadLock(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("read-lock");
  if (!args.empty()) return UsageError(self, "takes no arguments");
  if (const int status = PrepareDeviceCommand(session, self, nullptr); status >= 0) return status;
  uint8_t lock = 0;
  if (const Outcome o = ReadLock(session.Context(), lock); o != Outcome::Done) return ExitForOutcome(o);
  // Printed as a line and also reported as a value, as read-fuses does.
  std::printf("lock 0x%02X\n", lock);
  ReportValue("lock", HexByte(lock));
  std::fflush(stdout);
  return kExitDone;
}

int RunWriteLock(Session& session, const std::vector<std::string>& words) {
  const Command& self = *FindCommand("write-lock");
  bool noVerify = false;
  std::vector<std::string> args;
  std::string bad;
  if (!TakeFlags(words, {{"--no-verify", &noVerify}}, args, bad)) return UsageError(self, "unknown option " + bad);
  uint8_t value = 0;
  if (args.size() != 1 || !ParseByte(args[0], value)) return UsageError(self, "needs one byte value");
  chipdb::FuseDialogModel model;
  if (const int status = PrepareDeviceCommand(session, self, nullptr, &model); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  // The value is set on the context before the write call, which reads it from there.
  ctx.LockWriteValue = value;
  // A chip whose lock byte already holds the value is not written again.
  if (const Outcome o = LockChipIfChanged(ctx, chipdb::VerifiedLockBits(model));
      o != Outcome::Done || noVerify || ctx.NothingWritten)
    return ExitForOutcome(o);
  uint8_t back = 0;
  if (const Outcome o = ReadLock(ctx, back); o != Outcome::Done) return ExitForOutcome(o);
  // As with fuses, only the lock bits the model marks as verified are compared.
  if (((back ^ value) & chipdb::VerifiedLockBits(model)) != 0) {
    std::fprintf(stderr, "Error: Lock verify error: the chip holds 0x%02X, 0x%02X was written\n", back, value);
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace quorvel::cli
