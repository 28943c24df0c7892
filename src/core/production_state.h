// The production state of the context: the Auto panel's check boxes and the
// serial-number and calibration marks of the hex editor's context menu. The
// window and the command line set them; the Auto sequence reads them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvel {

// The Auto panel's check boxes, in the order the chain uses them. A step runs
// only when its box is checked and enabled (the part description disables
// the boxes of operations the part lacks).
struct AutoBoxes {
  bool Reload = false;
  bool SignatBox = false;
  bool EraseBox = false;
  bool PreProgramFuseBox = false;
  bool BlankBox = false;
  bool ProgFlBox = false;
  bool VerifyFlBox = false;
  bool ProgEEBox = false;
  bool VerifyEEBox = false;
  bool ProgramFuseBox = false;
  bool LockBox = false;
  bool ImageBox = false;  // "Image Data": Auto and Erase work on the offline image
};

inline AutoBoxes AllBoxes() {
  return AutoBoxes{true, true, true, true, true, true, true, true, true, true, true, true};
}

// How a serial number is laid into memory: binary (in the byte order of
// LittleEndian1 / BigEndian1), ASCII decimal or hexadecimal digits, or packed
// BCD (two digits a byte, the most significant first).
enum class SerialCoding : uint8_t { Binary, Decimal, Hex, Bcd };

// The serial-number and calibration marks of the hex editor's context menu.
// The addresses, the number and the calibration settings themselves are the
// context's SerialAddress, SerialNumber, CalibAddress and CalibSetting.
struct SerialMarks {
  bool LittleEndian1 = false;
  bool BigEndian1 = false;
  bool NoSerial1 = true;
  bool FlashRom1 = false;  // the serial goes into the Flash buffer
  bool EEPROM1 = false;    // ... into the EEPROM buffer
  // The number's form and its size in bytes (binary and BCD: 1 to 8 bytes;
  // ASCII: 1 to 20 digits). The hex editor's menu sets 4-byte binary.
  SerialCoding Coding = SerialCoding::Binary;
  int Width = 4;
  // Caption of NoSerial1; empty: "No Serial" in the interface language.
  std::string NoSerialCaption;

  // Calibration slots 1..4 at index 0..3.
  std::array<bool, 4> NoCalibration{true, true, true, true};
  std::array<bool, 4> CalibFlash{};   // FlashRom2..FlashRom5
  std::array<bool, 4> CalibEeprom{};  // EEPROM2..EEPROM5
  // Captions of NoCalibration0..3; empty: "No Calibration" in the interface language.
  std::array<std::string, 4> NoCalibrationCaption{};
  // The values the last ApplyCalibration wrote (calibration byte + offset).
  std::array<uint8_t, 4> CalibValues{};

  bool SerialOn() const { return LittleEndian1 || BigEndian1; }
  bool AnyCalibrationTarget() const {
    for (int i = 0; i < 4; ++i)
      if (CalibFlash[i] || CalibEeprom[i]) return true;
    return false;
  }
};

}  // namespace quorvel
