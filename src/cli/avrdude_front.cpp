// The avrdude-style command line, translated to the operations of the
// commands: the part by the id table of the data folder, the programmer
// family (or a cable's named wiring) by -c, the port by -P, and each -U in
// the order given, after the signature check and the chip erase, as avrdude
// runs them.
#include "cli/avrdude_front.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "chipdb/data_folder.h"
#include "chipdb/fuse_fields.h"
#include "cli/chip_select.h"
#include "cli/options.h"
#include "cli/session.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "core/numbers.h"
#include "files/buffer_files.h"
#include "files/elf_image.h"
#include "files/intel_hex.h"
#include "files/line_reader.h"
#include "files/output_file.h"
#include "files/srecord.h"
#include "station/cable_wirings.h"
#include "station/programmers.h"

namespace quorvel::cli {

// A result of 0 or more is an exit status that ends the command; a negative one lets it go on, as
// used below.
int PrepareDeviceCommand(Session& session, const Command& self, chipdb::CommandControls* controls,
                         chipdb::FuseDialogModel* fuses);
// Turns an engine Outcome into the exit status of the process.
int ExitForOutcome(Outcome outcome);

namespace {

// The short options avrdude has; the ones marked in kTakesValue take a value
// (in the same word, -pm328p, or the next one).
constexpr const char* kAvrdudeLetters = "pcPUeDVnBvFbCtExqAOilT";
// Every letter here is also in kAvrdudeLetters. Letters here that ReadLine's switch does not
// handle (b, C, E, x, i, l, T) still consume their value before being reported as unmappable, so a
// following word is not misread as an option.
constexpr const char* kTakesValue = "pcPUBbCExilT";

// The front's name in usage messages.
const Command kFront = {"-p/-c/-U",
                        "-p PART [-c PROGRAMMER] [-P PORT] [-U MEMORY:OP:FILE[:FORMAT]]... [-e] [-D] [-V] [-n] "
                        "[-B BITCLOCK] [-v]",
                        "avrdude-style options", nullptr};

// quorvel-cli's own long options that take their value from the next word.
bool LongOptionTakesValue(const std::string& word) {
  // --simulate is not listed: ReadLine joins it with its kind only when the next word is a known
  // kind.
  static const char* const names[] = {"--lang",         "--data",      "--chip",      "--cable",       "--lpt",
                                      "--cable-wiring", "--lpt-begin", "--lpt-end",   "--serial-port", "--pins",
                                      "--speed",        "--sim-chip",  "--sim-state", "--libusb",      "--programmer"};
  for (const char* name : names)
    if (word == name) return true;
  return false;
}

// The kinds accepted after a bare --simulate; RunAvrdudeStyle later checks the chosen kind against
// the -c family.
bool IsSimulatedKind(const std::string& word) {
  return word == "hid" || word == "hv" || word == "usbasp" || word == "lpt" || word == "serial";
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Prints the reason and gives the usage exit status, so callers can return it directly.
int Usage(const std::string& why) {
  std::fprintf(stderr, "quorvel-cli: %s\n", why.c_str());
  return kExitUsage;
}

// What the avrdude-style words asked for.
struct Line {
  std::string part, programmer, port, bitClock;
  std::vector<MemoryOperation> operations;
  // -e, -D, -V, -n and -q in that order; -q is accepted but changes nothing.
  bool erase = false, noAutoErase = false, noVerify = false, noWrite = false, quiet = false;
  bool forceFuses = false;  // quorvel-cli's own: writes fuses the lock-out guard refuses
  // Each -v adds one; any count above zero prints the translated plan.
  int verbose = 0;
  std::vector<std::string> own;  // quorvel-cli's long options, passed to its parser
};

// The programmer families -c names besides the cables' wirings.
struct Family {
  const char* id;
  station::ProgrammerFamily family;
  // True adds --hv to the options passed on.
  bool hv;
  const char* about;
};
// The ids must stay lower-case, because FindFamily lower-cases only the asked id before comparing.
constexpr Family kFamilies[] = {
    {"usbasp", station::ProgrammerFamily::Usbasp, false, "USBasp-compatible programmer (-P usb or usb:BBB:DDD)"},
    {"quorvel-hid", station::ProgrammerFamily::HidProgrammer, false, "the HID programmer, ISP mode"},
    {"quorvel-hv", station::ProgrammerFamily::HidProgrammer, true, "the HID programmer, high-voltage mode"},
};

const Family* FindFamily(const std::string& id) {
  // Matching is case-insensitive on the asked side, so "-c USBasp" finds "usbasp".
  for (const Family& f : kFamilies)
    if (Lower(id) == f.id) return &f;
  return nullptr;
}

// Splits the words into avrdude's options and quorvel-cli's own.
bool ReadLine(const std::vector<std::string>& words, Line& line, std::string& error) {
  // Walks the words once. --force-fuses is taken here, other long options pass to quorvel-cli's
  // parser, -? and -h become --help, and -y passes as it is. A short word may group letters: "-eV"
  // sets erase and noVerify, and a value letter takes the rest of its word or the next word, so
  // both "-pm328p" and "-p m328p" set part to "m328p".
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--force-fuses") {
      line.forceFuses = true;
      continue;
    }
    if (w.rfind("--", 0) == 0) {
      line.own.push_back(w);
      // A long option that needs a value but is last is passed alone, and ParseCommandLine reports
      // it.
      if (LongOptionTakesValue(w) && i + 1 < words.size()) line.own.push_back(words[++i]);
      // "--simulate KIND": no command follows here, so the next word can only be the kind.
      if (w == "--simulate" && i + 1 < words.size() && IsSimulatedKind(words[i + 1]))
        line.own.back() += "=" + words[++i];
      continue;
    }
    if (w == "-?" || w == "-h") {
      line.own.push_back("--help");
      continue;
    }
    if (w == "-y") {
      line.own.push_back(w);
      continue;
    }
    // A bare word or a lone "-" is no option here.
    if (w.size() < 2 || w[0] != '-') {
      error = "'" + w + "': avrdude-style options take no command or operand (a file goes in -U memory:op:file)";
      return false;
    }
    for (size_t k = 1; k < w.size(); ++k) {
      const char letter = w[k];
      std::string value;
      if (std::strchr(kTakesValue, letter)) {
        if (k + 1 < w.size()) {
          value = w.substr(k + 1);
        } else if (i + 1 < words.size()) {
          value = words[++i];
        } else {
          error = std::string("-") + letter + " needs a value";
          return false;
        }
        // The value used the rest of the word, so the letter loop ends after this letter.
        k = w.size();
      }
      switch (letter) {
        case 'p': line.part = value; break;
        case 'c': line.programmer = value; break;
        case 'P': line.port = value; break;
        case 'B': line.bitClock = value; break;
        case 'U': {
          auto op = ParseMemoryOperation(value, error);
          if (!op) return false;
          line.operations.push_back(*op);
          break;
        }
        case 'e': line.erase = true; break;
        case 'D': line.noAutoErase = true; break;
        case 'V': line.noVerify = true; break;
        case 'n': line.noWrite = true; break;
        case 'v': ++line.verbose; break;
        case 'q': line.quiet = true; break;
        case 'F':
          error = "-F cannot be mapped: a signature that differs is asked about (--yes continues, --no stops)";
          return false;
        case 'A': error = "-A cannot be mapped: reads always leave out the trailing 0xFF bytes"; return false;
        default:
          error = std::string("-") + letter + " cannot be mapped to quorvel-cli (see quorvel-cli --help)";
          return false;
      }
    }
  }
  return true;
}

// -P as a programmer id of quorvel-cli; empty when any port of the family does.
bool PortToProgrammerId(const std::string& port, std::string& id, std::string& error) {
  // No port or plain "usb" leaves id empty: any programmer of the -c family will do.
  if (port.empty() || port == "usb") return true;
  // A word already in quorvel-cli's id form is used as given.
  for (const char* prefix : {"usb:", "hid:", "lpt:", "serial:"})
    if (port.rfind(prefix, 0) == 0) {
      id = port;
      return true;
    }
  if (port.rfind("/dev/hidraw", 0) == 0) id = "hid:" + port;
  else if (port.rfind("/dev/parport", 0) == 0 || port.rfind("/dev/ppi", 0) == 0) id = "lpt:" + port;
  else if (port.rfind("/dev/tty", 0) == 0) id = "serial:" + port;
  else if (const auto address = ParseStrictInteger(port); address && *address > 0 && *address <= 0xFFFF)
    id = "lpt:" + port;
  // An empty id here means no pattern matched the port.
  if (!id.empty()) return true;
  error = "-P " + port + " cannot be mapped: it takes usb, usb:BBB:DDD, /dev/hidrawN, /dev/parportN or a serial port";
  return false;
}

// The family a programmer id belongs to.
std::optional<station::ProgrammerFamily> FamilyOfId(const std::string& id) {
  if (id.rfind("usb:", 0) == 0) return station::ProgrammerFamily::Usbasp;
  if (id.rfind("hid:", 0) == 0) return station::ProgrammerFamily::HidProgrammer;
  if (id.rfind("lpt:", 0) == 0) return station::ProgrammerFamily::ParallelCable;
  if (id.rfind("serial:", 0) == 0) return station::ProgrammerFamily::SerialCable;
  // Other ids get no family, and RunAvrdudeStyle then skips the family check.
  return std::nullopt;
}

const char* FamilyWord(station::ProgrammerFamily family) {
  switch (family) {
    case station::ProgrammerFamily::HidProgrammer:
    // Both HID families are worded alike in messages.
    case station::ProgrammerFamily::HidBootLoader: return "HID programmer";
    case station::ProgrammerFamily::Usbasp: return "USBasp programmer";
    case station::ProgrammerFamily::ParallelCable: return "parallel cable";
    case station::ProgrammerFamily::SerialCable: return "serial cable";
  }
  // Reached only for a value outside the listed enumerators.
  return "programmer";
}

bool IsMemory(const std::string& m) {
  static const char* const names[] = {"flash", "eeprom", "lfuse",     "hfuse",      "efuse",
                                      "fuse",  "lock",   "signature", "calibration"};
  for (const char* n : names)
    if (m == n) return true;
  return false;
}

// The fuse byte a memory name stands for, or -1.
int FuseIndex(const std::string& m) {
  // "fuse" is taken as the low fuse byte, index 0.
  if (m == "lfuse" || m == "fuse") return 0;
  if (m == "hfuse") return 1;
  if (m == "efuse") return 2;
  return -1;
}

// "0x12,0x34 56": the immediate bytes.
bool ParseImmediate(const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
  // Splits on whitespace, then on commas inside each chunk, and skips empty items, so "0x12,,0x34
  // 56" gives 0x12, 0x34 and 56. Values from -128 to -1 wrap to a byte: -1 becomes 0xFF. A bad
  // item fails at once, leaving the bytes already pushed in `bytes`.
  std::string item;
  std::istringstream in(text);
  std::string chunk;
  while (in >> chunk) {
    size_t start = 0;
    // Each item is cut at the next comma or the chunk's end; start passes the end only after the
    // last item, and a trailing comma yields one empty item that is skipped.
    while (start <= chunk.size()) {
      const size_t comma = std::min(chunk.find(',', start), chunk.size());
      item = chunk.substr(start, comma - start);
      start = comma + 1;
      if (item.empty()) continue;
      const auto value = ParseStrictInteger(item);
      if (!value || *value < -128 || *value > 255) {
        error = "'" + item + "' is no byte value";
        return false;
      }
      bytes.push_back(static_cast<uint8_t>(*value));
    }
  }
  // Input with only separators, such as ", ,", parses no byte and fails.
  if (bytes.empty()) error = "no byte values in '" + text + "'";
  return !bytes.empty();
}

// Appends the file's bytes to `bytes` in 64 KiB blocks until end of file, retrying reads cut short
// by a signal. The result is error.empty(), so the caller must pass an empty error.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  const int fd = files::OpenForReading(path);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = "cannot read " + path + ": " + std::strerror(errno);
    if (got <= 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  ::close(fd);
  return error.empty();
}

// The format of an input file by its content, as avrdude's auto detection
// guesses it: ELF by its magic, Intel HEX by ':', S-records by 'S' and a digit.
char DetectFormat(const std::string& path) {
  // ELF is checked first by its magic; otherwise only the first two bytes decide. A file shorter
  // than two bytes, or one that cannot be opened, keeps the zeros and counts as raw, and its read
  // then reports the error.
  if (IsElfFile(path)) return 'e';
  std::ifstream in(path, std::ios::binary);
  char first[2] = {0, 0};
  in.read(first, 2);
  if (first[0] == ':') return 'i';
  if (first[0] == 'S' && std::isdigit(static_cast<unsigned char>(first[1]))) return 's';
  return 'r';
}

const char* FormatName(char format) {
  switch (format) {
    case 'i': return "Intel HEX";
    case 's': return "S-records";
    case 'r': return "raw binary";
    case 'e': return "ELF";
    case 'm': return "immediate";
    case 'h': return "hexadecimal text";
    case 'd': return "decimal text";
    case 'o': return "octal text";
    case 'b': return "binary text";
  }
  // Also the name for 'a' and for any letter not listed.
  return "auto";
}

// The data of a -U write or verify: the bytes from address 0 in `buffer`
// (of `capacity`), their count in `length`. For ELF files of fuse and lock
// memories, the program's own values. False after one line on standard error.
bool LoadInput(ProgrammingContext& ctx, TerminalPort& port, const MemoryOperation& op, uint8_t* buffer, size_t capacity,
               int32_t& length) {
  // Bytes the input does not set read as 0xFF, the erased value.
  std::fill_n(buffer, capacity, uint8_t{0xFF});
  length = 0;
  std::string error;
  std::vector<uint8_t> bytes;
  char format = op.format;
  // 'a' is resolved by content before the switch, so the switch never sees it.
  if (format == 'a') format = DetectFormat(op.file);
  switch (format) {
    case 'm':
      // Immediate bytes fall through to share the size check and copy with raw data.
      if (!ParseImmediate(op.file, bytes, error)) break;
      [[fallthrough]];
    case 'r':
      // The format test keeps the fall-through from reading the immediate text as a file name.
      if (format == 'r' && !ReadWholeFile(op.file, bytes, error)) break;
      // Raw and immediate data that does not fit is refused, not cut.
      if (bytes.size() > capacity) {
        error = op.file + " holds more bytes than the " + op.memory + " buffer takes";
        break;
      }
      std::copy(bytes.begin(), bytes.end(), buffer);
      length = static_cast<int32_t>(bytes.size());
      return true;
    case 'i':
    case 's': {
      // The record readers pass over a file they cannot open without a word,
      // and show an error box for one they refuse.
      if (const int fd = files::OpenForReading(op.file); fd < 0) {
        error = "cannot open " + op.file + ": " + std::strerror(errno);
        break;
      } else {
        ::close(fd);
      }
      // Counting error boxes before and after tells whether the reader already reported its
      // refusal; in that case false is returned without a second line.
      const int boxes = port.ErrorBoxes();
      length = format == 'i' ? ReadIntelHex(ctx.Port(), op.file, buffer, capacity)
                             : ReadSRecord(ctx.Port(), op.file, buffer, capacity);
      // A length of zero or less means the reader found no data.
      if (length > 0) return true;
      if (port.ErrorBoxes() != boxes) return false;
      error = op.file + " holds no " + FormatName(format) + " data";
      break;
    }
    case 'e': {
      ElfImage image;
      // The ELF reader is bounded by the Flash and EEPROM buffer sizes.
      if (!ReadElfFile(op.file, image, error, kFlashBufferSize, kEepromBufferSize)) break;
      if (op.memory == "flash") bytes = image.flash;
      else if (op.memory == "eeprom") bytes = image.eeprom;
      else if (op.memory == "lock" && image.lock) bytes = {*image.lock};
      else if (const int fuse = FuseIndex(op.memory); fuse >= 0 && static_cast<size_t>(fuse) < image.fuses.size())
        bytes = {image.fuses[fuse]};
      if (bytes.empty()) {
        error = op.file + " sets no " + op.memory;
        break;
      }
      // Unlike raw input, ELF data longer than the buffer is cut to capacity rather than refused.
      std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), capacity), buffer);
      length = static_cast<int32_t>(std::min(bytes.size(), capacity));
      return true;
    }
    // The text formats h, d, o and b end here.
    default: error = std::string("format ") + format + " is only for output"; break;
  }
  std::fprintf(stderr, "quorvel-cli: -U %s:%c: %s\n", op.memory.c_str(), op.op, error.c_str());
  return false;
}

