// Production commands: auto (the Auto chain, with serial numbers, calibration
// values, a project file, a production log and a run of several devices) and
// project (show and save project files).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "chipdb/fuse_fields.h"
#include "cli/auto_record.h"
#include "cli/chip_select.h"
#include "cli/options.h"
#include "cli/session.h"
#include "core/auto_sequence.h"
#include "core/engine.h"
#include "core/image_data.h"
#include "core/numbers.h"
#include "core/serial_calib.h"
#include "files/buffer_files.h"
#include "files/production_log.h"
#include "files/project_file.h"
#include "files/safe_paths.h"
#include "station/production_record.h"
#include "station/programmers.h"
#include "station/serial_sources.h"

namespace quorvel::cli {

int RunProjectLock(const Command& self, const std::vector<std::string>& args);
int PrepareDeviceCommand(Session& session, const Command& self, chipdb::CommandControls* controls,
                         chipdb::FuseDialogModel* fuses = nullptr);
int ExitForOutcome(Outcome outcome);

namespace {

// Holds a parsed --serial value. The number stays as text so that an empty one can mean the
// project's or the list's own numbers.
struct SerialOption {
  std::string number;  // empty: the project's next number, or the list's
  int32_t address = 0;
  // Read only for the binary coding; ":le" and ":be" also switch the coding to binary.
  bool bigEndian = false;
  BufferTab tab = BufferTab::Flash;
  SerialCoding coding = SerialCoding::Binary;
  int width = 0;  // 0: the coding's own (binary 4 bytes, BCD 5 bytes, decimal 10 and hexadecimal 8 digits)
  // The amount each device's serial number advances by; ParseSerial accepts only 1 or more.
  uint64_t step = 1;
};

// Holds a parsed --calibration value. The slot is 1 to 4, and the offset is kept as text that
// ParseCalibration has already checked is an integer.
struct CalibrationOption {
  int slot = 0;
  int32_t address = 0;
  std::string offset = "0";
  BufferTab tab = BufferTab::Flash;
};

// What the production commands take from their own options.
struct ProductionOptions {
  // Only the steps named on the command line; ApplyProductionOptions turns these on and never
  // turns any step off.
  AutoBoxes boxes;
  std::string flashFile, eepromFile, project, log, serialList;
  bool saveProject = false;
  bool waitInsert = false;
  // Each vector holds one to three bytes, in the order low, high, extended.
  std::optional<std::vector<uint8_t>> fuses, preFuses;
  std::optional<uint8_t> lock;
  std::optional<SerialOption> serial;
  std::vector<CalibrationOption> calibrations;
  int count = 1;
  // Separates a --count given as 1 from no --count at all; only a given count prints the devices
  // summary and, for an image, limits the programmer's counter.
  bool countGiven = false;
  std::vector<std::string> rest;  // words that are no production option
};

// Splits the text at commas and parses each piece as an integer from 0 to 255. The piece count is
// checked only at the end, so four bytes fail after being parsed. The result is appended to out,
// so callers pass an empty vector. For example, "226,217" gives {226, 217}.
bool ParseBytes(const std::string& text, std::vector<uint8_t>& out) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::optional<int32_t> v = ParseStrictInteger(text.substr(start, comma - start));
    if (!v || *v < 0 || *v > 0xFF) return false;
    out.push_back(static_cast<uint8_t>(*v));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() <= 3;
}

// ":le", ":be", ":flash", ":eeprom" suffixes; false on any other.
bool TakeSuffixes(std::string& text, bool* bigEndian, BufferTab& tab) {
  // Strips suffixes from the right, one colon at a time. When two suffixes set the same thing, the
  // leftmost one is applied last and wins: "2@16:flash:eeprom" ends with the flash tab. With
  // bigEndian null, ":le" and ":be" are refused.
  for (size_t colon; (colon = text.rfind(':')) != std::string::npos;) {
    const std::string suffix = text.substr(colon + 1);
    if (bigEndian && (suffix == "le" || suffix == "be")) *bigEndian = suffix == "be";
    else if (suffix == "flash" || suffix == "eeprom") tab = suffix == "eeprom" ? BufferTab::Eeprom : BufferTab::Flash;
    else return false;
    text.erase(colon);
  }
  return true;
}

// Negative addresses are refused; the upper end is whatever ParseStrictInteger accepts.
bool ParseAddress(const std::string& text, int32_t& address) {
  const std::optional<int32_t> v = ParseStrictInteger(text);
  if (!v || *v < 0) return false;
  address = *v;
  return true;
}

// [N]@ADDR followed by :le :be :dec :hex :bcd :width=W :step=S :flash :eeprom
// in any order.
bool ParseSerial(const std::string& text, SerialOption& out) {
  // The part before '@' may be empty, and then a project or list supplies the number. After '@'
  // the text is split at colons: the first piece is the address and the rest are applied in order,
  // so ":be:dec" ends as decimal with bigEndian still set. For example, "100@64:dec:width=6" gives
  // number "100", address 64, and six decimal digits.
  const size_t at = text.find('@');
  if (at == std::string::npos) return false;
  out.number = text.substr(0, at);
  if (!out.number.empty() && !ParseStrictInteger(out.number)) return false;
  std::vector<std::string> parts;
  for (size_t start = at + 1;;) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (!ParseAddress(parts[0], out.address)) return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "le" || p == "be") {
      out.coding = SerialCoding::Binary;
      out.bigEndian = p == "be";
    } else if (p == "dec" || p == "hex" || p == "bcd") {
      out.coding = p == "dec" ? SerialCoding::Decimal : p == "hex" ? SerialCoding::Hex : SerialCoding::Bcd;
    } else if (p == "flash" || p == "eeprom") {
      out.tab = p == "eeprom" ? BufferTab::Eeprom : BufferTab::Flash;
    } else if (p.rfind("width=", 0) == 0 || p.rfind("step=", 0) == 0) {
      // Width and step are the only keys with '=', so the first letter tells them apart, and the
      // value starts after "width=" (6 characters) or "step=" (5).
      const bool width = p[0] == 'w';
      const std::optional<int32_t> v = ParseStrictInteger(p.substr(width ? 6 : 5));
      if (!v || *v < 1) return false;
      if (width) out.width = *v;
      else out.step = static_cast<uint64_t>(*v);
    } else {
      return false;
    }
  }
  // An unset width takes the coding's default: 10 decimal digits, 8 hexadecimal digits, 5 BCD
  // bytes, or 4 binary bytes.
  if (out.width == 0)
    out.width = out.coding == SerialCoding::Decimal ? 10 : out.coding == SerialCoding::Hex ? 8
                : out.coding == SerialCoding::Bcd   ? 5
                                                    : 4;
  // Binary and BCD widths count bytes with a limit of 8, while decimal and hexadecimal widths
  // count ASCII digits with a limit of 20.
  const int most = out.coding == SerialCoding::Binary || out.coding == SerialCoding::Bcd ? 8 : 20;
  return out.width <= most;
}

