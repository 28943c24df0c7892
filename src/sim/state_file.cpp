#include "sim/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/chip_memory.h"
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

bool ReadMemory(std::FILE* f, const char* name, std::span<uint8_t> cells, bool& sameSize, std::string& why) {
  std::string line;
  if (!ReadLine(f, line, kMaxLine)) {
    why = std::string("missing ") + name + " line";
    return false;
  }
  char word[16] = {};
  unsigned long long size = 0, stored = 0;
  if (std::sscanf(line.c_str(), "%15s %llu %llu", word, &size, &stored) != 3 || std::strcmp(word, name) != 0 ||
      stored > size) {
    why = "bad line '" + line + "'";
    return false;
  }
  sameSize = size == cells.size();
  if (!sameSize) return true;
  std::fill(cells.begin(), cells.end(), 0xFF);
  if (stored && std::fread(cells.data(), 1, stored, f) != stored) {
    why = std::string("truncated ") + name;
    return false;
  }
  if (std::fgetc(f) != '\n') {
    why = std::string("bad end of ") + name;
    return false;
  }
  return true;
}

}  // namespace

StateLoad LoadChipState(const std::string& path, ChipMemory& memory, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    if (errno == ENOENT) return StateLoad::kNoFile;
    if (error) *error = "cannot read state file " + path + ": " + std::strerror(errno);
    return StateLoad::kBad;
  }
  std::string why;
  auto bad = [&]() {
    if (error) *error = "state file " + path + ": " + why;
    return StateLoad::kBad;
  };
  std::string line;
  if (!ReadLine(f.get(), line, kMaxLine) || line != kMagic) {
    why = "not a simulated-chip state file";
    return bad();
  }
  if (!ReadLine(f.get(), line, kMaxLine) || line.rfind("chip ", 0) != 0) {
    why = "missing chip line";
    return bad();
  }
  if (line.substr(5) != memory.Head().Name) return StateLoad::kOtherChip;
  // Read into copies first: a file that breaks off half-way changes nothing.
  std::vector<uint8_t> flash(memory.FlashSize()), eeprom(memory.EepromSize());
  bool same = true;
  if (!ReadMemory(f.get(), "flash", flash, same, why)) return bad();
  if (!same) return StateLoad::kOtherChip;
  if (!ReadMemory(f.get(), "eeprom", eeprom, same, why)) return bad();
  if (!same) return StateLoad::kOtherChip;
  unsigned fuses[3], lock, calib[4];
  if (!ReadLine(f.get(), line, kMaxLine) || std::sscanf(line.c_str(), "fuses %x %x %x", &fuses[0], &fuses[1], &fuses[2]) != 3) {
    why = "bad fuses line";
    return bad();
  }
  if (!ReadLine(f.get(), line, kMaxLine) || std::sscanf(line.c_str(), "lock %x", &lock) != 1) {
    why = "bad lock line";
    return bad();
  }
  if (!ReadLine(f.get(), line, kMaxLine) ||
      std::sscanf(line.c_str(), "calibration %x %x %x %x", &calib[0], &calib[1], &calib[2], &calib[3]) != 4) {
    why = "bad calibration line";
    return bad();
  }
  if (!ReadLine(f.get(), line, kMaxLine) || line != "end") {
    why = "missing end line";
    return bad();
  }
  std::copy(flash.begin(), flash.end(), memory.FlashCells().begin());
  std::copy(eeprom.begin(), eeprom.end(), memory.EepromCells().begin());
  for (int i = 0; i < 3; ++i) memory.FuseCells()[i] = static_cast<uint8_t>(fuses[i]);
  memory.LockCell() = static_cast<uint8_t>(lock);
  for (int i = 0; i < 4; ++i) memory.CalibrationCells()[i] = static_cast<uint8_t>(calib[i]);
  return StateLoad::kLoaded;
}

bool SaveChipState(const std::string& path, const ChipMemory& memory, std::string* error) {
  auto& m = const_cast<ChipMemory&>(memory);
  return WriteFileAtomically(
      path,
      [&](std::FILE* f) {
        const auto& fuses = m.FuseCells();
        const auto& calib = m.CalibrationCells();
        return std::fprintf(f, "%s\nchip %s\n", kMagic, memory.Head().Name.c_str()) >= 0 &&
               WriteMemory(f, "flash", memory.FlashCells()) && WriteMemory(f, "eeprom", memory.EepromCells()) &&
               std::fprintf(f, "fuses %02X %02X %02X\nlock %02X\ncalibration %02X %02X %02X %02X\nend\n", fuses[0],
                            fuses[1], fuses[2], m.LockCell(), calib[0], calib[1], calib[2], calib[3]) >= 0;
      },
      error);
}

}  // namespace quorvel::sim