// Standard output as a sink for "-".
class StdoutSink final : public files::ByteSink {
 public:
  // Succeeds only when every byte reached standard output.
  bool Put(const char* data, size_t size) override { return std::fwrite(data, 1, size, stdout) == size; }
};

// The bytes of a -U read, in its format, to its file ("-": standard output).
bool SaveOutput(const MemoryOperation& op, const uint8_t* data, size_t length) {
  // A read in the default format is saved as raw binary.
  char format = op.format == 'a' ? 'r' : op.format;
  std::string text;
  // The text formats build one comma-separated line: bytes {0x12, 5, 8} give "0x12,0x5,0x8" in h,
  // "18,5,8" in d, "022,5,010" in o and "0b10010,0b101,0b1000" in b.
  if (std::strchr("hdob", format)) {
    for (size_t i = 0; i < length; ++i) {
      char item[16];
      const unsigned v = data[i];
      if (format == 'h') std::snprintf(item, sizeof item, "0x%x", v);
      else if (format == 'd') std::snprintf(item, sizeof item, "%u", v);
      else if (format == 'o') std::snprintf(item, sizeof item, v < 8 ? "%o" : "0%o", v);
      else {
        std::string bits;
        // Builds the bits most significant first by inserting each low bit at the front; zero
        // leaves the string empty and is printed as "0b0".
        for (unsigned b = v; b; b >>= 1) bits.insert(bits.begin(), static_cast<char>('0' + (b & 1)));
        std::snprintf(item, sizeof item, "0b%s", bits.empty() ? "0" : bits.c_str());
      }
      if (i) text += ',';
      text += item;
    }
    text += '\n';
  }
  // One writer serves both sinks, so standard output and a file get the same bytes.
  auto write = [&](files::ByteSink& sink) {
    switch (format) {
      case 'i': return WriteIntelHexTo(sink, data, length);
      case 's': return WriteSRecordTo(sink, data, length);
      case 'r': return sink.Put(reinterpret_cast<const char*>(data), length);
      default: return sink.Put(text.data(), text.size());
    }
  };
  bool saved = false;
  // "-" writes to standard output, and a failed flush counts as a failed save.
  if (op.file == "-") {
    StdoutSink sink;
    saved = write(sink) && std::fflush(stdout) == 0;
  } else {
    // A file counts as saved only when SaveReplacing reports Saved.
    saved = files::SaveReplacing(op.file, files::FileSystem::Real(), write) == files::SaveOutcome::Saved;
  }
  if (!saved) std::fprintf(stderr, "quorvel-cli: -U %s:r: cannot write %s\n", op.memory.c_str(), op.file.c_str());
  return saved;
}

