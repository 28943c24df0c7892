#include "sim/state_file.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "sim/chip_factory.h"
#include "sim/chip_memory.h"
#include "sim/options.h"
#include "sim/state_io.h"

namespace quorvel::sim {

namespace {

constexpr const char* kMagic = "quorvel-sim-state 1";

constexpr size_t kMaxLine = 4096;

// Stored length: up to the last cell that is not 0xFF.
size_t StoredLength(std::span<const uint8_t> cells) {
  size_t n = cells.size();
  while (n > 0 && cells[n - 1] == 0xFF) --n;
  return n;
}

bool WriteMemory(std::FILE* f, const char* name, std::span<const uint8_t> cells) {
  const size_t stored = StoredLength(cells);
  if (std::fprintf(f, "%s %zu %zu\n", name, cells.size(), stored) < 0) return false;
  if (stored && std::fwrite(cells.data(), 1, stored, f) != stored) return false;
  return std::fputc('\n', f) != EOF;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t space = line.find(' ', start);
    const size_t end = space == std::string::npos ? line.size() : space;
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool Decimal(const std::string& word, uint64_t& value) {
  if (word.empty() || word.size() > 12) return false;
  value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool HexByte(const std::string& word, uint8_t& value) {
  if (word.empty() || word.size() > 2) return false;
  unsigned v = 0;
  for (char c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 +
        static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  value = static_cast<uint8_t>(v);
  return true;
}

// A line as the message shows it: printable characters only, and not too many.
std::string Shown(const std::string& line) {
  std::string shown;
  for (char c : line.substr(0, 40)) shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return "'" + shown + (line.size() > 40 ? "...'" : "'");
}

// "<key> v1 v2 ..." with exactly `values.size()` hexadecimal bytes.
bool ReadHexLine(std::FILE* f, const char* key, std::span<uint8_t> values, std::string& why) {
  std::string line;
  if (!ReadLine(f, line, kMaxLine)) {
    why = std::string("no ") + key + " line";
    return false;
  }
  const std::vector<std::string> words = Words(line);
  bool ok = words.size() == values.size() + 1 && words[0] == key;
  for (size_t i = 0; ok && i < values.size(); ++i) ok = HexByte(words[i + 1], values[i]);
  if (!ok) why = std::string("bad ") + key + " line " + Shown(line);
  return ok;
}

bool ReadMemory(std::FILE* f, const char* name, const std::string& chip, std::span<uint8_t> cells, std::string& why) {
  std::string line;
  if (!ReadLine(f, line, kMaxLine)) {
    why = std::string("no ") + name + " line";
    return false;
  }
  const std::vector<std::string> words = Words(line);
  uint64_t size = 0, stored = 0;
  if (words.size() != 3 || words[0] != name || !Decimal(words[1], size) || !Decimal(words[2], stored) ||
      stored > size) {
    why = std::string("bad ") + name + " line " + Shown(line);
    return false;
  }
  if (size != cells.size()) {
    why = std::string(name) + " size " + std::to_string(size) + ", but the " + chip + " has " +
          std::to_string(cells.size());
    return false;
  }
  if (stored && std::fread(cells.data(), 1, stored, f) != stored) {
    why = std::string(name) + " bytes cut short";
    return false;
  }
  if (std::fgetc(f) != '\n') {
    why = std::string("no line end after the ") + name + " bytes";
    return false;
  }
  return true;
}

}  // namespace

StateLoad LoadChipState(const std::string& path, ChipMemory& memory, std::string* error) {
  std::string why;
  auto refuse = [&](StateLoad result) {
    if (error) *error = "state file " + path + ": " + why + " (refused, left as it is)";
    return result;
  };
  bool missing = false;
  File f = OpenRegularFile(path, &missing, &why);
  if (!f) return missing ? StateLoad::kNoFile : refuse(StateLoad::kBad);
  std::string line;
  if (!ReadLine(f.get(), line, kMaxLine) || line != kMagic) {
    why = "not a simulated-chip state file";
    return refuse(StateLoad::kBad);
  }
  if (!ReadLine(f.get(), line, kMaxLine) || line.rfind("chip ", 0) != 0) {
    why = "no chip line";
    return refuse(StateLoad::kBad);
  }
  const std::string& name = memory.Head().Name;
  if (line.substr(5) != name) {
    why = "written for " + Shown(line.substr(5)) + ", not for " + name;
    return refuse(StateLoad::kOtherChip);
  }
  // Read into copies first: a file that breaks off half-way changes nothing.
  std::vector<uint8_t> flash(memory.FlashSize(), 0xFF), eeprom(memory.EepromSize(), 0xFF);
  uint8_t fuses[3], lock[1], calibration[4];
  if (!ReadMemory(f.get(), "flash", name, flash, why) || !ReadMemory(f.get(), "eeprom", name, eeprom, why) ||
      !ReadHexLine(f.get(), "fuses", fuses, why) || !ReadHexLine(f.get(), "lock", lock, why) ||
      !ReadHexLine(f.get(), "calibration", calibration, why)) {
    return refuse(StateLoad::kBad);
  }
  if (!ReadLine(f.get(), line, kMaxLine) || line != "end") {
    why = "no end line";
    return refuse(StateLoad::kBad);
  }
  if (std::fgetc(f.get()) != EOF || std::ferror(f.get())) {
    why = std::ferror(f.get()) ? "read error" : "data after the end line";
    return refuse(StateLoad::kBad);
  }
  std::copy(flash.begin(), flash.end(), memory.FlashCells().begin());
  std::copy(eeprom.begin(), eeprom.end(), memory.EepromCells().begin());
  std::copy(std::begin(fuses), std::end(fuses), memory.FuseCells().begin());
  memory.LockCell() = lock[0];
  std::copy(std::begin(calibration), std::end(calibration), memory.CalibrationCells().begin());
  return StateLoad::kLoaded;
}

bool SaveChipState(const std::string& path, const ChipMemory& memory, std::string* error) {
  auto& m = const_cast<ChipMemory&>(memory);
  std::string why;
  const bool saved = WriteFileAtomically(
      path,
      [&](std::FILE* f) {
        const auto& fuses = m.FuseCells();
        const auto& calib = m.CalibrationCells();
        return std::fprintf(f, "%s\nchip %s\n", kMagic, memory.Head().Name.c_str()) >= 0 &&
               WriteMemory(f, "flash", memory.FlashCells()) && WriteMemory(f, "eeprom", memory.EepromCells()) &&
               std::fprintf(f, "fuses %02X %02X %02X\nlock %02X\ncalibration %02X %02X %02X %02X\nend\n", fuses[0],
                            fuses[1], fuses[2], m.LockCell(), calib[0], calib[1], calib[2], calib[3]) >= 0;
      },
      &why);
  if (!saved && error) *error = "state file " + path + " cannot be written: " + why;
  return saved;
}

bool CheckStateFile(const SimOptions& options, std::string* error) {
  if (options.stateFile.empty() || options.chip.empty() || strcasecmp(options.chip.c_str(), "none") == 0) return true;
  TChipInfoHead head;
  TChipInfo info;
  if (!LookUpPart(options.chip, options.dataDir, head, info)) return true;
  // Another process using it refuses it as well.
  if (!LockStateFile(options.stateFile, error)) return false;
  UnlockStateFile(options.stateFile);
  VirtualClock clock;
  ChipMemory memory(head, info, clock);
  const StateLoad result = LoadChipState(options.stateFile, memory, error);
  return result == StateLoad::kLoaded || result == StateLoad::kNoFile;
}

}  // namespace quorvel::sim
