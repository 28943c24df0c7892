// A part as the catalogue lists it and as its description file describes it:
// the memories, page sizes, timings, signature and the serial-programming
// instructions of its configuration bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvel {

// One catalogue entry.
struct TChipInfoHead {
  std::string Name;
  int32_t prgClass = 0;   // selector icon is prgClass + 22; 2 = high-voltage only
  int32_t ChipClass = 0;  // 0 AVR, 1 8051 family, 8 serial Flash; 2, 4, 7, 10 own paths
  int32_t SubClass = 0;
  int32_t ZIFNO = 0;
  int32_t flashsize = 0;
  uint16_t pagesize = 0;
  std::string XmlName;
};

// The description of the selected part.
struct TChipInfo {
  uint16_t EepromSize = 0;
  uint16_t EepromPageSize = 0;
  uint16_t WD_Flash = 0;
  uint16_t WD_EEPROM = 0;
  uint16_t WD_ERASE = 0;
  uint16_t WD_FUSE = 0;
  uint16_t WD_LOCK = 0;
  uint16_t WD_RESET = 0;
  std::array<uint8_t, 3> Signature{};
  uint8_t CalibMask = 0;
  std::array<std::string, 4> OCEntry{};
  uint8_t FuseCount = 0;
  std::array<std::array<uint8_t, 4>, 3> FuseRCMD{};
  uint8_t FuseRPos = 0;
  std::array<std::array<uint8_t, 4>, 3> FuseWCMD{};
  uint8_t FuseWPos = 0;
  uint8_t LockRPos = 0;
  std::array<uint8_t, 4> LockRCMD{};
  uint8_t LockWPos = 0;
  std::array<uint8_t, 4> LockWCMD{};
  std::array<uint8_t, 3> FuseProgMask{};
  std::array<uint8_t, 3> FuseDefault{};
};

// The names the library's interface uses for them.
using PartEntry = TChipInfoHead;
using PartDescription = TChipInfo;

}  // namespace quorvel