// At most three fuse bytes, as the memory names cover only low, high and extended.
int FuseCount(const ProgrammingContext& ctx) { return std::min<int>(ctx.ChipInfo.FuseCount, 3); }

// What the selected part lacks for an operation; empty when it has it.
std::string MissingFor(const ProgrammingContext& ctx, const chipdb::CommandControls& controls,
                       const MemoryOperation& op) {
  using chipdb::Control;
  // The check relies on the chip's command controls. EEPROM also needs a nonzero size, a fuse
  // needs an index below FuseCount (a chip with two fuse bytes has no efuse), and calibration
  // needs a nonzero CalibMask.
  const bool write = op.op == 'w';
  bool has = true;
  if (op.memory == "flash")
    has = controls.Enabled(write ? Control::WriteFlash1 : op.op == 'v' ? Control::VerifyFlash1 : Control::ReadFlash1);
  else if (op.memory == "eeprom")
    has = ctx.ChipInfo.EepromSize > 0 && controls.Enabled(write          ? Control::WriteEEprom1
                                                          : op.op == 'v' ? Control::VerifyEEprom1
                                                                         : Control::ReadEeprom1);
  else if (FuseIndex(op.memory) >= 0)
    has = FuseIndex(op.memory) < FuseCount(ctx) && controls.Enabled(write ? Control::ProgramFuse1 : Control::FuseRead);
  else if (op.memory == "lock") has = controls.Enabled(write ? Control::LockChip1 : Control::ReadLockBtn);
  else if (op.memory == "calibration") has = ctx.ChipInfo.CalibMask != 0 && controls.Enabled(Control::UpdCalibR);
  else if (op.memory == "signature") has = controls.Enabled(Control::ReadSignature1);
  if (has) return {};
  // For example "<chip name> has no efuse to write".
  return ctx.CurrentChip->Name + " has no " + op.memory + " to " + (write ? "write" : op.op == 'v' ? "verify" : "read");
}