// Says what --serial takes.
constexpr const char* kSerialUsage =
    "--serial takes [N]@ADDR[:le|:be|:dec|:hex|:bcd][:width=W][:step=S][:flash|:eeprom] (width: binary and BCD "
    "1 to 8 bytes, ASCII 1 to 20 digits)";

// Takes the text by value because TakeSuffixes erases the suffixes from it. Byte-order suffixes
// are refused here. For example, "2@100+5:eeprom" gives slot 2, address 100, offset "5" and the
// EEPROM tab.
bool ParseCalibration(std::string text, CalibrationOption& out) {
  if (!TakeSuffixes(text, nullptr, out.tab)) return false;
  const size_t at = text.find('@');
  if (at == std::string::npos) return false;
  const std::optional<int32_t> slot = ParseStrictInteger(text.substr(0, at));
  if (!slot || *slot < 1 || *slot > 4) return false;
  out.slot = *slot;
  std::string place = text.substr(at + 1);
  if (const size_t plus = place.find('+'); plus != std::string::npos) {
    out.offset = place.substr(plus + 1);
    place.erase(plus);
    if (!ParseStrictInteger(out.offset)) return false;
  }
  return ParseAddress(place, out.address);
}

// False after a usage message. Words from `operandsFrom` on came after "--":
// none of them is an option.
bool ParseProductionOptions(const Command& self, const std::vector<std::string>& args, ProductionOptions& o,
                            size_t operandsFrom) {
  // Each flag names an AutoBoxes member by pointer, so one loop sets whichever step the word
  // names.
  struct Flag {
    const char* name;
    bool AutoBoxes::*box;
  };
  static const Flag flags[] = {
      {"--signature", &AutoBoxes::SignatBox},
      {"--erase", &AutoBoxes::EraseBox},
      {"--prewrite-fuses", &AutoBoxes::PreProgramFuseBox},
      {"--blank-check", &AutoBoxes::BlankBox},
      {"--write-flash", &AutoBoxes::ProgFlBox},
      {"--verify-flash", &AutoBoxes::VerifyFlBox},
      {"--write-eeprom", &AutoBoxes::ProgEEBox},
      {"--verify-eeprom", &AutoBoxes::VerifyEEBox},
      {"--write-fuses", &AutoBoxes::ProgramFuseBox},
      {"--lock", &AutoBoxes::LockBox},
      {"--reload", &AutoBoxes::Reload},
      {"--image", &AutoBoxes::ImageBox},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i], value;
    // Words after "--" are operands, even when they look like options, so they go to rest without
    // being matched.
    if (i >= operandsFrom) {
      o.rest.push_back(word);
      continue;
    }
    bool known = false;
    for (const Flag& f : flags) {
      if (word == f.name) {
        o.boxes.*f.box = true;
        known = true;
      }
    }
    if (known) continue;
    if (word == "--save-project" || word == "--wait-insert") {
      (word == "--save-project" ? o.saveProject : o.waitInsert) = true;
      continue;
    }
    // A valued option is written either as "--name value" or as "--name=value". A "--name" with no
    // word after it is a usage error.
    static const char* valued[] = {"--flash",   "--eeprom", "--fuses", "--pre-fuses", "--lock-value", "--serial",
                                   "--calibration", "--project", "--log", "--count", "--serial-list"};
    const char* name = nullptr;
    for (const char* v : valued) {
      const std::string n = v;
      if (word == n) {
        // The comma operator prints the usage message first and then returns false from this
        // function.
        if (i + 1 >= args.size()) return UsageError(self, n + " needs a value"), false;
        value = args[++i];
        name = v;
      } else if (word.rfind(n + "=", 0) == 0) {
        value = word.substr(n.size() + 1);
        name = v;
      }
      if (name) break;
    }
    // Unknown words are not an error here; each caller decides what to do with rest.
    if (!name) {
      o.rest.push_back(word);
      continue;
    }
    const std::string n = name;
    // A repeated valued option keeps its last value, except --calibration, where each occurrence
    // adds an entry.
    if (n == "--flash") o.flashFile = value;
    else if (n == "--eeprom") o.eepromFile = value;
    else if (n == "--project") o.project = value;
    else if (n == "--log") o.log = value;
    else if (n == "--serial-list") o.serialList = value;
    else if (n == "--fuses" || n == "--pre-fuses") {
      std::vector<uint8_t> bytes;
      if (!ParseBytes(value, bytes)) return UsageError(self, n + " takes LOW[,HIGH[,EXT]] bytes"), false;
      (n == "--fuses" ? o.fuses : o.preFuses) = bytes;
    } else if (n == "--lock-value") {
      const std::optional<int32_t> v = ParseStrictInteger(value);
      if (!v || *v < 0 || *v > 0xFF) return UsageError(self, "--lock-value takes one byte"), false;
      o.lock = static_cast<uint8_t>(*v);
    } else if (n == "--serial") {
      SerialOption s;
      if (!ParseSerial(value, s)) return UsageError(self, kSerialUsage), false;
      o.serial = s;
    } else if (n == "--calibration") {
      CalibrationOption c;
      if (!ParseCalibration(value, c))
        return UsageError(self, "--calibration takes SLOT@ADDR[+OFFSET][:flash|:eeprom] with SLOT 1 to 4"), false;
      o.calibrations.push_back(c);
    } else if (n == "--count") {
      const std::optional<int32_t> v = ParseStrictInteger(value);
      if (!v || *v < 1) return UsageError(self, "--count takes a number of devices, 1 or more"), false;
      o.count = *v;
      o.countGiven = true;
    }
  }
  return true;
}

// The chip name a project file records ("" when it has no record).
// The record at the end of a project file; false when `path` is no regular
// file holding one (`why` then says what it is, `size` is -1 when unreadable).
bool ReadProjectRecord(const std::string& path, std::array<uint8_t, kProjectRecordSize>& record, off_t& size,
                       std::string& why) {
  // The size stays -1 until fstat succeeds, so a caller can tell an unopenable file (-1) from one
  // that is too short or unreadable at its end (0 or more). The record is the last
  // kProjectRecordSize bytes, read with pread at size minus that length.
  size = -1;
  const int fd = files::OpenRegularInput(path, nullptr, &why);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) size = st.st_size;
  ok = ok && size >= static_cast<off_t>(kProjectRecordSize) &&
       ::pread(fd, record.data(), record.size(), size - static_cast<off_t>(kProjectRecordSize)) ==
           static_cast<ssize_t>(record.size());
  ::close(fd);
  return ok;
}

// Any failure to read the record gives an empty name, which leaves the chip to be chosen some
// other way.
std::string ProjectChipName(const std::string& path) {
  std::array<uint8_t, kProjectRecordSize> record{};
  off_t size = 0;
  std::string why;
  return ReadProjectRecord(path, record, size, why) ? DecodeProjectRecord(record.data()).chipName : std::string();
}

