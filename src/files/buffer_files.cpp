/*
 * Fills the Flash and EEPROM buffers of a ProgrammingContext from files and writes them back.
 * LoadBufferFile picks a format from the lower-cased extension: Intel HEX or S-record readers, an
 * ELF path in the Load commands, otherwise a raw binary read bounded by the buffer's capacity.
 * Load commands first erase the buffer to 0xFF and then record the data length. The size and
 * checksum labels are rebuilt from that length and the chosen chip. Every failure shows its own
 * error box before returning 0, false or Failed, so callers only check the result.
 */
#include "files/buffer_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/texts.h"
#include "files/elf_image.h"
#include "files/intel_hex.h"
#include "files/line_reader.h"
#include "files/srecord.h"

namespace quorvel {
namespace {

enum class Format { Binary, IntelHex, SRecord };

// Extensions are compared without regard to letter case: FIRMWARE.HEX is as
// much Intel HEX as firmware.hex.
std::string LowerCase(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which would be undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The names other tools give their Intel HEX and S-record output (objcopy's
// .srec, the .s19/.s28/.s37 of the record sizes, .ihx of the 8051 tools).
bool NamesIntelHex(const std::string& ext) { return ext == ".hex" || ext == ".ihx" || ext == ".ihex"; }
bool NamesSRecord(const std::string& ext) {
  // The extension arrives lower-cased and dot included, so ".S19" matches as ".s19".
  for (const char* name : {".src", ".rom", ".srec", ".s19", ".s28", ".s37", ".mot"})
    if (ext == name) return true;
  return false;
}

// Reads a whole binary file to the start of the buffer.
int32_t LoadBinary(ProgrammingContext& ctx, const std::string& path, uint8_t* buffer, size_t capacity) {
  const int fd = files::OpenForReading(path);
  if (fd < 0) {
    ShowCantOpenFile(ctx, path, errno);
    return 0;
  }
  struct stat st {};
  // When the measure fails or the path is no regular file, error 0 is passed. ShowCantOpenFile
  // then names the reason from its own stat of the path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(fd);
    ShowCantOpenFile(ctx, path, S_ISREG(st.st_mode) ? error : 0);
    return 0;
  }
  // The size is checked before any read, so the buffer is never overrun. For example, a 70000-byte
  // file against a 65536-byte capacity gives the error box and 0.
  if (static_cast<uint64_t>(st.st_size) > capacity) {
    ::close(fd);
    ShowError(ctx.Port(), ctx.T(txt::kFileTooBigForBuffer));
    return 0;
  }
  // The file may shrink or grow meanwhile: read at most what was measured.
  const size_t wanted = static_cast<size_t>(st.st_size);
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd, buffer + got, wanted - got);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ShowCantOpenFile(ctx, path, error);
      return 0;
    }
    // A file that shrank ends the loop early, and the bytes actually read are returned.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<int32_t>(got);
}

// An ".eep" file's format follows its first character.
bool EepFormat(ProgrammingContext& ctx, const std::string& path, Format& format) {
  const int fd = files::OpenForReading(path);
  if (fd < 0) {
    ShowCantOpenFile(ctx, path, errno);
    return false;
  }
  char first = 0;
  ssize_t n;
  do n = ::read(fd, &first, 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  // A first byte ':' means Intel HEX and 'S' means S-record. An empty file or any other first byte
  // loads as binary.
  format = n == 1 && first == ':' ? Format::IntelHex : n == 1 && first == 'S' ? Format::SRecord : Format::Binary;
  return true;
}

SizeLabel MakeSizeLabel(const Text& head, int32_t length, long long size, const std::string& hint) {
  SizeLabel label;
  // For example, 1024 bytes of data on an 8192-byte chip give "Flash:1024/8192".
  label.text = std::string(head.en) + std::to_string(length) + "/" + std::to_string(size);
  // Turns red only when the data is longer than the chip. With no chip the size is 0, so any data
  // turns it red.
  label.red = size < length;
  label.hint = hint;
  return label;
}

long long ChipFlashSize(const ProgrammingContext& ctx) { return ctx.CurrentChip ? ctx.CurrentChip->flashsize : 0; }

constexpr Text kElfUnusable{"Can't load the ELF file %s: %s", "不能装入ELF文件 %s: %s"};

// An ELF file read for Load Flash / Load Eeprom; false after its error box.
bool LoadElf(ProgrammingContext& ctx, const std::string& path, ElfImage& image) {
  std::string error;
  // The buffer sizes are the reader's limits, so the copies in LoadFlashFile and LoadEepromFile
  // fit their buffers.
  if (ReadElfFile(path, image, error, kFlashBufferSize, kEepromBufferSize)) return true;
  char message[1024];
  // A message longer than the 1024-byte array is cut short by snprintf.
  std::snprintf(message, sizeof message, ctx.T(kElfUnusable), path.c_str(), error.c_str());
  ShowError(ctx.Port(), message);
  return false;
}

}  // namespace

void ShowCantOpenFile(ProgrammingContext& ctx, const std::string& path, int error) {
  // A folder opens for reading and is only refused afterwards: look.
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::string reason;
  // The path's own kind is checked before errno, so a folder reports "is a folder" whatever the
  // error was.
  if (exists && S_ISDIR(st.st_mode)) reason = ctx.T(txt::kFileIsAFolder);
  else if (exists && !S_ISREG(st.st_mode)) reason = ctx.T(txt::kFileNotRegular);
  else if (error == ENOENT || error == ENOTDIR || (!exists && error == 0)) reason = ctx.T(txt::kNoSuchFile);
  else if (error == EACCES || error == EPERM) reason = ctx.T(txt::kFilePermissionDenied);
  else reason = LowerCase(std::strerror(error ? error : EIO));
  // Sized for the format plus name plus reason. The two "%s" it replaces make the result shorter
  // than that.
  std::vector<char> text(std::strlen(ctx.T(txt::kCantOpenNamedFile)) + path.size() + reason.size() + 1);
  std::snprintf(text.data(), text.size(), ctx.T(txt::kCantOpenNamedFile), path.c_str(), reason.c_str());
  ShowError(ctx.Port(), text.data());
}

std::string FileExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "dir.v2/firmware" gives "", while "a/b.hex"
  // gives ".hex".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

int32_t LoadBufferFile(ProgrammingContext& ctx, const std::string& path, uint8_t* buffer, size_t capacity) {
  const std::string ext = LowerCase(FileExtension(path));
  Format format = Format::Binary;
  if (ext == ".eep") {
    // EepFormat has already shown its box when it fails.
    if (!EepFormat(ctx, path, format)) return 0;
  } else if (NamesIntelHex(ext)) {
    format = Format::IntelHex;
  } else if (NamesSRecord(ext)) {
    format = Format::SRecord;
  }
  if (format != Format::Binary) {
    // The record readers pass over a file they cannot open without a word.
    const int fd = files::OpenForReading(path);
    if (fd < 0) {
      ShowCantOpenFile(ctx, path, errno);
      return 0;
    }
    ::close(fd);
  }
  switch (format) {
    case Format::IntelHex: return ReadIntelHex(ctx.Port(), path, buffer, capacity);
    case Format::SRecord: return ReadSRecord(ctx.Port(), path, buffer, capacity);
    case Format::Binary: break;
  }
  return LoadBinary(ctx, path, buffer, capacity);
}

SaveResult SaveBufferFile(ProgrammingContext& ctx, const std::string& path, const uint8_t* buffer, size_t length,
                          files::FileSystem& fs) {
  struct stat st {};
  // lstat counts a dangling symbolic link as existing, so it too is asked about before it is
  // replaced.
  if (::lstat(path.c_str(), &st) == 0 &&
      !ctx.Port().QuestionBox(txt::kCaptionInfo.en, ctx.T(txt::kFileExistsOverwrite), BoxIcon::Question)) {
    return SaveResult::Declined;
  }
  // The format a load of this name reads: a file saved here loads back as
  // itself. An ".eep" name gets Intel HEX, which its first ':' names again.
  const std::string ext = LowerCase(FileExtension(path));
  // Any name that loads as binary is saved as the raw bytes, in one Put.
  if (!NamesIntelHex(ext) && !NamesSRecord(ext) && ext != ".eep") {
    const files::SaveOutcome outcome = files::SaveReplacing(
        path, fs, [&](files::ByteSink& sink) { return sink.Put(reinterpret_cast<const char*>(buffer), length); });
    if (outcome == files::SaveOutcome::Saved) return SaveResult::Saved;
    ShowError(ctx.Port(),
              ctx.T(outcome == files::SaveOutcome::CannotCreate ? txt::kCantCreateFile : txt::kErrorWritingToFile));
    return SaveResult::Failed;
  }
  const bool written =
      NamesSRecord(ext) ? WriteSRecord(path, buffer, length, fs) : WriteIntelHex(path, buffer, length, fs);
  if (written) return SaveResult::Saved;
  ShowError(ctx.Port(), ctx.T(txt::kErrorWritingFile));
  return SaveResult::Failed;
}

SizeLabel FlashSizeLabel(const ProgrammingContext& ctx) {
  return MakeSizeLabel(txt::kFlashSizeLabel, ctx.FlashDataLength, ChipFlashSize(ctx), ctx.FlashFileName);
}

SizeLabel EepromSizeLabel(const ProgrammingContext& ctx) {
  return MakeSizeLabel(txt::kEepromSizeLabel, ctx.EepromDataLength, ctx.ChipInfo.EepromSize, ctx.EepromFileName);
}

std::string CheckSumLabel(const ProgrammingContext& ctx) {
  // A negative length counts as 0, and the count never exceeds the Flash buffer's size.
  const size_t length = std::min<size_t>(static_cast<size_t>(std::max(ctx.FlashDataLength, 0)), kFlashBufferSize);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%X", BufferChecksum(ctx.DeviceBuffer.get(), length));
  return std::string(txt::kCheckSumLabel.en) + digits;
}

FlashLabels LoadFlashFile(ProgrammingContext& ctx, const std::string& path) {
  uint8_t* flash = ctx.FlashBuffer().data();
  // Bytes the file does not cover stay 0xFF.
  std::fill_n(flash, kFlashBufferSize, uint8_t{0xFF});
  int32_t length = 0;
  if (IsElfFile(path)) {
    // The program's Flash sections; its fuse and lock values become the
    // ones Program Fuse and Lock Chip write.
    ElfImage image;
    // A failed ELF read leaves length 0 and the fuse and lock values untouched.
    if (LoadElf(ctx, path, image)) {
      std::copy(image.flash.begin(), image.flash.end(), flash);
      length = static_cast<int32_t>(image.flash.size());
      // Copies only as many fuse bytes as both the image and FuseWriteValues hold.
      for (size_t i = 0; i < image.fuses.size() && i < ctx.FuseWriteValues.size(); ++i)
        ctx.FuseWriteValues[i] = image.fuses[i];
      if (image.lock) ctx.LockWriteValue = *image.lock;
    }
  } else {
    length = LoadBufferFile(ctx, path, flash, kFlashBufferSize);
  }
  // For example, 1023 bytes become 1024, and the extra byte is the 0xFF left by the erase.
  if (length & 1) ++length;  // the added byte is 0xFF; the buffer's size is even
  ctx.FlashDataLength = length;
  return {FlashSizeLabel(ctx), CheckSumLabel(ctx)};
}

SizeLabel LoadEepromFile(ProgrammingContext& ctx, const std::string& path) {
  uint8_t* eeprom = ctx.EepromBuffer().data();
  std::fill_n(eeprom, kEepromBufferSize, uint8_t{0xFF});
  if (IsElfFile(path)) {
    ElfImage image;
    // Reset first, so a failed ELF read does not leave the previous length behind.
    ctx.EepromDataLength = 0;
    if (LoadElf(ctx, path, image)) {
      std::copy(image.eeprom.begin(), image.eeprom.end(), eeprom);
      ctx.EepromDataLength = static_cast<int32_t>(image.eeprom.size());
    }
  } else {
    ctx.EepromDataLength = LoadBufferFile(ctx, path, eeprom, kEepromBufferSize);
  }
  return EepromSizeLabel(ctx);
}

FlashLabels LoadFlashChosenFile(ProgrammingContext& ctx, const std::string& path) {
  // The name is kept even when the load fails.
  ctx.FlashFileName = path;
  FlashLabels labels = LoadFlashFile(ctx, ctx.FlashFileName);
  // Said once the file gave data: a failed load has said why in its box.
  if (ctx.FlashDataLength > 0)
    ctx.Port().InsertLogLine(FormatLogLine(ctx.T(txt::kLoadFlashFile) + ctx.FlashFileName), LogColour::Default);
  return labels;
}

SizeLabel LoadEepromChosenFile(ProgrammingContext& ctx, const std::string& path) {
  ctx.EepromFileName = path;
  SizeLabel label = LoadEepromFile(ctx, ctx.EepromFileName);
  if (ctx.EepromDataLength > 0)
    ctx.Port().InsertLogLine(FormatLogLine(ctx.T(txt::kLoadEepromFile) + ctx.EepromFileName), LogColour::Default);
  return label;
}

SizeLabel ClearFlashBuffer(ProgrammingContext& ctx) {
  std::fill_n(ctx.FlashBuffer().data(), kFlashBufferSize, uint8_t{0xFF});
  ctx.FlashFileName.clear();
  // With length 0, FlashSaveLength without chip size and CheckSumLabel both cover no bytes.
  ctx.FlashDataLength = 0;
  return FlashSizeLabel(ctx);
}

SizeLabel ClearEepromBuffer(ProgrammingContext& ctx) {
  std::fill_n(ctx.EepromBuffer().data(), kEepromBufferSize, uint8_t{0xFF});
  ctx.EepromFileName.clear();
  ctx.EepromDataLength = 0;
  return EepromSizeLabel(ctx);
}

size_t FlashSaveLength(const ProgrammingContext& ctx, bool saveChipSize) {
  const long long wanted = saveChipSize ? ChipFlashSize(ctx) : ctx.FlashDataLength;
  // A chip size beyond the buffer is cut to kFlashBufferSize, and a negative length gives 0.
  return static_cast<size_t>(std::clamp<long long>(wanted, 0, static_cast<long long>(kFlashBufferSize)));
}

size_t EepromSaveLength(const ProgrammingContext& ctx, bool saveChipSize) {
  // Same bounds as FlashSaveLength, against kEepromBufferSize.
  const long long wanted = saveChipSize ? ctx.ChipInfo.EepromSize : ctx.EepromDataLength;
  return static_cast<size_t>(std::clamp<long long>(wanted, 0, static_cast<long long>(kEepromBufferSize)));
}

}  // namespace quorvel