// The runs of the -U operations on the prepared session.
class Runner {
 public:
  // Holds references only; the context, port, line and fuse model must outlive the Runner.
  Runner(ProgrammingContext& ctx, TerminalPort& port, const Line& line, const chipdb::FuseDialogModel& fuses)
      : ctx_(ctx), port_(port), line_(line), fuses_(fuses) {}

  // Anything else is taken as calibration, relying on ParseMemoryOperation to admit only the known
  // memory names.
  int Run(const MemoryOperation& op) {
    if (op.memory == "flash" || op.memory == "eeprom") return Memory(op);
    if (FuseIndex(op.memory) >= 0 || op.memory == "lock") return ConfigurationByte(op);
    if (op.memory == "signature") return Signature(op);
    return Calibration(op);
  }

 private:
  int Memory(const MemoryOperation& op) {
    const bool eeprom = op.memory == "eeprom";
    if (op.op == 'r') {
      // The read fills the context's own buffer, which is then saved from.
      if (const Outcome o = eeprom ? ReadEeprom(ctx_) : ReadFlash(ctx_); o != Outcome::Done) return ExitForOutcome(o);
      const uint8_t* data = eeprom ? ctx_.EepromBuffer().data() : ctx_.FlashBuffer().data();
      // As avrdude: the Flash without its trailing 0xFF bytes, the whole EEPROM.
      const size_t length = eeprom ? EepromSaveLength(ctx_, true) : FlashSaveLength(ctx_, false);
      return SaveOutput(op, data, length) ? kExitDone : kExitFailed;
    }
    uint8_t* buffer = eeprom ? ctx_.EepromBuffer().data() : ctx_.FlashBuffer().data();
    int32_t length = 0;
    if (!LoadInput(ctx_, port_, op, buffer, eeprom ? kEepromBufferSize : kFlashBufferSize, length)) return kExitFailed;
    // An odd Flash length is rounded up to whole words: 1023 bytes become 1024, and the added byte
    // is 0xFF from LoadInput's fill.
    if (!eeprom && (length & 1)) ++length;  // whole words; the added byte is 0xFF
    // The limit is the chip's size, not the larger buffer: 1024 bytes of EEPROM on a 512-byte part
    // fail.
    const int32_t size = eeprom ? ctx_.ChipInfo.EepromSize : ctx_.CurrentChip->flashsize;
    if (length > size) {
      std::fprintf(stderr, "quorvel-cli: %s holds %d bytes, more than the %d bytes of %s %s\n", op.file.c_str(), length,
                   size, ctx_.CurrentChip->Name.c_str(), eeprom ? "EEPROM" : "Flash");
      return kExitFailed;
    }
    (eeprom ? ctx_.EepromDataLength : ctx_.FlashDataLength) = length;
    (eeprom ? ctx_.EepromFileName : ctx_.FlashFileName) = op.format == 'm' ? std::string() : op.file;
    // A verify writes nothing, so it runs even with -n.
    if (op.op == 'v') return ExitForOutcome(eeprom ? VerifyEeprom(ctx_) : VerifyFlash(ctx_));
    if (line_.noWrite) return Skipped(op);
    // A failed write ends with its outcome; with -V a done write ends here without verifying.
    if (const Outcome o = eeprom ? WriteEeprom(ctx_) : WriteFlash(ctx_); o != Outcome::Done || line_.noVerify)
      return ExitForOutcome(o);
    return ExitForOutcome(eeprom ? VerifyEeprom(ctx_) : VerifyFlash(ctx_));
  }