// Starts from AllBoxes and then gates each chip step by the chip's command controls. Reload and
// ImageBox are not listed, so they keep the values AllBoxes gives them.
void EnableBoxes(ProgrammingContext& ctx, const chipdb::CommandControls& c) {
  using chipdb::Control;
  AutoBoxes& e = ctx.AutoEnabled;
  e = AllBoxes();
  e.SignatBox = c.Enabled(Control::SignatBox);
  e.EraseBox = c.Enabled(Control::EraseBox);
  e.PreProgramFuseBox = c.Enabled(Control::PreProgramFuseBox);
  e.BlankBox = c.Enabled(Control::BlankBox);
  e.ProgFlBox = c.Enabled(Control::ProgFlBox);
  e.VerifyFlBox = c.Enabled(Control::VerifyFlBox);
  e.ProgEEBox = c.Enabled(Control::ProgEEBox);
  e.VerifyEEBox = c.Enabled(Control::VerifyEEBox);
  e.ProgramFuseBox = c.Enabled(Control::ProgramFuseBox);
  e.LockBox = c.Enabled(Control::LockBox);
}

// Sets the context up from the options, the chip already selected. Returns -1
// when it stands, else the exit status after telling why.
int ApplyProductionOptions(Session& session, const Command& self, const ProductionOptions& o,
                           chipdb::CommandControls& controls) {
  // The project is opened first. Its callback loads the catalogue, selects the chip the project
  // names and replaces controls with that chip's commands, so the steps enabled below follow the
  // project's chip. Options given on the command line are then applied over what the project
  // loaded.
  ProgrammingContext& ctx = session.Context();
  if (!o.project.empty()) {
    const OpenResult opened = OpenProject(ctx, o.project, [&](const std::string& name) {
      chipdb::ChipDatabase db;
      if (!LoadSessionCatalogue(session, db)) return false;
      if (chipdb::FindSelectorItem(db.selector, name) < 0) return false;
      if (!SelectChipByName(session, db, name)) return false;
      controls = db.commands;
      return true;
    });
    // Refused means OpenProject has already reported why; Ignored means the file has no project
    // record, and the message is printed here.
    if (opened == OpenResult::Refused) return kExitFailed;
    if (opened == OpenResult::Ignored) {
      std::fprintf(stderr, "quorvel-cli %s: %s holds no project record\n", self.name, o.project.c_str());
      return kExitFailed;
    }
  }
  EnableBoxes(ctx, controls);
  // This only adds checks, so steps the project checked stay checked.
  for (bool AutoBoxes::*box :
       {&AutoBoxes::Reload, &AutoBoxes::SignatBox, &AutoBoxes::EraseBox, &AutoBoxes::PreProgramFuseBox,
        &AutoBoxes::BlankBox, &AutoBoxes::ProgFlBox, &AutoBoxes::VerifyFlBox, &AutoBoxes::ProgEEBox,
        &AutoBoxes::VerifyEEBox, &AutoBoxes::ProgramFuseBox, &AutoBoxes::LockBox, &AutoBoxes::ImageBox})
    if (o.boxes.*box) ctx.AutoChecked.*box = true;
  if (!o.flashFile.empty()) {
    LoadFlashChosenFile(ctx, o.flashFile);
    // The loaders report their errors through the port, so a shown error is the only sign that a
    // file failed to load.
    if (session.Port().ErrorShown()) return kExitFailed;
  }
  if (!o.eepromFile.empty()) {
    LoadEepromChosenFile(ctx, o.eepromFile);
    if (session.Port().ErrorShown()) return kExitFailed;
  }
  // At most three bytes are written, the limit ParseBytes enforces.
  if (o.fuses)
    for (size_t i = 0; i < o.fuses->size(); ++i) ctx.FuseWriteValues[i] = (*o.fuses)[i];
  if (o.preFuses)
    for (size_t i = 0; i < o.preFuses->size(); ++i) ctx.PreFuseValues[i] = (*o.preFuses)[i];
  if (o.lock) ctx.LockWriteValue = *o.lock;
  // The coding and width are set before SetSerial, which is given the number as text and the
  // address, tab and byte order.
  if (o.serial) {
    ctx.Serial.Coding = o.serial->coding;
    ctx.Serial.Width = o.serial->width;
    // Without a number the project's next one stands (a list gives its own).
    const std::string number = o.serial->number.empty() ? std::to_string(ctx.SerialNumber) : o.serial->number;
    const MenuEffect e = SetSerial(ctx, o.serial->address, o.serial->tab, number, o.serial->bigEndian);
    if (!e.changed) {
      std::fprintf(stderr, "quorvel-cli %s: %s\n", self.name, e.message.c_str());
      return kExitUsage;
    }
  }
  for (const CalibrationOption& c : o.calibrations) {
    // The menu offers only the calibration entries the chip has.
    if (!(ctx.ChipInfo.CalibMask & (1u << (c.slot - 1)))) {
      std::fprintf(stderr, "quorvel-cli %s: %s has no calibration entry %d\n", self.name, ctx.CurrentChip->Name.c_str(),
                   c.slot);
      return kExitUsage;
    }
    const MenuEffect e = SetCalibration(ctx, c.slot, c.address, c.tab, c.offset);
    if (!e.changed) {
      std::fprintf(stderr, "quorvel-cli %s: %s\n", self.name, e.message.c_str());
      return kExitUsage;
    }
  }
  // -1 means every option was applied and the caller may go on.
  return -1;
}

// The fuse steps of the chain are judged before the first chip, against a
// chip as it comes from the factory: values that lock it out of serial
// programming are refused unless --force-fuses, and only warned of in
// high-voltage mode. -1 when the run may start. The offline image is judged
// the same way: every chip the programmer writes from it gets these fuses.
int GuardAutoFuses(const ProgrammingContext& ctx, const chipdb::FuseDialogModel& model, bool force,
                   const char* refusal = "quorvel-cli auto: no chip was programmed") {
  // At most three fuse bytes are judged. The pre-write and final fuse values are passed only for
  // the steps that are checked, so an unchecked step cannot raise a hazard.
  const int count = ctx.ChipInfo.FuseCount > 3 ? 3 : ctx.ChipInfo.FuseCount;
  const std::vector<chipdb::FuseHazard> hazards = chipdb::AutoRunHazards(
      model, count, ctx.ChipInfo.FuseDefault, ctx.AutoChecked.PreProgramFuseBox ? &ctx.PreFuseValues : nullptr,
      ctx.AutoChecked.ProgramFuseBox ? &ctx.FuseWriteValues : nullptr);
  if (hazards.empty()) return -1;
  // With --force-fuses or high-voltage mode, each hazard is printed as a warning and the run goes
  // on; otherwise each is printed as refused and the run stops.
  const bool warnOnly = force || ctx.Options.highVoltage != 0;
  for (const chipdb::FuseHazard& h : hazards)
    std::fprintf(stderr, "%s: %s\n", warnOnly ? "Warning" : "Refused", chipdb::HazardText(h).c_str());
  if (warnOnly) return -1;
  std::fprintf(stderr, "%s; --force-fuses writes these fuses all the same\n", refusal);
  return kExitFailed;
}

