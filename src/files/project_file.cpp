/*
 * Stores and loads the project file: Flash data, then EEPROM data, then the fixed-size record at
 * the very end. ProjectRecordOf gathers the record from the programming context, and
 * EncodeProjectRecord lays it out byte by byte. SaveProject writes the three parts in that order
 * through a replacing temporary file. OpenProject reads the file back and decodes the record from
 * its last bytes. It checks every length and address against the buffers before it touches the
 * context, and only then copies the data and settings in.
 */
#include "files/project_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/production_texts.h"
#include "files/safe_paths.h"
#include "core/serial_calib.h"

namespace quorvel {
namespace {

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
// The same four bytes read as a signed value, so FF FF FF FF comes back as -1.
int32_t GetInt(const uint8_t* at) { return static_cast<int32_t>(Get32(at)); }

// Byte 0 from bit 0 up, and the lock box in bit 1 of byte 1.
constexpr bool AutoBoxes::*kOptionBits[8] = {
    &AutoBoxes::SignatBox, &AutoBoxes::EraseBox,    &AutoBoxes::BlankBox,    &AutoBoxes::ProgFlBox,
    &AutoBoxes::ProgEEBox, &AutoBoxes::VerifyFlBox, &AutoBoxes::VerifyEEBox, &AutoBoxes::ProgramFuseBox};

// The format must take exactly one int and then one unsigned; the result is cut to 95 characters.
std::string Format(const char* format, int value, unsigned address) {
  char out[96];
  std::snprintf(out, sizeof out, format, value, address);
  return out;
}

}  // namespace

std::array<uint8_t, kProjectRecordSize> EncodeProjectRecord(const ProjectRecord& r) {
  std::array<uint8_t, kProjectRecordSize> b{};
  // Byte 2 is never written and stays zero, as do bytes 59 to 62 after the serial number and byte
  // 78 after the name.
  b[0] = r.options;
  b[1] = r.serialBits;
  b[3] = r.fuses[0];
  b[4] = r.fuses[1];
  b[5] = r.fuses[2];
  b[6] = r.lock;
  Put32(&b[7], static_cast<uint32_t>(r.speed));
  for (int i = 0; i < 4; ++i) {
    Put32(&b[11 + 4 * i], static_cast<uint32_t>(r.calibAddress[i]));
    Put32(&b[27 + 4 * i], static_cast<uint32_t>(r.calibSetting[i]));
  }
  Put32(&b[43], static_cast<uint32_t>(r.flashLength));
  Put32(&b[47], static_cast<uint32_t>(r.eepromLength));
  Put32(&b[51], static_cast<uint32_t>(r.serialAddress));
  Put32(&b[kProjectSerialNumberOffset], r.serialNumber);
  // At most 15 name bytes are copied, with no terminator of their own; the zero-filled array
  // supplies one at byte 78.
  std::memcpy(&b[63], r.chipName.data(), std::min<size_t>(r.chipName.size(), 15));
  return b;
}

ProjectRecord DecodeProjectRecord(const uint8_t* b) {
  ProjectRecord r;
  r.options = b[0];
  r.serialBits = b[1];
  r.fuses = {b[3], b[4], b[5]};
  r.lock = b[6];
  r.speed = GetInt(&b[7]);
  for (int i = 0; i < 4; ++i) {
    r.calibAddress[i] = GetInt(&b[11 + 4 * i]);
    r.calibSetting[i] = GetInt(&b[27 + 4 * i]);
  }
  r.flashLength = GetInt(&b[43]);
  r.eepromLength = GetInt(&b[47]);
  r.serialAddress = GetInt(&b[51]);
  r.serialNumber = Get32(&b[kProjectSerialNumberOffset]);
  const char* name = reinterpret_cast<const char*>(&b[63]);
  // Reads up to 16 bytes from offset 63, through byte 78, and stops at the first zero.
  r.chipName.assign(name, strnlen(name, 16));
  return r;
}

ProjectRecord ProjectRecordOf(const ProgrammingContext& ctx) {
  ProjectRecord r;
  for (int bit = 0; bit < 8; ++bit)
    if (ctx.AutoChecked.*kOptionBits[bit]) r.options |= static_cast<uint8_t>(1u << bit);
  const SerialMarks& m = ctx.Serial;
  // Lock box is 0x02, serial in Flash 0x10, in EEPROM 0x20, little-endian 0x40 and big-endian
  // 0x80, so lock box plus Flash plus little-endian gives 0x52.
  r.serialBits =
      static_cast<uint8_t>((ctx.AutoChecked.LockBox ? 0x02 : 0) | (m.FlashRom1 ? 0x10 : 0) | (m.EEPROM1 ? 0x20 : 0) |
                           (m.LittleEndian1 ? 0x40 : 0) | (m.BigEndian1 ? 0x80 : 0));
  r.fuses = ctx.FuseWriteValues;
  r.lock = ctx.LockWriteValue;
  r.speed = ctx.Options.speedPosition;
  r.calibAddress = ctx.CalibAddress;
  r.calibSetting = ctx.CalibSetting;
  r.flashLength = ctx.FlashDataLength;
  r.eepromLength = ctx.EepromDataLength;
  r.serialAddress = ctx.SerialAddress;
  r.serialNumber = ctx.SerialNumber;
  // The name stays empty when no chip is selected.
  if (ctx.ChipSelected && ctx.CurrentChip) r.chipName = ctx.CurrentChip->Name.substr(0, 15);
  return r;
}

SaveResult SaveProject(ProgrammingContext& ctx, const std::string& path, bool ask, files::FileSystem& fs) {
  const ProjectRecord record = ProjectRecordOf(ctx);
  struct stat st {};
  // lstat is used, so a link counts as an existing file even when what it names is gone.
  if (ask && ::lstat(path.c_str(), &st) == 0 &&
      !ctx.Port().QuestionBox(txt::kCaptionInfo.en, txt::kFileExistsOverwrite.en, BoxIcon::Question)) {
    return SaveResult::Declined;
  }
  // A negative length writes nothing, and a length past the buffer writes the whole buffer.
  const size_t flash = std::clamp<size_t>(static_cast<size_t>(std::max(record.flashLength, 0)), 0, kFlashBufferSize);
  const size_t eeprom = std::clamp<size_t>(static_cast<size_t>(std::max(record.eepromLength, 0)), 0, kEepromBufferSize);
  const auto bytes = EncodeProjectRecord(record);
  const files::SaveOutcome outcome = files::SaveReplacing(path, fs, [&](files::ByteSink& sink) {
    // The record goes last, where OpenProject looks for it. The && stops at the first Put that
    // fails, and that failure reaches SaveReplacing as WriteFailed.
    return sink.Put(reinterpret_cast<const char*>(ctx.FlashBuffer().data()), flash) &&
           sink.Put(reinterpret_cast<const char*>(ctx.EepromBuffer().data()), eeprom) &&
           sink.Put(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  if (outcome == files::SaveOutcome::Saved) return SaveResult::Saved;
  // CannotCreate means the temporary file could not be made; every failure after that shows the
  // write error.
  ShowError(ctx.Port(),
            ctx.T(outcome == files::SaveOutcome::CannotCreate ? txt::kProjectCantCreate : txt::kProjectWriteError));
  return SaveResult::Failed;
}

OpenResult OpenProject(ProgrammingContext& ctx, const std::string& path,
                       const std::function<bool(const std::string& chipName)>& selectChip) {
  // A regular file only, opened without waiting (a FIFO would hold the open).
  const int fd = files::OpenRegularInput(path);
  if (fd < 0) {
    ShowError(ctx.Port(), ctx.T(txt::kProjectCantOpen));
    return OpenResult::Refused;
  }
  // Never more than both buffers and the record.
  constexpr size_t kLargest = kFlashBufferSize + kEepromBufferSize + kProjectRecordSize;
  std::vector<uint8_t> file;
  // One byte more than the largest file a save can make. Reading stops there or at the end of the
  // file, and a read error also ends it as an end of file would.
  file.resize(kLargest + 1);
  size_t got = 0;
  while (got < file.size()) {
    const ssize_t n = ::read(fd, file.data() + got, file.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  file.resize(got);
  // A file too short to hold a record shows nothing and changes nothing.
  if (file.size() < kProjectRecordSize) return OpenResult::Ignored;
  const ProjectRecord r = DecodeProjectRecord(file.data() + file.size() - kProjectRecordSize);

  // Everything is checked before anything changes.
  const int64_t data = static_cast<int64_t>(file.size()) - static_cast<int64_t>(kProjectRecordSize);
  // Both lengths must be non-negative, fit their buffers, and together fit the bytes before the
  // record. A 1000-byte file leaves 921, so 900 Flash plus 30 EEPROM bytes is refused.
  if (r.flashLength < 0 || r.eepromLength < 0 || r.flashLength > static_cast<int64_t>(kFlashBufferSize) ||
      r.eepromLength > static_cast<int64_t>(kEepromBufferSize) || int64_t{r.flashLength} + r.eepromLength > data) {
    char message[512];
    std::snprintf(message, sizeof message, ctx.T(txt::kProjectDamaged), r.flashLength, r.eepromLength,
                  static_cast<long long>(file.size()));
    ShowError(ctx.Port(), message);
    return OpenResult::Refused;
  }
  std::string refusal;
  // Either byte-order bit turns the serial number on. Its four bytes must then fit the buffer it
  // goes to: Flash for 0x10, EEPROM for 0x20, with the second argument true for EEPROM.
  const bool serialOn = (r.serialBits & 0xC0) != 0;
  if (serialOn && (r.serialBits & 0x10)) refusal = CheckBufferAddress(ctx, false, r.serialAddress, 4);
  if (refusal.empty() && serialOn && (r.serialBits & 0x20)) refusal = CheckBufferAddress(ctx, true, r.serialAddress, 4);
  for (int i = 0; i < 4 && refusal.empty(); ++i) {
    // Bits 8 and up of a setting pick the target, 1 for Flash and 2 for EEPROM; any other value
    // means no calibration in that slot. A slot with a target needs one byte at its address.
    const int32_t target = r.calibSetting[i] >> 8;
    if (target == 1 || target == 2) refusal = CheckBufferAddress(ctx, target == 2, r.calibAddress[i], 1);
  }
  if (!refusal.empty()) {
    ShowError(ctx.Port(), refusal);
    return OpenResult::Refused;
  }

  // An unknown chip is only reported; the load goes on with the current chip.
  if (!selectChip || !selectChip(r.chipName)) {
    char message[256];
    std::snprintf(message, sizeof message, ctx.T(txt::kProjectUnknownChip), files::Printable(r.chipName).c_str(),
                  ctx.CurrentChip ? ctx.CurrentChip->Name.c_str() : "");
    ctx.Port().MessageBox(txt::kCaptionInfo.en, message, BoxIcon::Information);
  }
  // A speed outside 1 to 5 is pulled to the nearest end.
  ctx.Options.speedPosition = std::clamp(r.speed, 1, 5);

  ctx.FlashDataLength = r.flashLength;
  // Flash data starts the file, and EEPROM data follows at offset flashLength.
  std::copy_n(file.begin(), r.flashLength, ctx.FlashBuffer().begin());
  ctx.EepromDataLength = r.eepromLength;
  // The EEPROM buffer is reset to 0xFF first, so bytes past the loaded length read as erased; the
  // Flash buffer past flashLength keeps its old content.
  std::fill(ctx.EepromBuffer().begin(), ctx.EepromBuffer().end(), uint8_t{0xFF});
  std::copy_n(file.begin() + r.flashLength, r.eepromLength, ctx.EepromBuffer().begin());

  ctx.FuseWriteValues = r.fuses;
  ctx.LockWriteValue = r.lock;
  for (int bit = 0; bit < 8; ++bit) ctx.AutoChecked.*kOptionBits[bit] = (r.options >> bit) & 1;
  ctx.AutoChecked.LockBox = (r.serialBits & 0x02) != 0;

  SerialMarks& m = ctx.Serial;
  for (int i = 0; i < 4; ++i) {
    ctx.CalibAddress[i] = r.calibAddress[i];
    ctx.CalibSetting[i] = r.calibSetting[i];
    const int32_t target = r.calibSetting[i] >> 8;
    if (target == 1 || target == 2) {
      (target == 1 ? m.CalibFlash : m.CalibEeprom)[i] = true;
      m.NoCalibration[i] = false;
      // The low byte is a signed value, so a setting of 0x1A0 targets Flash with value -96, shown
      // as "-96 At:0x..." after the caption text.
      m.NoCalibrationCaption[i] =
          ctx.T(txt::kCalibValueCaption) +
          Format("%d At:0x%X", static_cast<int8_t>(r.calibSetting[i] & 0xFF), static_cast<unsigned>(r.calibAddress[i]));
    } else {
      m.CalibFlash[i] = m.CalibEeprom[i] = false;
      m.NoCalibration[i] = true;
      m.NoCalibrationCaption[i].clear();
    }
  }
  m.FlashRom1 = (r.serialBits & 0x10) != 0;
  m.EEPROM1 = (r.serialBits & 0x20) != 0;
  m.LittleEndian1 = (r.serialBits & 0x40) != 0;
  m.BigEndian1 = (r.serialBits & 0x80) != 0;
  ctx.SerialAddress = r.serialAddress;
  ctx.SerialNumber = r.serialNumber;
  if (m.SerialOn()) {
    m.NoSerial1 = false;
    m.NoSerialCaption =
        Format("Serial:%d At:0x%X", static_cast<int32_t>(r.serialNumber), static_cast<unsigned>(r.serialAddress));
  } else {
    m.NoSerial1 = true;
    m.NoSerialCaption.clear();
  }
  return OpenResult::Opened;
}

}  // namespace quorvel
