// ELF executables as the AVR toolchain links them: the program sections go to
// Flash at their load addresses, and the toolchain's memory regions carry the
// rest: EEPROM at 0x810000, the fuse bytes at 0x820000, the lock byte at
// 0x830000 (signature and user-signature regions are not loaded). Read with
// elfutils' libelf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

constexpr uint32_t kElfEepromBase = 0x810000;
constexpr uint32_t kElfFuseBase = 0x820000;
constexpr uint32_t kElfLockBase = 0x830000;

struct ElfImage {
  // Flash bytes from address 0; bytes no section covers are 0xFF.
  std::vector<uint8_t> flash;
  std::vector<uint8_t> eeprom;
  // The .fuse bytes (low, high, extended, as many as the section holds) and
  // the .lock byte, when the program sets them.
  std::vector<uint8_t> fuses;
  std::optional<uint8_t> lock;
};

// True when the file starts with the ELF magic (whatever its name).
bool IsElfFile(const std::string& path);

// Parses an ELF executable held in memory. Flash data beyond `flashLimit`
// bytes and EEPROM data beyond `eepromLimit` are refused. False with one
// sentence in `error` for anything that is not such an executable.
bool ParseElfImage(const uint8_t* data, size_t size, ElfImage& image, std::string& error, size_t flashLimit = 0x1000000,
                   size_t eepromLimit = 0x10000);
// The same for a file.
bool ReadElfFile(const std::string& path, ElfImage& image, std::string& error, size_t flashLimit = 0x1000000,
                 size_t eepromLimit = 0x10000);

}  // namespace quorvel