// Asks for the next chip; false when the operator stops (q, end of input,
// Ctrl-C). The answer is read a byte at a time between looks at the stop.
bool NextChip(Session& session, int done, int count) {
  // An automatic "no" answer ends the run at once, with no prompt.
  if (session.Options().answer == AutoAnswer::No) return false;
  std::fprintf(stderr, "Insert chip %d of %d and press Enter (q to stop): ", done + 1, count);
  std::fflush(stderr);
  std::string line;
  for (;;) {
    if (session.ProductionRunStopped()) {
      std::fputs("\n", stderr);
      return false;
    }
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    // Waits on input in 100 ms slices so that a stop is noticed between keystrokes; an interrupted
    // poll or read is simply retried.
    const int ready = ::poll(&in, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char c = 0;
    // A poll error other than EINTR gives n = -1, which ends the run just as end of input does.
    const ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("\n", stderr);
      return false;
    }
    if (c == '\n') break;
    line += c;
  }
  // An empty line, or any line not starting with q or Q, goes on to the next chip.
  return line.empty() || (line[0] != 'q' && line[0] != 'Q');
}

// Whether a chip answers in the socket: its signature read without a word
// on the terminal. Neither an empty socket nor a programmer that cannot be
// reached is an error here.
bool ChipAnswers(Session& session) {
  // The port is quiet during the read, so an empty socket prints no error. A signature of all 0xFF
  // or all zero counts as no chip.
  ProgrammingContext& ctx = session.Context();
  session.Port().SetQuiet(true);
  ReadSignature(ctx);
  session.Port().SetQuiet(false);
  if (!ctx.LastSignature) return false;
  const std::array<uint8_t, 3>& sig = *ctx.LastSignature;
  const bool blank =
      (sig[0] == 0xFF && sig[1] == 0xFF && sig[2] == 0xFF) || (sig[0] == 0 && sig[1] == 0 && sig[2] == 0);
  return !blank;
}

// --wait-insert: polls the socket until the chip just programmed has gone
// and a chip answers again. False when the run was stopped meanwhile.
bool WaitForNextChip(Session& session, int done, int count) {
  // The chip just programmed still answers, so an answer counts only after at least one poll with
  // no chip. The stop flag is checked before and after each signature read, and the polls are 100
  // ms apart.
  std::fprintf(stderr, "Waiting for chip %d of %d: take the chip out and insert the next (Ctrl-C to stop)\n",
               done + 1, count);
  std::fflush(stderr);
  bool gone = false;
  for (;;) {
    if (session.ProductionRunStopped()) return false;
    const bool answers = ChipAnswers(session);
    if (!answers) gone = true;
    else if (gone) return true;
    if (session.ProductionRunStopped()) return false;
    ::usleep(100 * 1000);
  }
}

// Lists only the calibration slots that were written, joined by ';'. For example, slot 1 with
// value 0x5A at 0x1FFF and slot 3 with 0x60 at 0x3FE give "1=0x5A@0x1FFF;3=0x60@0x3FE".
std::string CalibrationField(const AutoReport& r, const ProgrammingContext& ctx) {
  std::string out;
  char part[64];
  for (int i = 0; i < 4; ++i) {
    if (!r.calibWritten[i]) continue;
    std::snprintf(part, sizeof part, "%s%d=0x%02X@0x%X", out.empty() ? "" : ";", i + 1, r.calibValues[i],
                  static_cast<unsigned>(ctx.CalibAddress[i]));
    out += part;
  }
  return out;
}

// Changes of a buffer file since it was loaded, for --reload.
struct FileStamp {
  std::string path;
  struct timespec mtime {};
  // A size of -1 means no baseline yet, so the first Changed call only records the stamp and
  // returns false.
  off_t size = -1;
  bool Changed() {
    struct stat st {};
    // An empty path, or a file that cannot be stat'ed, reports no change and keeps the old stamp.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    const bool changed =
        size >= 0 && (st.st_size != size || st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec);
    size = st.st_size;
    mtime = st.st_mtim;
    return changed;
  }
};

// The CSV production log as a run's record. The columns a device's record
// does not carry (the chip, the files and their checksums, the steps) are
// set in `columns` before each device.
class CsvRecord final : public station::ProductionRecord {
 public:
  // The path is kept, and the file is opened again for each use rather than held open.
  explicit CsvRecord(std::string path) : path_(std::move(path)) {}
  ProductionLogEntry columns;

  // Opens the log for appending and writes its header when it is new: a log
  // that cannot be written is found before the first device.
  bool BeginRun(const station::RunInfo&, std::string& error) override {
    std::string why;
    if (!files::CheckOutput(path_, files::OutputUse::kAppended, &why)) return error = path_ + ": " + why, false;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return error = path_ + ": " + std::strerror(errno), false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // The header is written only to an empty file, so appending to an existing log never repeats
    // it.
    if (ok && st.st_size == 0) {
      const std::string header = ProductionLogHeader();
      ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    }
    if (!ok) error = path_ + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
  }

  // Starts from the columns set for this device and adds the serial, the elapsed time and a result
  // of "ok" or "step: message".
  bool AddDevice(const station::DeviceRecord& device, std::string& error) override {
    ProductionLogEntry e = columns;
    e.serial = device.serial;
    e.result = device.result == station::DeviceResult::Ok ? "ok" : device.failingStep + ": " + device.message;
    e.elapsedSeconds = device.elapsedSeconds;
    return AppendProductionLog(path_, e, error);
  }

 private:
  std::string path_;
};

// The host buffer is zero-filled and gethostname gets one byte less than its size, so the name
// stays terminated even when truncated. The operator name comes from USER only when that variable
// is set.
station::RunInfo RunInfoNow(const std::string& project) {
  station::RunInfo run;
  run.projectFile = project;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) run.station = host;
  if (const char* user = std::getenv("USER")) run.operatorName = user;
  run.start = std::time(nullptr);
  return run;
}

// Whether anything may have been written to the device: a run that ended
// reading the calibration bytes or the signature, or never started, did not
// touch it, and its serial number may go back.
bool DeviceTouched(const AutoReport& report, Outcome outcome) {
  // A run that reports ok was written. Busy and NoChip never reached the chip. A failure at any
  // step other than calibration or signature counts as touched, so that device keeps its serial
  // number.
  if (report.ok) return true;
  if (outcome == Outcome::Busy || outcome == Outcome::NoChip) return false;
  return report.failedStep != auto_step::kCalibration && report.failedStep != auto_step::kSignature;
}

}  // namespace

