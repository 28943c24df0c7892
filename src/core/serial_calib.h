// Serial number and calibration insertion: the effects of the hex editor's
// context-menu commands (the window asks for the answer and shows the
// result), and the three steps the Auto sequence runs around a device.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

namespace quorvel {

enum class BufferTab { Flash, Eeprom };

// What a menu command did. `message` is set when it was refused with a box
// (a number that is not one, an address outside the buffer); the window shows
// it with ShowError. Nothing changed unless `changed`.
struct MenuEffect {
  bool changed = false;
  std::string message;
};

// The input boxes' prompts for a cursor position.
std::string SerialPrompt(const ProgrammingContext& ctx, int32_t pos);
std::string CalibPrompt(const ProgrammingContext& ctx, int32_t pos);

// The little-endian and big-endian serial items with the operator's answer: stores the
// number at `pos` of the buffer shown and turns the serial on. An empty answer
// changes nothing; a non-number shows the conversion error (little-endian) or
// is ignored silently (big-endian).
MenuEffect SetSerial(ProgrammingContext& ctx, int32_t pos, BufferTab tab, const std::string& answer, bool bigEndian);
// The "no serial" item.
void NoSerial(ProgrammingContext& ctx);
// The calibration offset items for slot 1..4.
MenuEffect SetCalibration(ProgrammingContext& ctx, int slot, int32_t pos, BufferTab tab, const std::string& answer);
// The "no calibration" items for slot 1..4.
void NoCalibration(ProgrammingContext& ctx, int slot);

// The menu's captions in the interface language.
std::string NoSerialCaption(const ProgrammingContext& ctx);
std::string NoCalibrationCaption(const ProgrammingContext& ctx, int slot);

// The serial number `value` as the marks lay it into memory (Width bytes);
// false when it does not fit in that many digits or bytes.
bool EncodeSerial(const SerialMarks& marks, uint64_t value, std::vector<uint8_t>& out);
// "the serial number 1000 does not fit in 3 decimal digits"
std::string SerialTooWideMessage(const SerialMarks& marks, uint64_t value);

// An empty text when `address` can hold `bytes` bytes of the buffer; else the
// refusal (also used when a project is opened).
std::string CheckBufferAddress(const ProgrammingContext& ctx, bool eeprom, int64_t address, int bytes);

// An empty text when what a production run writes fits the chip selected;
// else the refusal, naming the sizes and addresses: the serial number's and
// the calibration values' places always, the Flash and EEPROM data when
// `flashData` / `eepromData` (the run writes them).
std::string CheckProductionFits(const ProgrammingContext& ctx, bool flashData, bool eepromData);

// The Auto sequence's steps. ApplyCalibration connects, reads the calibration
// bytes and releases the target; false when the programmer could not be
// reached (after its error box).
void ApplySerialNumber(ProgrammingContext& ctx);
bool ApplyCalibration(ProgrammingContext& ctx);
// After a fully successful run: appends "Write SN:..." and "Calibration..."
// and advances the serial number.
void RecordSerialAndCalibration(ProgrammingContext& ctx, std::string& text);

}  // namespace quorvel
