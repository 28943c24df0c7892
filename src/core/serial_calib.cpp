/*
 * Places serial numbers and calibration offsets into the Flash and EEPROM buffers. The menu
 * commands validate the operator's answer and address, write the bytes at once, and record the
 * placement in ctx.Serial and the context's addresses. The Auto sequence then works from those
 * marks. ApplySerialNumber re-encodes the current number, ApplyCalibration adds the stored offsets
 * to bytes read from the device, and RecordSerialAndCalibration logs the run and advances the
 * number. Each write raises the buffer's data length to cover it.
 */
#include "core/serial_calib.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/engine.h"
#include "core/fuse_ops.h"
#include "core/numbers.h"
#include "core/production_texts.h"

namespace quorvel {
namespace {

std::string Hex(const char* format, int64_t value) {
  char out[64];
  std::snprintf(out, sizeof out, format, static_cast<unsigned>(value));
  return out;
}

// Only grows the length, never shrinks it. With `even` it rounds an odd length up, so end 5
// becomes 6; the menu commands pass true for Flash, while the Auto steps never do.
void RaiseLength(int32_t& length, int64_t end, bool even) {
  if (length < end) length = static_cast<int32_t>(end);
  if (even && (length & 1)) ++length;
}

}  // namespace

bool EncodeSerial(const SerialMarks& marks, uint64_t value, std::vector<uint8_t>& out) {
  const int width = marks.Width;
  // `out` is zero-filled to the width before the width check, so a refused width still leaves a
  // vector of that size, or an empty one.
  out.assign(static_cast<size_t>(width > 0 ? width : 0), 0);
  // Binary and BCD allow 1 to 8 bytes; decimal and hex allow 1 to 20 characters.
  if (width < 1 || width > (marks.Coding == SerialCoding::Binary || marks.Coding == SerialCoding::Bcd ? 8 : 20))
    return false;
  uint64_t rest = value;
  // Digits are taken least significant first. Text codings and big-endian binary fill from the
  // last index, so decimal 42 at width 3 gives "042". Little-endian binary fills from index 0, so
  // 0x1234 at width 2 gives {0x34, 0x12}.
  for (int i = width - 1; i >= 0; --i) {
    const bool lowFirst = marks.Coding == SerialCoding::Binary && !marks.BigEndian1;
    uint8_t& at = out[static_cast<size_t>(lowFirst ? width - 1 - i : i)];
    switch (marks.Coding) {
      case SerialCoding::Binary: at = static_cast<uint8_t>(rest); rest >>= 8; break;
      case SerialCoding::Decimal: at = static_cast<uint8_t>('0' + rest % 10); rest /= 10; break;
      case SerialCoding::Hex: at = static_cast<uint8_t>("0123456789ABCDEF"[rest % 16]); rest /= 16; break;
      case SerialCoding::Bcd:
        // Two decimal digits go in each byte, the lower digit in the low nibble, so 1234 at width
        // 2 gives {0x12, 0x34}.
        at = static_cast<uint8_t>(rest % 10 | (rest / 10 % 10) << 4);
        rest /= 100;
        break;
    }
  }
  // Anything left over means the value was too large: 1000 in 3 decimal digits leaves 1.
  return rest == 0;  // every digit of the number found its place
}

std::string SerialPrompt(const ProgrammingContext& ctx, int32_t pos) { return Hex(ctx.T(txt::kSerialPrompt), pos); }
std::string CalibPrompt(const ProgrammingContext& ctx, int32_t pos) { return Hex(ctx.T(txt::kCalibPrompt), pos); }

std::string SerialTooWideMessage(const SerialMarks& marks, uint64_t value) {
  // The array is indexed by the coding's integer value, so its order has to match SerialCoding's.
  static const char* const kForms[] = {"binary bytes", "decimal digits", "hexadecimal digits", "BCD bytes"};
  return "the serial number " + std::to_string(value) + " does not fit in " + std::to_string(marks.Width) + " " +
         kForms[static_cast<int>(marks.Coding)];
}

std::string CheckBufferAddress(const ProgrammingContext& ctx, bool eeprom, int64_t address, int bytes) {
  const int64_t size = eeprom ? kEepromBufferSize : kFlashBufferSize;
  // The end is computed in 64 bits, and an area ending exactly at the buffer size is accepted.
  if (address >= 0 && address + bytes <= size) return {};
  char out[512];
  std::snprintf(out, sizeof out, ctx.T(txt::kAddressOutsideBuffer), static_cast<unsigned>(address), bytes,
                eeprom ? "EEPROM" : "Flash", static_cast<int>(size));
  return out;
}

std::string CheckProductionFits(const ProgrammingContext& ctx, bool flashData, bool eepromData) {
  // With no chip selected, nothing is checked and the run is allowed.
  if (!ctx.CurrentChip) return {};
  const std::string& chip = ctx.CurrentChip->Name;
  // The Flash size comes from the chip entry and the EEPROM size from ChipInfo.
  const int64_t flashSize = ctx.CurrentChip->flashsize, eepromSize = ctx.ChipInfo.EepromSize;
  auto memory = [&](bool eeprom) {
    return std::to_string(eeprom ? eepromSize : flashSize) + " bytes of " + chip + (eeprom ? " EEPROM" : " Flash");
  };
  auto outside = [&](bool eeprom, int64_t address, int bytes) {
    return address < 0 || address + bytes > (eeprom ? eepromSize : flashSize);
  };
  const SerialMarks& m = ctx.Serial;
  char at[32];
  if (m.SerialOn()) {
    std::snprintf(at, sizeof at, "0x%X", static_cast<unsigned>(ctx.SerialAddress));
    for (const bool eeprom : {false, true}) {
      if ((eeprom ? m.EEPROM1 : m.FlashRom1) && outside(eeprom, ctx.SerialAddress, m.Width))
        return "the serial number at " + std::string(at) + " (" + std::to_string(m.Width) +
               " bytes) lies outside the " + memory(eeprom);
    }
  }
  // Each slot still in use is checked as one byte in whichever memories it targets.
  for (int i = 0; i < 4; ++i) {
    if (m.NoCalibration[i]) continue;
    std::snprintf(at, sizeof at, "0x%X", static_cast<unsigned>(ctx.CalibAddress[i]));
    for (const bool eeprom : {false, true}) {
      if ((eeprom ? m.CalibEeprom[i] : m.CalibFlash[i]) && outside(eeprom, ctx.CalibAddress[i], 1))
        return "calibration value " + std::to_string(i + 1) + " at " + at + " lies outside the " + memory(eeprom);
    }
  }
  // Placed outside, a serial number or a calibration value lengthens the
  // data as well: its place is what to name.
  if (flashData && ctx.FlashDataLength > flashSize)
    return "Flash data of " + std::to_string(ctx.FlashDataLength) + " bytes is larger than the " + memory(false);
  if (eepromData && ctx.EepromDataLength > eepromSize)
    return "EEPROM data of " + std::to_string(ctx.EepromDataLength) + " bytes is larger than the " + memory(true);
  return {};
}

MenuEffect SetSerial(ProgrammingContext& ctx, int32_t pos, BufferTab tab, const std::string& answer, bool bigEndian) {
  MenuEffect effect;
  if (answer.empty()) return effect;
  const std::optional<int32_t> value = ParseStrictInteger(answer);
  if (!value) {
    if (!bigEndian) effect.message = NotValidIntegerMessage(answer);
    return effect;
  }
  const bool eeprom = tab == BufferTab::Eeprom;
  SerialMarks& m = ctx.Serial;
  // This check is against the buffer size only; the chip's own sizes are checked later by
  // CheckProductionFits.
  effect.message = CheckBufferAddress(ctx, eeprom, pos, m.Width);
  if (!effect.message.empty()) return effect;
  // Encoding uses a copy with the chosen byte order, because the marks themselves change only
  // after every check has passed.
  SerialMarks order = m;
  order.BigEndian1 = bigEndian;
  std::vector<uint8_t> bytes;
  // The parsed value is taken as unsigned 32-bit, so an answer of -1 becomes 4294967295 and fits
  // only a wide enough field.
  if (!EncodeSerial(order, static_cast<uint32_t>(*value), bytes)) {
    effect.message = SerialTooWideMessage(m, static_cast<uint32_t>(*value));
    return effect;
  }
  uint8_t* buffer = eeprom ? ctx.EepromBuffer().data() : ctx.FlashBuffer().data();
  std::copy(bytes.begin(), bytes.end(), buffer + pos);
  if (eeprom) RaiseLength(ctx.EepromDataLength, int64_t{pos} + m.Width, false);
  else RaiseLength(ctx.FlashDataLength, int64_t{pos} + m.Width, true);
  // A serial number lives in exactly one memory, the tab that is shown.
  m.FlashRom1 = !eeprom;
  m.EEPROM1 = eeprom;
  m.NoSerial1 = false;
  m.LittleEndian1 = !bigEndian;
  m.BigEndian1 = bigEndian;
  ctx.SerialAddress = pos;
  ctx.SerialNumber = static_cast<uint32_t>(*value);
  // An answer of "100" at 0x40 gives the caption "Serial:100 At:0x40".
  m.NoSerialCaption = "Serial:" + answer + Hex(" At:0x%X", pos);
  effect.changed = true;
  return effect;
}

void NoSerial(ProgrammingContext& ctx) {
  SerialMarks& m = ctx.Serial;
  m.NoSerial1 = true;
  m.NoSerialCaption.clear();
  m.LittleEndian1 = m.BigEndian1 = m.FlashRom1 = m.EEPROM1 = false;
}

MenuEffect SetCalibration(ProgrammingContext& ctx, int slot, int32_t pos, BufferTab tab, const std::string& answer) {
  MenuEffect effect;
  // A slot outside 1 to 4, or an empty answer, returns an unchanged effect with no message.
  if (slot < 1 || slot > 4 || answer.empty()) return effect;
  const std::optional<int32_t> value = ParseStrictInteger(answer);
  if (!value) {
    effect.message = NotValidIntegerMessage(answer);
    return effect;
  }
  const bool eeprom = tab == BufferTab::Eeprom;
  effect.message = CheckBufferAddress(ctx, eeprom, pos, 1);
  if (!effect.message.empty()) return effect;
  // Only the low 8 bits are kept, so -3 is stored as 0xFD.
  const uint8_t offset = static_cast<uint8_t>(*value);
  const int i = slot - 1;
  if (eeprom) {
    ctx.EepromBuffer()[pos] = offset;
    RaiseLength(ctx.EepromDataLength, int64_t{pos} + 1, false);
  } else {
    ctx.FlashBuffer()[pos] = offset;
    RaiseLength(ctx.FlashDataLength, int64_t{pos} + 1, true);
  }
  SerialMarks& m = ctx.Serial;
  m.CalibFlash[i] = !eeprom;
  m.CalibEeprom[i] = eeprom;
  m.NoCalibration[i] = false;
  ctx.CalibAddress[i] = pos;
  // The offset goes in the low byte, with 0x100 added for Flash or 0x200 for EEPROM, so offset 5
  // in EEPROM gives 0x205; ApplyCalibration reads only the low byte.
  ctx.CalibSetting[i] = offset + (m.CalibFlash[i] ? 0x100 : 0) + (m.CalibEeprom[i] ? 0x200 : 0);
  m.NoCalibrationCaption[i] = ctx.T(txt::kCalibValueCaption) + answer + Hex(" At:%X", pos);
  effect.changed = true;
  return effect;
}

void NoCalibration(ProgrammingContext& ctx, int slot) {
  if (slot < 1 || slot > 4) return;
  SerialMarks& m = ctx.Serial;
  m.NoCalibration[slot - 1] = true;
  m.NoCalibrationCaption[slot - 1].clear();
  m.CalibFlash[slot - 1] = m.CalibEeprom[slot - 1] = false;
}

std::string NoSerialCaption(const ProgrammingContext& ctx) {
  return ctx.Serial.NoSerialCaption.empty() ? ctx.T(txt::kNoSerial) : ctx.Serial.NoSerialCaption;
}

std::string NoCalibrationCaption(const ProgrammingContext& ctx, int slot) {
  // `& 3` keeps the index in 0 to 3 for any slot, so slot 5 reads slot 1's caption.
  const std::string& caption = ctx.Serial.NoCalibrationCaption[(slot - 1) & 3];
  return caption.empty() ? ctx.T(txt::kNoCalibration) : caption;
}

void ApplySerialNumber(ProgrammingContext& ctx) {
  const SerialMarks& m = ctx.Serial;
  if (!m.SerialOn()) return;
  const int64_t end = int64_t{ctx.SerialAddress} + m.Width;
  std::vector<uint8_t> bytes;
  // The address was checked when it was set, the number before the run; a
  // bad one is never written.
  if (!EncodeSerial(m, ctx.SerialNumber, bytes)) return;
  // Each target memory is checked against its buffer again before writing, and here the Flash
  // length is not rounded up.
  if (m.FlashRom1 && CheckBufferAddress(ctx, false, ctx.SerialAddress, m.Width).empty()) {
    std::copy(bytes.begin(), bytes.end(), ctx.FlashBuffer().data() + ctx.SerialAddress);
    RaiseLength(ctx.FlashDataLength, end, false);
  }
  if (m.EEPROM1 && CheckBufferAddress(ctx, true, ctx.SerialAddress, m.Width).empty()) {
    std::copy(bytes.begin(), bytes.end(), ctx.EepromBuffer().data() + ctx.SerialAddress);
    RaiseLength(ctx.EepromDataLength, end, false);
  }
}

bool ApplyCalibration(ProgrammingContext& ctx) {
  SerialMarks& m = ctx.Serial;
  // With no calibration target, the step succeeds without connecting.
  if (!m.AnyCalibrationTarget()) return true;
  if (!ConnectProgrammer(ctx)) return false;
  std::array<uint8_t, 4> bytes{};
  // A read that failed has shown its box: the run ends there rather than
  // writing offsets without the calibration bytes into the device.
  if (!ReadCalibration(ctx, bytes)) {
    EndOperation(ctx);
    return false;
  }
  // The target is released before any buffer changes, on the success path as well as the failure
  // path.
  EndOperation(ctx);
  // Each offset's low byte is added to the device byte, wrapping at 256, so 0xF0 + 0x20 gives
  // 0x10.
  for (int i = 0; i < 4; ++i) m.CalibValues[i] = static_cast<uint8_t>(bytes[i] + (ctx.CalibSetting[i] & 0xFF));
  for (int i = 0; i < 4; ++i) {
    if (m.NoCalibration[i]) continue;
    const int32_t at = ctx.CalibAddress[i];
    if (m.CalibFlash[i] && CheckBufferAddress(ctx, false, at, 1).empty()) {
      ctx.FlashBuffer()[at] = m.CalibValues[i];
      RaiseLength(ctx.FlashDataLength, int64_t{at} + 1, false);
    }
    if (m.CalibEeprom[i] && CheckBufferAddress(ctx, true, at, 1).empty()) {
      ctx.EepromBuffer()[at] = m.CalibValues[i];
      RaiseLength(ctx.EepromDataLength, int64_t{at} + 1, false);
    }
  }
  return true;
}

void RecordSerialAndCalibration(ProgrammingContext& ctx, std::string& text) {
  SerialMarks& m = ctx.Serial;
  char part[128];
  if (m.SerialOn()) {
    // The number is logged as a signed int, so values above 0x7FFFFFFF show as negative; the
    // caption names the number just written, before it is advanced.
    std::snprintf(part, sizeof part, "%s%d At:0x%X,", ctx.T(txt::kWriteSn), static_cast<int32_t>(ctx.SerialNumber),
                  static_cast<unsigned>(ctx.SerialAddress));
    text += part;
    std::snprintf(part, sizeof part, "Serial:%d  At:0x%X", static_cast<int32_t>(ctx.SerialNumber),
                  static_cast<unsigned>(ctx.SerialAddress));
    m.NoSerialCaption = part;
    ++ctx.SerialNumber;  // unsigned: 0xFFFFFFFF wraps to 0
  }
  for (int n = 1; n <= 4; ++n) {
    if (m.NoCalibration[n - 1]) continue;
    std::snprintf(part, sizeof part, ctx.T(txt::kCalibrationLog), n);
    text += part;
    // Calibration values are logged as signed bytes, so 0xFD shows as -3.
    std::snprintf(part, sizeof part, "%d At:0x%X,", static_cast<int>(static_cast<int8_t>(m.CalibValues[n - 1])),
                  static_cast<unsigned>(ctx.CalibAddress[n - 1]));
    text += part;
  }
}

}  // namespace quorvel