// The order of steps matters. Record options and --force-fuses are taken out first. The option
// combinations and every input and output are checked before the chip is prepared and any fuse or
// fit check is run. The serial source and the records are then opened, and only after all of this
// does the device loop begin.
int RunAuto(Session& session, const std::vector<std::string>& words) {
  const Command& self = *FindCommand("auto");
  std::vector<std::string> args, recordWords = words;
  RecordOptions recordOptions;
  if (!TakeRecordOptions(self, recordWords, recordOptions)) return kExitUsage;
  bool forceFuses = false;
  for (const std::string& w : recordWords) {
    if (w == "--force-fuses") forceFuses = true;
    else args.push_back(w);
  }
  ProductionOptions o;
  if (!ParseProductionOptions(self, args, o, session.Options().operandsFrom)) return kExitUsage;
  if (!o.rest.empty()) return UsageError(self, "unknown option " + o.rest.front());
  if (o.saveProject && o.project.empty()) return UsageError(self, "--save-project needs --project FILE");
  if (o.boxes.ImageBox && (o.serial || !o.calibrations.empty() || !o.serialList.empty()))
    return UsageError(self, "--image writes the offline image as it is: no --serial, --serial-list or --calibration");
  if (!o.serialList.empty() && !o.serial)
    return UsageError(self, "--serial-list needs --serial @ADDR[...] for where the numbers go");
  if (o.serial && !o.serial->number.empty() && !o.serialList.empty())
    return UsageError(self, "--serial-list gives the numbers: --serial takes @ADDR[...] without one");
  // Without a project or a list there is no counter to supply the first number, so --serial must
  // carry one.
  if (o.serial && o.serial->number.empty() && o.serialList.empty() && o.project.empty())
    return UsageError(self, "--serial needs a number (N@ADDR) without --project or --serial-list");
  // Inputs and outputs are checked before any device is touched: a log that
  // cannot be written must not be found after the first device.
  if (!o.project.empty()) {
    if (const std::string kind = files::NotAFile(o.project); !kind.empty()) {
      std::fprintf(stderr, "quorvel-cli auto: project file %s %s\n", o.project.c_str(), kind.c_str());
      return kExitFailed;
    }
  }
  // A status of zero or more from CheckLockedProject ends the command.
  if (const int status = CheckLockedProject(o.project, o.saveProject); status >= 0) return status;
  std::string why;
  if (!o.log.empty() && !files::CheckOutput(o.log, files::OutputUse::kAppended, &why)) {
    std::fprintf(stderr, "quorvel-cli auto: production log %s: %s\n", o.log.c_str(), why.c_str());
    return kExitFailed;
  }
  if (o.saveProject && !files::CheckOutput(o.project, files::OutputUse::kReplaced, &why)) {
    std::fprintf(stderr, "quorvel-cli auto: project file %s: %s\n", o.project.c_str(), why.c_str());
    return kExitFailed;
  }
  // A project names its chip, so it supplies the chip when no chip option was given.
  if (session.Options().chip.empty() && !o.project.empty()) session.Options().chip = ProjectChipName(o.project);

  chipdb::CommandControls controls;
  chipdb::FuseDialogModel fuseModel;
  if (const int status = PrepareDeviceCommand(session, self, &controls, &fuseModel); status >= 0) return status;
  if (const int status = ApplyProductionOptions(session, self, o, controls); status >= 0) return status;
  ProgrammingContext& ctx = session.Context();
  if (const int status = GuardAutoFuses(ctx, fuseModel, forceFuses); status >= 0) return status;
  // What the run writes must fit the chip: nothing is sent otherwise.
  const AutoBoxes& on = ctx.AutoChecked;
  const std::string misfit = CheckProductionFits(ctx, on.ProgFlBox || on.VerifyFlBox || on.ImageBox,
                                                 on.ProgEEBox || on.VerifyEEBox || on.ImageBox);
  if (!misfit.empty()) {
    std::fprintf(stderr, "quorvel-cli auto: no chip was programmed: %s\n", misfit.c_str());
    return kExitFailed;
  }
  // The reload hook loads again from the names the context already holds, which keeps each file's
  // own load path.
  ctx.ReloadFile = [](ProgrammingContext& c, bool eeprom) {
    if (eeprom) LoadEepromFile(c, c.EepromFileName);
    else LoadFlashFile(c, c.FlashFileName);
  };
  FileStamp flashStamp{ctx.FlashFileName}, eepromStamp{ctx.EepromFileName};
  // These first calls only record the baselines; a later true result means the file changed after
  // loading.
  flashStamp.Changed();
  eepromStamp.Changed();

  AutoRecord record;
  if (const int status = record.Begin(session, recordOptions, o.project); status >= 0) return status;
  // Where the serial numbers come from: the database of --db; a list file; the project's counter,
  // shared by every run that saves the project; else this run's own sequence.
  std::unique_ptr<station::SerialSource> serials;
  station::ProjectSerialSource* projectSerials = nullptr;
  // A serial source is built only when a serial number is switched on and the AutoRecord is not
  // active. The source is a list, the project's shared counter (with --save-project), or else a
  // counter starting at the context's number.
  if (ctx.Serial.SerialOn() && !record.Active()) {
    const uint64_t step = o.serial ? o.serial->step : 1;
    std::string error;
    if (!o.serialList.empty()) {
      serials = station::ListSerialSource::Open(o.serialList, error);
      if (!serials) {
        std::fprintf(stderr, "quorvel-cli auto: serial list %s\n", error.c_str());
        return kExitFailed;
      }
    } else if (o.saveProject) {
      auto project = std::make_unique<station::ProjectSerialSource>(o.project, step);
      int refused = -1;
      // A project that numbers its devices already goes on with its own
      // counter; one that did not starts numbering now, at N.
      const bool started = project->WithPosition(
          [&](uint64_t position) {
            std::array<uint8_t, kProjectRecordSize> record{};
            off_t size = 0;
            std::string unread;
            if (ReadProjectRecord(o.project, record, size, unread) &&
                (DecodeProjectRecord(record.data()).serialBits & 0xC0)) {
              if (o.serial && !o.serial->number.empty() &&
                  static_cast<uint64_t>(static_cast<uint32_t>(*ParseStrictInteger(o.serial->number))) != position) {
                std::fprintf(stderr,
                             "quorvel-cli auto: project %s goes on at serial number %llu; leave the number out "
                             "(--serial @ADDR...) to use it\n",
                             o.project.c_str(), static_cast<unsigned long long>(position));
                refused = kExitUsage;
                return false;
              }
              return true;
            }
            // A project that did not number devices yet is saved now, with the number from the
            // options, so its counter starts there.
            return SaveProject(ctx, o.project, false) == SaveResult::Saved;
          },
          error);
      if (!started) {
        if (refused >= 0) return refused;
        if (!error.empty()) std::fprintf(stderr, "quorvel-cli auto: project file %s\n", error.c_str());
        return kExitFailed;
      }
      projectSerials = project.get();
      serials = std::move(project);
    } else {
      serials = std::make_unique<station::CounterSerialSource>(ctx.SerialNumber, step);
    }
  }

  // Each record is opened, and written, before the first device.
  std::string programmer = "none";
  struct NamedRecord {
    const char* what;  // "production log"
    std::unique_ptr<station::ProductionRecord> record;
  };
  std::vector<NamedRecord> records;
  CsvRecord* csv = nullptr;
  // The CSV record is kept through csv as well, so its per-device columns can be filled before
  // AddDevice.
  if (!o.log.empty()) {
    auto log = std::make_unique<CsvRecord>(o.log);
    csv = log.get();
    records.push_back({"production log", std::move(log)});
  }
  if (!records.empty()) {
    // The programmer's description is looked up only when some record will store it; otherwise it
    // stays "none".
    if (const auto inUse = session.Station().InUse()) programmer = inUse->id + " " + station::Describe(*inUse);
    const station::RunInfo run = RunInfoNow(o.project);
    for (NamedRecord& r : records) {
      std::string error;
      // Each record's run is started before the first device, so a record that cannot be written
      // stops the command with no chip programmed.
      if (!r.record->BeginRun(run, error)) {
        std::fprintf(stderr, "quorvel-cli auto: %s %s; no chip was programmed\n", r.what, error.c_str());
        return kExitFailed;
      }
    }
  }

  // The production run brackets the loop, and ProductionRunStopped reports a stop only inside it.
  session.BeginProductionRun();
  int done = 0, failed = 0, status = kExitDone;
  for (int device = 0; device < o.count; ++device) {
    // The first device is programmed without a prompt; each later one waits for an operator answer
    // or, with --wait-insert, for a chip swap.
    if (device > 0) {
      const bool next =
          o.waitInsert ? WaitForNextChip(session, device, o.count) : NextChip(session, device, o.count);
      if (!next) break;
    }
    if (session.ProductionRunStopped()) break;
    // A buffer file changed since the last device sets a reload flag, so the new data is
    // programmed into this device.
    if (flashStamp.Changed()) ctx.FlashReloadPending = 1;
    if (eepromStamp.Changed()) ctx.EepromReloadPending = 1;
    if (!record.BeforeDevice(ctx)) {
      status = kExitFailed;
      break;
    }

    // The number is taken from its store before the device is touched.
    std::optional<station::SerialReservation> reservation;
    if (serials) {
      std::string error;
      reservation = serials->Reserve(error);
      if (!reservation) {
        std::fprintf(stderr, "quorvel-cli auto: no serial number for device %d: %s\n", device + 1, error.c_str());
        status = kExitFailed;
        break;
      }
      std::vector<uint8_t> bytes;
      // A number too wide for the coding is handed back uncommitted, and the run stops before this
      // device is programmed.
      if (!EncodeSerial(ctx.Serial, reservation->value, bytes)) {
        std::fprintf(stderr, "quorvel-cli auto: device %d not programmed: %s\n", device + 1,
                     SerialTooWideMessage(ctx.Serial, reservation->value).c_str());
        serials->Commit(*reservation, false, error);
        status = kExitFailed;
        break;
      }
      ctx.SerialNumber = static_cast<uint32_t>(reservation->value);
    }
    AutoReport report;
    const Result result = RunAuto(ctx, &report);
    const bool recorded = record.AfterDevice(session, report, result);
    if (report.ok) ++done;
    else ++failed;
    bool stopNow = false;

    // A device that was written keeps its number, whatever came after.
    if (reservation) {
      std::string error;
      // DeviceTouched decides whether the reserved number is used up or handed back. A failed
      // commit stops the run after this device's records are written.
      if (!serials->Commit(*reservation, DeviceTouched(report, result.outcome), error)) {
        std::fprintf(stderr, "quorvel-cli auto: serial number %llu: %s\n",
                     static_cast<unsigned long long>(reservation->value), error.c_str());
        status = kExitFailed;
        stopNow = true;
      }
    }
    if (!records.empty()) {
      station::DeviceRecord d;
      d.time = std::time(nullptr);
      if (report.serialWritten) d.serial = std::to_string(report.serial);
      for (int i = 0; i < 4; ++i) {
        if (!report.calibWritten[i]) continue;
        char value[8];
        std::snprintf(value, sizeof value, "0x%02X", report.calibValues[i]);
        d.calibration.push_back(value);
      }
      if (ctx.LastSignature) d.signature = FormatSignature(*ctx.LastSignature);
      d.programmerId = programmer;
      d.elapsedSeconds = report.elapsedSeconds;
      if (report.ok) {
        d.result = station::DeviceResult::Ok;
      } else {
        d.result =
            result.outcome == Outcome::Cancelled ? station::DeviceResult::Cancelled : station::DeviceResult::Failed;
        d.failingStep = report.failedStep.empty() ? "auto" : report.failedStep;
        d.message = DeviceFailureMessage(result, ctx.ChineseUi != 0);
      }
      ProductionLogEntry e;
      e.dateTime = LogDateTimeNow();
      e.chip = ctx.CurrentChip->Name;
      e.programmer = programmer;
      e.flashFile = ctx.FlashFileName;
      e.flashLength = ctx.FlashDataLength;
      // A negative data length is clamped to 0, so the checksum then covers no bytes.
      e.flashChecksum = BufferChecksum(ctx.FlashBuffer().data(), static_cast<size_t>(std::max(ctx.FlashDataLength, 0)));
      e.eepromFile = ctx.EepromFileName;
      e.eepromLength = ctx.EepromDataLength;
      e.eepromChecksum =
          BufferChecksum(ctx.EepromBuffer().data(), static_cast<size_t>(std::max(ctx.EepromDataLength, 0)));
      e.calibration = CalibrationField(report, ctx);
      e.steps = report.steps;
      // The CSV record takes its chip, file and step columns from here, then its per-device fields
      // in AddDevice.
      if (csv) csv->columns = e;
      for (NamedRecord& r : records) {
        std::string error;
        if (!r.record->AddDevice(d, error)) {
          std::fprintf(stderr, "quorvel-cli auto: %s %s; the run stops here\n", r.what, error.c_str());
          status = kExitFailed;
          stopNow = true;
        }
      }
    }
    if (!recorded) {
      status = kExitFailed;
      stopNow = true;
    }
    // A cancelled device ends the loop at once with the cancelled status, even after a record or
    // commit failure.
    if (result.outcome == Outcome::Cancelled) {
      status = kExitCancelled;
      break;
    }
    // Only the first failure sets the status. An outcome of Done with a report that is not ok is
    // exited as Failed, so a chain that ran through but failed a check still fails the command.
    if (!report.ok && status == kExitDone)
      status = ExitForOutcome(result.outcome == Outcome::Done ? Outcome::Failed : result.outcome);
    if (stopNow) break;
  }
  session.EndProductionRun();

  // --save-project: the set-up with the number the project's counter has
  // reached (other runs may have taken numbers meanwhile).
  if (o.saveProject) {
    // With the project's counter, the number saved is the counter's position under WithPosition,
    // which includes numbers other runs took; without it, the context's own number is saved.
    auto save = [&](uint64_t position) {
      if (projectSerials) ctx.SerialNumber = static_cast<uint32_t>(position);
      return SaveProject(ctx, o.project, false) == SaveResult::Saved;
    };
    std::string error;
    const bool saved = projectSerials ? projectSerials->WithPosition(save, error) : save(0);
    if (!saved) {
      if (!error.empty()) std::fprintf(stderr, "quorvel-cli auto: project file %s\n", error.c_str());
      status = kExitFailed;
    }
  }
  if (o.countGiven) {
    std::printf("devices: %d done, %d failed\n", done, failed);
    std::fflush(stdout);
  }
  // A run that did fewer devices than --count, with no other status set, ends as cancelled when
  // the stop was seen and as failed otherwise: for example, 4 of 10 devices followed by q ends as
  // failed.
  if (done < o.count && session.ProductionRunStopped() && status == kExitDone) status = kExitCancelled;
  if (done < o.count && status == kExitDone) status = kExitFailed;
  return status;
}