  // A fuse byte or the lock byte. A fuse write leaves the other fuse bytes
  // as the chip holds them and passes the lock-out guard of write-fuses.
  int ConfigurationByte(const MemoryOperation& op) {
    // -1 means the lock byte.
    const int fuse = FuseIndex(op.memory);
    const int count = FuseCount(ctx_);
    chipdb::FuseBytes current{};
    uint8_t lock = 0;
    // Reads all fuse bytes into `current`, or the lock byte into `lock`.
    auto read = [&]() { return fuse >= 0 ? ReadFuses(ctx_, current) : ReadLock(ctx_, lock); };
    if (op.op == 'r') {
      if (const Outcome o = read(); o != Outcome::Done) return ExitForOutcome(o);
      const uint8_t value = fuse >= 0 ? current[fuse] : lock;
      return SaveOutput(op, &value, 1) ? kExitDone : kExitFailed;
    }
    std::array<uint8_t, 16> bytes{};
    int32_t length = 0;
    if (!LoadInput(ctx_, port_, op, bytes.data(), bytes.size(), length)) return kExitFailed;
    // Only the first byte is used, so "lfuse:w:0xE2,0x11:m" writes 0xE2.
    const uint8_t wanted = bytes[0];
    // A mask of the bits that take part in the comparison after a write or in a verify.
    const uint8_t compared = fuse >= 0 ? chipdb::VerifiedFuseBits(fuses_, fuse, ctx_.ChipInfo.FuseProgMask[fuse])
                                       : chipdb::VerifiedLockBits(fuses_);
    if (op.op == 'w' && !line_.noWrite) {
      if (fuse >= 0) {
        // The fuses are read first so that a one-byte write leaves the other fuse bytes as the
        // chip holds them.
        if (const Outcome o = read(); o != Outcome::Done) return ExitForOutcome(o);
        chipdb::FuseBytes next = current;
        next[fuse] = wanted;
        const auto hazards = chipdb::LockOutHazards(fuses_, count, current, next);
        // High-voltage mode or --force-fuses turns a refusal into warnings, and the fuses are
        // written anyway.
        const bool warnOnly = ctx_.Options.highVoltage != 0 || line_.forceFuses;
        for (const chipdb::FuseHazard& h : hazards)
          std::fprintf(stderr, "%s: %s\n", warnOnly ? "Warning" : "Refused", chipdb::HazardText(h).c_str());
        if (!hazards.empty() && !warnOnly) {
          std::fprintf(stderr, "quorvel-cli: nothing was written; --force-fuses writes these fuses all the same\n");
          return kExitFailed;
        }
        ctx_.FuseWriteValues = next;
        if (const Outcome o = ProgramFuses(ctx_); o != Outcome::Done) return ExitForOutcome(o);
      } else {
        ctx_.LockWriteValue = wanted;
        if (const Outcome o = LockChip(ctx_); o != Outcome::Done) return ExitForOutcome(o);
      }
      // -V skips the read-back.
      if (line_.noVerify) return kExitDone;
    } else if (op.op == 'w') {
      return Skipped(op);
    }
    if (const Outcome o = read(); o != Outcome::Done) return ExitForOutcome(o);
    const uint8_t back = fuse >= 0 ? current[fuse] : lock;
    // Only the masked bits are compared: the chip holding 0xE2 against a wanted 0x62 with mask
    // 0x7F differs only in bit 7, so it passes.
    if (((back ^ wanted) & compared) == 0) return kExitDone;
    std::fprintf(stderr, "Error: %s verify error: the chip holds 0x%02X, %s 0x%02X\n", op.memory.c_str(), back,
                 op.op == 'w' ? "written" : "expected", wanted);
    return kExitFailed;
  }

  int Signature(const MemoryOperation& op) {
    // The signature is read only when none is held, so the read at the run's start is reused.
    if (!ctx_.LastSignature)
      if (const Outcome o = ReadSignature(ctx_); o != Outcome::Done) return ExitForOutcome(o);
    const auto& sig = *ctx_.LastSignature;
    if (op.op == 'r') return SaveOutput(op, sig.data(), sig.size()) ? kExitDone : kExitFailed;
    std::array<uint8_t, 16> bytes{};
    int32_t length = 0;
    if (!LoadInput(ctx_, port_, op, bytes.data(), bytes.size(), length)) return kExitFailed;
    // The given bytes must number at least three, and their leading bytes must equal the
    // signature.
    if (length >= 3 && std::equal(sig.begin(), sig.end(), bytes.begin())) return kExitDone;
    std::fprintf(stderr, "Error: the signature %s differs from %s\n", FormatSignature(sig).c_str(), op.file.c_str());
    return kExitFailed;
  }

  int Calibration(const MemoryOperation& op) {
    std::array<uint8_t, 4> values{};
    if (const Outcome o = ReadCalibrationValues(ctx_, values); o != Outcome::Done) return ExitForOutcome(o);
    std::vector<uint8_t> held;
    // Bits 0 to 3 of CalibMask choose which of the four values the chip holds: mask 0b0101 keeps
    // values[0] and values[2].
    for (int j = 0; j < 4; ++j)
      if (ctx_.ChipInfo.CalibMask & (1u << j)) held.push_back(values[j]);
    if (op.op == 'r') return SaveOutput(op, held.data(), held.size()) ? kExitDone : kExitFailed;
    std::array<uint8_t, 16> bytes{};
    int32_t length = 0;
    if (!LoadInput(ctx_, port_, op, bytes.data(), bytes.size(), length)) return kExitFailed;
    // Extra given bytes beyond the held ones are ignored.
    if (static_cast<size_t>(length) >= held.size() && std::equal(held.begin(), held.end(), bytes.begin()))
      return kExitDone;
    std::fprintf(stderr, "Error: the calibration bytes differ from %s\n", op.file.c_str());
    return kExitFailed;
  }

