#include "core/serial_calib.h"

#include <algorithm>
#include <cstdio>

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

void StoreSerial(uint8_t* at, uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    at[i] = static_cast<uint8_t>(value >> shift);
  }
}

void RaiseLength(int32_t& length, int64_t end, bool even) {
  if (length < end) length = static_cast<int32_t>(end);
  if (even && (length & 1)) ++length;
}

}  // namespace

std::string SerialPrompt(const ProgrammingContext& ctx, int32_t pos) { return Hex(ctx.T(txt::kSerialPrompt), pos); }
std::string CalibPrompt(const ProgrammingContext& ctx, int32_t pos) { return Hex(ctx.T(txt::kCalibPrompt), pos); }

std::string CheckBufferAddress(const ProgrammingContext& ctx, bool eeprom, int64_t address, int bytes) {
  const int64_t size = eeprom ? kEepromBufferSize : kFlashBufferSize;
  if (address >= 0 && address + bytes <= size) return {};
  char out[512];
  std::snprintf(out, sizeof out, ctx.T(txt::kAddressOutsideBuffer), static_cast<unsigned>(address), bytes,
                eeprom ? "EEPROM" : "Flash", static_cast<int>(size));
  return out;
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
  effect.message = CheckBufferAddress(ctx, eeprom, pos, 4);
  if (!effect.message.empty()) return effect;
  uint8_t* buffer = eeprom ? ctx.EepromBuffer().data() : ctx.FlashBuffer().data();
  StoreSerial(buffer + pos, static_cast<uint32_t>(*value), bigEndian);
  if (eeprom) RaiseLength(ctx.EepromDataLength, int64_t{pos} + 4, false);
  else RaiseLength(ctx.FlashDataLength, int64_t{pos} + 4, true);
  SerialMarks& m = ctx.Serial;
  m.FlashRom1 = !eeprom;
  m.EEPROM1 = eeprom;
  m.NoSerial1 = false;
  m.LittleEndian1 = !bigEndian;
  m.BigEndian1 = bigEndian;
  ctx.SerialAddress = pos;
  ctx.SerialNumber = static_cast<uint32_t>(*value);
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
  if (slot < 1 || slot > 4 || answer.empty()) return effect;
  const std::optional<int32_t> value = ParseStrictInteger(answer);
  if (!value) {
    effect.message = NotValidIntegerMessage(answer);
    return effect;
  }
  const bool eeprom = tab == BufferTab::Eeprom;
  effect.message = CheckBufferAddress(ctx, eeprom, pos, 1);
  if (!effect.message.empty()) return effect;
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
  const std::string& caption = ctx.Serial.NoCalibrationCaption[(slot - 1) & 3];
  return caption.empty() ? ctx.T(txt::kNoCalibration) : caption;
}

void ApplySerialNumber(ProgrammingContext& ctx) {
  const SerialMarks& m = ctx.Serial;
  if (!m.SerialOn()) return;
  const int64_t end = int64_t{ctx.SerialAddress} + 4;
  // The address was checked when it was set; a bad one is never written.
  if (m.FlashRom1 && CheckBufferAddress(ctx, false, ctx.SerialAddress, 4).empty()) {
    StoreSerial(ctx.FlashBuffer().data() + ctx.SerialAddress, ctx.SerialNumber, m.BigEndian1);
    RaiseLength(ctx.FlashDataLength, end, false);
  }
  if (m.EEPROM1 && CheckBufferAddress(ctx, true, ctx.SerialAddress, 4).empty()) {
    StoreSerial(ctx.EepromBuffer().data() + ctx.SerialAddress, ctx.SerialNumber, m.BigEndian1);
    RaiseLength(ctx.EepromDataLength, end, false);
  }
}

bool ApplyCalibration(ProgrammingContext& ctx) {
  SerialMarks& m = ctx.Serial;
  if (!m.AnyCalibrationTarget()) return true;
  if (!ConnectProgrammer(ctx)) return false;
  std::array<uint8_t, 4> bytes{};
  // A read that failed has shown its box: the run ends there rather than
  // writing offsets without the calibration bytes into the device.
  if (!ReadCalibration(ctx, bytes)) {
    EndOperation(ctx);
    return false;
  }
  EndOperation(ctx);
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
    std::snprintf(part, sizeof part, "%d At:0x%X,", static_cast<int>(static_cast<int8_t>(m.CalibValues[n - 1])),
                  static_cast<unsigned>(ctx.CalibAddress[n - 1]));
    text += part;
  }
}

}  // namespace quorvel