int RunProject(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("project");
  // "lock" is handled on its own; show and save both need a file after the word.
  if (!args.empty() && args[0] == "lock") return RunProjectLock(self, args);
  if (args.size() < 2 || (args[0] != "show" && args[0] != "save"))
    return UsageError(self, "takes show FILE, save FILE or lock FILE");
  const std::string path = args[1];
  if (args[0] == "show") {
    if (args.size() != 2) return UsageError(self, "show takes one file");
    std::array<uint8_t, kProjectRecordSize> bytes{};
    off_t size = 0;
    std::string why;
    if (!ReadProjectRecord(path, bytes, size, why)) {
      if (size < 0) std::fprintf(stderr, "quorvel-cli project: cannot open %s: %s\n", path.c_str(), why.c_str());
      else std::fprintf(stderr, "quorvel-cli project: %s holds no project record\n", path.c_str());
      return kExitFailed;
    }
    const ProjectRecord r = DecodeProjectRecord(bytes.data());
    std::printf("chip %s\n", files::Printable(r.chipName).c_str());
    static const char* boxes[] = {"signature",    "erase",        "blank-check",   "write-flash",
                                  "write-eeprom", "verify-flash", "verify-eeprom", "write-fuses"};
    std::string steps;
    // Bits 0 to 7 of options name the steps in the order of boxes: options 0x09 prints "signature
    // write-flash". The lock step is bit 1 of serialBits.
    for (int bit = 0; bit < 8; ++bit)
      if (r.options >> bit & 1) steps += std::string(steps.empty() ? "" : " ") + boxes[bit];
    if (r.serialBits & 0x02) steps += std::string(steps.empty() ? "" : " ") + "lock";
    std::printf("steps %s\n", steps.c_str());
    std::printf("fuses 0x%02X,0x%02X,0x%02X\nlock 0x%02X\nspeed %d\n", r.fuses[0], r.fuses[1], r.fuses[2], r.lock,
                r.speed);
    std::printf("flash %d bytes\neeprom %d bytes\n", r.flashLength, r.eepromLength);
    // The serial number is on when either of the 0xC0 bits is set. Bit 0x80 gives big-endian, and
    // bits 0x30 give the target: both set means flash and EEPROM, 0x20 alone means EEPROM, and
    // anything else means flash.
    if (r.serialBits & 0xC0)
      std::printf("serial %u at 0x%X, %s, %s\n", r.serialNumber, static_cast<unsigned>(r.serialAddress),
                  r.serialBits & 0x80 ? "big-endian" : "little-endian",
                  (r.serialBits & 0x30) == 0x30 ? "flash+eeprom"
                  : r.serialBits & 0x20         ? "eeprom"
                                                : "flash");
    else std::printf("serial off (%u at 0x%X)\n", r.serialNumber, static_cast<unsigned>(r.serialAddress));
    for (int i = 0; i < 4; ++i) {
      // Above the low byte is the target, 1 for flash and 2 for EEPROM. The low byte is a signed
      // offset, so a setting of 0x1FE reads as flash with offset -2.
      const int32_t target = r.calibSetting[i] >> 8;
      std::printf("calibration %d %s at 0x%X offset %d\n", i + 1,
                  target == 1   ? "flash"
                  : target == 2 ? "eeprom"
                                : "off",
                  static_cast<unsigned>(r.calibAddress[i]),
                  static_cast<int>(static_cast<int8_t>(r.calibSetting[i] & 0xFF)));
    }
    // A sound project file holds the flash bytes, then the EEPROM bytes, then the record. Any
    // other size is reported but does not change the exit status.
    if (int64_t{r.flashLength} + r.eepromLength + static_cast<int64_t>(kProjectRecordSize) != size)
      std::printf("file size %lld does not match the record's lengths\n", static_cast<long long>(size));
    std::fflush(stdout);
    return kExitDone;
  }
  ProductionOptions o;
  std::vector<std::string> rest(args.begin() + 2, args.end());
  const size_t dashes = session.Options().operandsFrom;
  // The "--" position counts from the full argument list, so it shifts down by the two words
  // dropped here. A "--" before the file makes every remaining word an operand.
  if (!ParseProductionOptions(self, rest, o, dashes < 2 ? 0 : dashes - 2)) return kExitUsage;
  if (!o.rest.empty()) return UsageError(self, "unknown option " + o.rest.front());
  if (!o.project.empty() || o.countGiven || !o.log.empty() || o.saveProject || !o.serialList.empty() || o.waitInsert)
    return UsageError(self, "save takes the chip, files, steps, values, serial and calibration options");
  // The record keeps a 4-byte binary number that advances by one.
  if (o.serial && (o.serial->number.empty() || o.serial->coding != SerialCoding::Binary || o.serial->width != 4 ||
                   o.serial->step != 1))
    return UsageError(self, "a project keeps a serial number N@ADDR[:le|:be][:flash|:eeprom] (4 bytes, step 1)");
  if (const int s = CheckOutputFile(self, path); s >= 0) return s;
  int status = kExitUsage;
  chipdb::ChipDatabase db;
  if (!SelectChipFromOptions(session, db, &status)) return status;
  if (const int s = ApplyProductionOptions(session, self, o, db.commands); s >= 0) return s;
  ProgrammingContext& ctx = session.Context();
  if (const std::string misfit = CheckProductionFits(ctx, true, true); !misfit.empty()) {
    std::fprintf(stderr, "quorvel-cli project: %s not saved: %s\n", path.c_str(), misfit.c_str());
    return kExitFailed;
  }
  // The speed option is copied into the context only here, so the saved project records it.
  ctx.Options.speedPosition = session.Options().speed;
  return SaveProject(ctx, path) == SaveResult::Saved ? kExitDone : kExitFailed;
}