  // A write skipped by -n still counts as done, so the run goes on.
  int Skipped(const MemoryOperation& op) {
    std::fprintf(stderr, "quorvel-cli: -n: %s not written\n", op.memory.c_str());
    return kExitDone;
  }

  ProgrammingContext& ctx_;
  TerminalPort& port_;
  const Line& line_;
  const chipdb::FuseDialogModel& fuses_;
};

// A missing or malformed table prints the error and lists nothing.
void ListPartIds(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> ids;
  std::string error;
  if (!LoadPartIds(folder, ids, error)) {
    std::fprintf(stderr, "quorvel-cli: %s\n", error.c_str());
    return;
  }
  std::printf("Part ids (-p; a catalogue name works too):\n");
  for (const auto& [id, name] : ids) std::printf("  %-10s = %s\n", id.c_str(), name.c_str());
}

void ListProgrammerIds(const std::string& folder) {
  std::printf("Programmers (-c):\n");
  for (const Family& f : kFamilies) std::printf("  %-14s = %s\n", f.id, f.about);
  std::vector<station::NamedWiring> wirings;
  std::string error;
  // If the wirings cannot be loaded, only the families are listed, with no message.
  if (station::LoadWirings(folder, wirings, error)) {
    for (const station::NamedWiring& w : wirings)
      std::printf("  %-14s = %s cable: %s\n", w.name.c_str(), w.serial ? "serial" : "parallel", w.about.c_str());
  }
}

}  // namespace

// Parses the -U argument. "flash:w:main.hex:i" gives memory flash, op w, file main.hex and format
// i, while a text with no colon, such as "main.hex", is a Flash write with the default format.
// Each rule that fails sets `error` and gives nullopt.
std::optional<MemoryOperation> ParseMemoryOperation(const std::string& text, std::string& error) {
  MemoryOperation op;
  const size_t first = text.find(':');
  if (first == std::string::npos) {
    // A bare file: written to Flash, its format detected.
    if (text.empty()) {
      error = "-U needs memory:op:file[:format]";
      return std::nullopt;
    }
    op.memory = "flash";
    op.op = 'w';
    op.file = text;
    return op;
  }
  // A second colon is needed, so "flash:w" is refused.
  const size_t second = text.find(':', first + 1);
  op.memory = text.substr(0, first);
  const std::string opText =
      second == std::string::npos ? text.substr(first + 1) : text.substr(first + 1, second - first - 1);
  if (second == std::string::npos || opText.size() != 1 || !std::strchr("rwv", opText[0])) {
    error = "-U " + text + ": it takes memory:op:file[:format] with op r, w or v";
    return std::nullopt;
  }
  op.op = opText[0];
  op.file = text.substr(second + 1);
  // The format is the last field when it is one letter (a file name with a
  // colon then needs the format, as with avrdude).
  const size_t last = op.file.rfind(':');
  // Only a single character after the last colon counts as the format: in "flash:w:a:b.hex" the
  // file stays "a:b.hex", and a file literally named "x:r" needs ":a" appended.
  if (last != std::string::npos && last + 2 == op.file.size()) {
    op.format = op.file[last + 1];
    op.file.erase(last);
  }
  if (!IsMemory(op.memory)) {
    error = "-U " + text + ": memory '" + op.memory +
            "' cannot be mapped (flash, eeprom, lfuse, hfuse, efuse, fuse, lock, signature, calibration)";
    return std::nullopt;
  }
  if (!std::strchr("isreamhdob", op.format)) {
    error = "-U " + text + ": format '" + std::string(1, op.format) +
            "' cannot be mapped (i, s, r, e, a, m; h, d, o, b for reads)";
    return std::nullopt;
  }
  if (op.file.empty()) {
    error = "-U " + text + ": no file";
    return std::nullopt;
  }
  // The signature and calibration bytes are only read or verified.
  if (op.op == 'w' && (op.memory == "signature" || op.memory == "calibration")) {
    error = "-U " + text + ": the " + op.memory + " cannot be written";
    return std::nullopt;
  }
  if (op.op == 'r' && (op.format == 'm' || op.format == 'e')) {
    error = "-U " + text + ": format " + std::string(1, op.format) + " is for input only";
    return std::nullopt;
  }
  if (op.op != 'r' && std::strchr("hdob", op.format)) {
    error = "-U " + text + ": format " + std::string(1, op.format) + " is for output only";
    return std::nullopt;
  }
  // Writes and verifies need a real file; with m the field holds the bytes themselves.
  if (op.op != 'r' && op.format != 'm' && op.file == "-") {
    error = "-U " + text + ": reading standard input cannot be mapped; name a file";
    return std::nullopt;
  }
  return op;
}

// Gives the speed step from 1 to 5 for a bit clock period in microseconds, or a frequency with Hz,
// kHz or MHz. "10" and "100kHz" both give a period of 10 µs, and 15 is the first period not below
// it, so step 3. "1MHz" gives step 1, and any period above 189 µs gives step 5.
std::optional<int> SpeedStepForBitClock(const std::string& text) {
  // The cables wait 0, 1, 5, 20 or 63 µs in each third of a clock period.
  static constexpr double kPeriods[] = {1.0, 3.0, 15.0, 60.0, 189.0};  // step 1: as fast as the host goes
  const char* begin = text.c_str();
  char* end = nullptr;
  const double number = std::strtod(begin, &end);
  // Refuses text with no number, zero, negatives, NaN and infinity; the `!(number > 0)` form also
  // catches NaN.
  if (end == begin || !(number > 0) || !std::isfinite(number)) return std::nullopt;
  // The unit is whatever follows the number, so "10 us" with a space fails.
  const std::string unit = Lower(end);
  double period = 0;
  if (unit.empty() || unit == "us") period = number;
  else if (unit == "hz") period = 1e6 / number;
  else if (unit == "khz") period = 1e3 / number;
  else if (unit == "mhz") period = 1.0 / number;
  else return std::nullopt;
  // The fastest step whose clock is not faster than asked.
  for (int step = 1; step <= 5; ++step)
    if (kPeriods[step - 1] >= period) return step;
  return 5;
}

// Reads avrdude-parts.txt in the data folder: "#" starts a comment, blank lines are skipped, and
// each other line must be exactly "ID CATALOGUE-NAME". Pairs are appended to `ids`, and the first
// bad line stops the read with its line number.
bool LoadPartIds(const std::string& dataFolder, std::vector<std::pair<std::string, std::string>>& ids,
                 std::string& error) {
  const std::string path = dataFolder + "/avrdude-parts.txt";
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the part ids: " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  // Lines are counted from 1 for the error message.
  for (int number = 1; std::getline(in, text); ++number) {
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::string id, name, extra;
    if (!(words >> id)) continue;
    if (!(words >> name) || (words >> extra)) {
      error = path + " line " + std::to_string(number) + ": not 'ID CATALOGUE-NAME'";
      return false;
    }
    ids.emplace_back(id, name);
  }
  return true;
}

// True when any word before "--" is a single-dash word whose first letter avrdude knows: "-pm328p"
// is avrdude style, while "--db" or "-z" alone is not.
bool IsAvrdudeStyle(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--") return false;
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && std::strchr(kAvrdudeLetters, w[1])) return true;
  }
  return false;
}

// Translates the avrdude-style words into quorvel-cli options and runs them. The steps are: parse,
// list ids for "?", resolve the part and programmer, re-parse, select the chip, check each -U
// against the chip, prepare the device, then read the signature, erase and run the -U operations.
int RunAvrdudeStyle(const std::vector<std::string>& words, std::atomic<Session*>& running) {
  Line line;
  std::string error;
  if (!ReadLine(words, line, error)) return Usage(error);

  // quorvel-cli's own options first: the data folder holds the tables.
  ParsedCommandLine parsed;
  // This first parse only serves --help and the data folder; the options are parsed again once the
  // translated ones are added.
  if (!ParseCommandLine(line.own, parsed, error)) return Usage(error);
  if (parsed.help) {
    PrintHelp(stdout);
    return kExitDone;
  }
  const std::string folder = chipdb::FindDataFolder(parsed.options.dataDir);
  // "?" for either -p or -c lists and exits without touching any hardware.
  if (line.part == "?" || line.programmer == "?") {
    if (line.part == "?") ListPartIds(folder);
    if (line.programmer == "?") ListProgrammerIds(folder);
    std::fflush(stdout);
    return kExitDone;
  }
  if (line.part.empty()) return Usage("no part given: -p PART (quorvel-cli -p ? lists the part ids)");

  // -p: an id of the table, else a catalogue name.
  std::string chip = line.part;
  std::vector<std::pair<std::string, std::string>> ids;
  if (!LoadPartIds(folder, ids, error)) return Usage(error);
  // Ids compare case-insensitively and the last match wins; with no match the -p text itself is
  // used as a catalogue name.
  for (const auto& [id, name] : ids)
    if (Lower(id) == Lower(line.part)) chip = name;

  // -c: a programmer family, or a cable by its named wiring.
  std::vector<std::string> extra;
  std::optional<station::ProgrammerFamily> family;
  // A built-in family is tried first, then a named cable wiring from the data folder.
  const Family* named = line.programmer.empty() ? nullptr : FindFamily(line.programmer);
  if (named) {
    family = named->family;
    if (named->hv) extra.push_back("--hv");
  } else if (!line.programmer.empty()) {
    std::vector<station::NamedWiring> wirings;
    if (!station::LoadWirings(folder, wirings, error)) return Usage(error);
    const station::NamedWiring* wiring = station::FindWiring(wirings, line.programmer);
    if (!wiring)
      return Usage("-c " + line.programmer + " cannot be mapped: quorvel-cli -c ? lists the programmers it takes");
    family = wiring->serial ? station::ProgrammerFamily::SerialCable : station::ProgrammerFamily::ParallelCable;
    extra.push_back("--cable-wiring=" + wiring->name);
  }
  // A simulated programmer must be of the family asked for.
  if (family && parsed.options.simulate) {
    const std::string& kind = *parsed.options.simulate;
    const bool fits = (*family == station::ProgrammerFamily::Usbasp && kind == "usbasp") ||
                      (*family == station::ProgrammerFamily::HidProgrammer && (kind == "hid" || kind == "hv")) ||
                      (*family == station::ProgrammerFamily::ParallelCable && kind == "lpt") ||
                      (*family == station::ProgrammerFamily::SerialCable && kind == "serial");
    if (!fits) return Usage("-c " + line.programmer + " does not go with --simulate=" + kind);
  }

  // -P: the programmer id, which must belong to the family -c names.
  std::string id;
  if (!PortToProgrammerId(line.port, id, error)) return Usage(error);
  if (!id.empty()) {
    const auto ofId = FamilyOfId(id);
    // Refused only when both the -c family and the port's family are known and differ.
    if (family && ofId && *ofId != *family)
      return Usage("-P " + line.port + " is no port of the " + FamilyWord(*family) + " -c " + line.programmer +
                   " names");
    extra.push_back("--programmer=" + id);
  }
  if (!line.bitClock.empty()) {
    const auto step = SpeedStepForBitClock(line.bitClock);
    if (!step) return Usage("-B " + line.bitClock + " is no bit clock period (µs) or frequency (Hz, kHz, MHz)");
    extra.push_back("--speed=" + std::to_string(*step));
  }
  std::vector<std::string> all = line.own;
  all.insert(all.end(), extra.begin(), extra.end());
  // Parsed again from scratch with the translated options, and the chip is set afterwards, so -p
  // wins over any --chip.
  parsed = ParsedCommandLine();
  if (!ParseCommandLine(all, parsed, error)) return Usage(error);
  parsed.options.chip = chip;
  if (line.verbose > 0) {
    std::string plan = "quorvel-cli: " + chip + " (-p " + line.part + ")";
    if (family) plan += std::string(", ") + FamilyWord(*family);
    if (!id.empty()) plan += " " + id;
    std::fprintf(stderr, "%s\n", plan.c_str());
  }

  Session session(parsed.options);
  // `running` points at the session until finish clears it; every return from here on goes through
  // finish.
  running = &session;
  auto finish = [&](int status) {
    const int result = session.Finish(status);
    running = nullptr;
    return result;
  };
  // The part and what it offers, before any hardware is touched.
  {
    // The chip and each -U are checked before any hardware is touched; the database is only needed
    // within this block.
    chipdb::ChipDatabase db;
    int status = kExitUsage;
    if (!SelectChipFromOptions(session, db, &status)) return finish(status);
    for (const MemoryOperation& op : line.operations) {
      const std::string missing = MissingFor(session.Context(), db.commands, op);
      if (!missing.empty()) return finish(Usage("-U " + op.memory + ":" + op.op + ": " + missing));
    }
  }
  chipdb::CommandControls controls;
  chipdb::FuseDialogModel fuses;
  // Returns early when preparation gives an exit status.
  if (const int status = PrepareDeviceCommand(session, kFront, &controls, &fuses); status >= 0) return finish(status);

  // -c without -P: a programmer of that family, not the first one found.
  if (family && id.empty()) {
    station::Station& station = session.Station();
    const auto inUse = station.InUse();
    if (!inUse || inUse->family != *family) {
      std::string found;
      for (const station::ProgrammerEntry& entry : station.ListProgrammers())
        if (entry.family == *family && found.empty()) found = entry.id;
      if (found.empty()) {
        std::fprintf(stderr, "quorvel-cli: no %s found (-c %s); 'quorvel-cli doctor' says what stands in the way\n",
                     FamilyWord(*family), line.programmer.c_str());
        return finish(kExitFailed);
      }
      session.Options().programmer = found;
      if (const int status = PrepareDeviceCommand(session, kFront, &controls, &fuses); status >= 0)
        return finish(status);
    }
  }

  ProgrammingContext& ctx = session.Context();
  if (line.verbose > 0) {
    for (const MemoryOperation& op : line.operations)
      std::fprintf(stderr, "quorvel-cli: -U %s %s %s (%s)\n", op.memory.c_str(),
                   op.op == 'r'   ? "read to"
                   : op.op == 'w' ? "write from"
                                  : "verify against",
                   op.file.c_str(), FormatName(op.format));
  }

  // avrdude's order: the signature, the chip erase (-e, or before a Flash
  // write unless -D), then each -U as given.
  if (const Outcome o = ReadSignature(ctx); o != Outcome::Done) return finish(ExitForOutcome(o));
  // Any Flash write triggers the automatic erase unless -D is given.
  const bool flashWrite = std::any_of(line.operations.begin(), line.operations.end(),
                                      [](const MemoryOperation& op) { return op.memory == "flash" && op.op == 'w'; });
  if (line.erase || (flashWrite && !line.noAutoErase)) {
    // Under -n the erase is only announced, and the run goes on.
    if (line.noWrite) {
      std::fprintf(stderr, "quorvel-cli: -n: the chip is not erased\n");
    } else if (const Outcome o = EraseChip(ctx); o != Outcome::Done) {
      return finish(ExitForOutcome(o));
    }
  }
  Runner runner(ctx, session.Port(), line, fuses);
  // The first operation that does not end done stops the run with its status.
  for (const MemoryOperation& op : line.operations)
    if (const int status = runner.Run(op); status != kExitDone) return finish(status);
  return finish(kExitDone);
}