int RunImage(Session& session, const std::vector<std::string>& args) {
  const Command& self = *FindCommand("image");
  if (args.empty() || (args[0] != "write" && args[0] != "erase" && args[0] != "read"))
    return UsageError(self, "takes write, erase or read OUT");
  const std::string action = args[0];
  std::string out;
  std::vector<std::string> rest;
  bool forceFuses = false;
  for (size_t i = 1; i < args.size(); ++i) {
    // --force-fuses counts only for write, and only where IsCommandOption takes it as an option;
    // anywhere else it is left for the option parser.
    if (action == "write" && args[i] == "--force-fuses" && IsCommandOption(session, args, i)) forceFuses = true;
    else rest.push_back(args[i]);
  }
  if (action == "read") {
    // Read needs its output file as the first word after "read", and that word must not be an
    // option.
    if (rest.empty() || IsCommandOption(session, args, 1)) return UsageError(self, "read needs an output file");
    out = rest[0];
    rest.erase(rest.begin());
    if (const int status = CheckOutputFile(self, out); status >= 0) return status;
  }
  ProductionOptions o;
  // The "--" position is shifted by the words already removed: the action, any --force-fuses, and
  // the output file of read.
  const size_t skipped = args.size() - rest.size(), dashes = session.Options().operandsFrom;
  if (!ParseProductionOptions(self, rest, o, dashes < skipped ? 0 : dashes - skipped)) return kExitUsage;
  if (!o.rest.empty()) return UsageError(self, "unknown option " + o.rest.front());
  if (o.serial || !o.calibrations.empty() || !o.log.empty() || o.saveProject || !o.serialList.empty() || o.waitInsert)
    return UsageError(self, "an image carries no serial number, calibration value or production log");
  // The programmer keeps the count in 16 bits, 65535 meaning no limit.
  if (o.countGiven && o.count > 65534)
    return UsageError(self, "--count takes 1 to 65534 programmings for an image (" + std::to_string(o.count) +
                                " does not fit the programmer's counter; leave --count out for no limit)");
  if (action != "write" && (o.countGiven || !o.flashFile.empty() || !o.eepromFile.empty() || !o.project.empty()))
    return UsageError(self, action + " takes no data or count options");
  // The image carries data only for the steps that program them.
  if ((!o.flashFile.empty() && !o.boxes.ProgFlBox) || (!o.eepromFile.empty() && !o.boxes.ProgEEBox))
    if (o.project.empty()) return UsageError(self, "--flash needs --write-flash, --eeprom needs --write-eeprom");
  if (session.Options().chip.empty() && !o.project.empty()) session.Options().chip = ProjectChipName(o.project);

  chipdb::CommandControls controls;
  chipdb::FuseDialogModel fuseModel;
  if (const int status = PrepareDeviceCommand(session, self, &controls, &fuseModel); status >= 0) return status;
  // The image commands need a programmer that keeps an image: a genuine
  // USBasp would take the image requests for other commands.
  if (const auto inUse = session.Station().InUse(); inUse && !inUse->capabilities.imageStore) {
    std::fprintf(stderr, "quorvel-cli image: %s (%s) keeps no offline image\n", inUse->id.c_str(),
                 station::Describe(*inUse).c_str());
    return kExitFailed;
  }
  ProgrammingContext& ctx = session.Context();
  if (action == "erase") return ExitForOutcome(EraseImage(ctx));
  if (action == "read") {
    const Outcome outcome = ReadImage(ctx);
    if (outcome != Outcome::Done) return ExitForOutcome(outcome);
    // The programmer's own store marks its header with 250 at byte 26.
    const bool hid = ctx.HidImageHeader[26] == 250;
    const uint8_t* h = hid ? ctx.HidImageHeader.data() : ctx.DriverImageHeader.data();
    const int32_t flash = hid ? (h[22] | h[23] << 8 | h[24] << 16 | h[25] << 24) : (h[23] | h[24] << 8);
    const int32_t eeprom = h[20] | h[21] << 8;
    std::printf("Flash:%d\nEprom:%d\n", flash, eeprom);
    std::fflush(stdout);
    // Flash and EEPROM are written to the output as one block of flash + eeprom bytes, starting at
    // the flash buffer.
    const size_t length = static_cast<size_t>(flash) + static_cast<size_t>(eeprom);
    if (SaveBufferFile(ctx, out, ctx.FlashBuffer().data(), length) == SaveResult::Saved) return kExitDone;
    std::fprintf(stderr, "quorvel-cli image: nothing written to %s\n", out.c_str());
    return kExitFailed;
  }
  if (const int status = ApplyProductionOptions(session, self, o, controls); status >= 0) return status;
  if (const std::string misfit = CheckProductionFits(ctx, true, true); !misfit.empty()) {
    std::fprintf(stderr, "quorvel-cli image: nothing was written: %s\n", misfit.c_str());
    return kExitFailed;
  }
  if (const int status = GuardAutoFuses(ctx, fuseModel, forceFuses, "quorvel-cli image: nothing was stored");
      status >= 0)
    return status;
  // The image step is forced on, and the count limit applies only when --count was given.
  ctx.AutoChecked.ImageBox = true;
  ctx.ImageCountLimited = o.countGiven;
  ctx.ImageCount = o.count;
  return ExitForOutcome(WriteImage(ctx));
}

}  // namespace quorvel::cli

namespace quorvel::cli {

// One programmer of a gang (cmd_gang.cpp): its session set up for the Auto
// chain from the words `auto` takes, the way `auto` sets up its own. A gang
// runs one device per programmer, so --count and --save-project are not
// taken; `log` gets the --log file (the gang writes it). -1 when the
// programmer is ready, else the exit status after telling why.
int PrepareGangAuto(Session& session, const Command& self, const std::vector<std::string>& words,
                    size_t operandsFrom, std::string& log) {
  // --force-fuses is taken out only before the "--" position. Each word removed moves that
  // position down by one, so it still marks the same word; the value -1, meaning no "--", is left
  // as it is.
  std::vector<std::string> args;
  bool forceFuses = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i < operandsFrom && words[i] == "--force-fuses") {
      forceFuses = true;
      if (operandsFrom != static_cast<size_t>(-1)) --operandsFrom;
    } else {
      args.push_back(words[i]);
    }
  }
  ProductionOptions o;
  if (!ParseProductionOptions(self, args, o, operandsFrom)) return kExitUsage;
  if (!o.rest.empty()) return UsageError(self, "unknown option " + o.rest.front());
  if (o.countGiven || o.saveProject)
    return UsageError(self, "a gang programs one device per programmer: no --count or --save-project");
  // The log path is returned before it is checked, but it is used only when this function returns
  // -1.
  log = o.log;
  std::string why;
  if (!o.log.empty() && !files::CheckOutput(o.log, files::OutputUse::kAppended, &why)) {
    std::fprintf(stderr, "quorvel-cli %s: production log %s: %s\n", self.name, o.log.c_str(), why.c_str());
    return kExitFailed;
  }
  if (!o.project.empty()) {
    if (const std::string kind = files::NotAFile(o.project); !kind.empty()) {
      std::fprintf(stderr, "quorvel-cli %s: project file %s %s\n", self.name, o.project.c_str(), kind.c_str());
      return kExitFailed;
    }
    if (session.Options().chip.empty()) session.Options().chip = ProjectChipName(o.project);
  }
  chipdb::CommandControls controls;
  chipdb::FuseDialogModel fuseModel;
  if (const int status = PrepareDeviceCommand(session, self, &controls, &fuseModel); status >= 0) return status;
  if (const int status = ApplyProductionOptions(session, self, o, controls); status >= 0) return status;
  // The fuse guard runs last, on the fully applied settings, and returns -1 when this programmer
  // may run.
  return GuardAutoFuses(session.Context(), fuseModel, forceFuses);
}

}  // namespace quorvel::cli