void PrintAvrdudeHelp(std::FILE* out) {
  std::fputs(
      "\n"
      "avrdude-style options:\n"
      "  -p PART               the part: an avrdude part id (m328p, t85, s52; -p ?\n"
      "                        lists them) or a catalogue name\n"
      "  -c PROGRAMMER         usbasp, quorvel-hid, quorvel-hv or a cable by its\n"
      "                        wiring (stk200, dapa, ponyser, ...; -c ? lists them)\n"
      "  -P PORT               usb, usb:BBB:DDD, /dev/hidrawN, /dev/parportN or a\n"
      "                        serial port such as /dev/ttyUSB0 (as --programmer)\n"
      "  -U MEMORY:OP:FILE[:FORMAT]\n"
      "                        MEMORY flash, eeprom, lfuse, hfuse, efuse, fuse, lock,\n"
      "                        signature, calibration; OP r (read), w (write, then\n"
      "                        verify), v (verify); FORMAT i Intel HEX, s S-records,\n"
      "                        r raw, e ELF, a detect (default; raw for reads),\n"
      "                        m immediate (FILE holds the bytes: 0xE2); reads also\n"
      "                        h, d, o, b text; FILE - reads to standard output.\n"
      "                        Repeated -U run in the order given.\n"
      "  -e                    erase the chip before the -U operations\n"
      "  -D                    no chip erase before a Flash write\n"
      "  -V                    no verify after a write\n"
      "  -n                    write nothing to the chip (reads and verifies run)\n"
      "  -B BITCLOCK           bit clock period in microseconds (or a frequency with\n"
      "                        Hz, kHz, MHz): the fastest --speed step whose\n"
      "                        clock is not faster\n"
      "  -v                    say what the options were translated to\n"
      "  -q                    accepted; the output stays as it is\n"
      "  --force-fuses         write fuses that lock out serial programming\n"
      "They stand instead of a command, with any of quorvel-cli's own options.\n"
      "The signature is read first, then the chip is erased (-e, or before a\n"
      "Flash write unless -D), then each -U runs; the first that fails ends the\n"
      "run with status 1. An option that cannot be mapped exits 2.\n",
      out);
}

}  // namespace quorvel::cli
