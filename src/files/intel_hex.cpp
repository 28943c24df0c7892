#include "files/intel_hex.h"

#include <cstring>

#include "core/texts.h"
#include "files/hex_digits.h"
#include "files/text_records.h"

namespace quorvel {
namespace {

using files::HexByteAt;
using files::ReaderFault;

}  // namespace

int32_t ReadIntelHexLines(OperatorPort& port, files::LineReader& lines, uint8_t* buffer, size_t capacity) {
  uint64_t segmentBase = 0;
  uint64_t linearBase = 0;
  uint64_t end = 0;
  std::string_view line;
  for (;;) {
    if (!lines.Next(line)) {
      ReaderFault(port, txt::kFileReadFailed);
      return ReaderFault(port, txt::kErrorReadingFile);
    }
    if (files::CharAt(line, 0) != ':') return ReaderFault(port, txt::kIllegalLine);

    const int length = HexByteAt(line, 1);
    const int addressHigh = HexByteAt(line, 3);
    const int addressLow = HexByteAt(line, 5);
    const int type = HexByteAt(line, 7);
    if ((length | addressHigh | addressLow | type) < 0) return ReaderFault(port, txt::kIllegalChar);
    const uint32_t address = (static_cast<uint32_t>(addressHigh) << 8) | static_cast<uint32_t>(addressLow);
    unsigned sum = static_cast<unsigned>(length + type + addressHigh + addressLow);

    switch (type) {
      case 0x00: {
        // Both bases add, each kept until a record of its own type changes it.
        const uint64_t at = address + segmentBase + linearBase;
        if (at + static_cast<uint64_t>(length) > end) {
          end = at + static_cast<uint64_t>(length);
          if (end > capacity) return ReaderFault(port, txt::kFileExceedsMaximum);
        }
        const size_t column = 9 + 2 * static_cast<size_t>(length);
        if (!files::ParseDataBytes(line, 9, static_cast<size_t>(length), buffer + at, sum))
          return ReaderFault(port, txt::kIllegalChar);
        const int check = HexByteAt(line, column);
        if (check < 0) return ReaderFault(port, txt::kIllegalChar);
        if (((sum + static_cast<unsigned>(check)) & 0xFF) != 0) return ReaderFault(port, txt::kHexChecksumType0);
        break;
      }
      case 0x01: {
        const int check = HexByteAt(line, 9);
        if (check < 0) return ReaderFault(port, txt::kIllegalChar);
        if (length != 0 || address != 0 || check != 0xFF) return ReaderFault(port, txt::kHexInvalidEof);
        return static_cast<int32_t>(end);
      }
      case 0x02:
      case 0x04: {
        const bool segment = type == 0x02;
        if (length != 2) return ReaderFault(port, segment ? txt::kHexRecordLengthType2 : txt::kHexRecordLengthType4);
        const int high = HexByteAt(line, 9);
        const int low = HexByteAt(line, 11);
        if ((high | low) < 0) return ReaderFault(port, txt::kIllegalChar);
        const int check = HexByteAt(line, 13);
        if (check < 0) return ReaderFault(port, txt::kIllegalChar);
        sum += static_cast<unsigned>(high + low + check);
        if ((sum & 0xFF) != 0) return ReaderFault(port, segment ? txt::kHexChecksumType2 : txt::kHexChecksumType4);
        const uint64_t value = (static_cast<uint64_t>(high) << 8) | static_cast<uint64_t>(low);
        if (segment) segmentBase = value * 16;
        else linearBase = value * 65536;
        break;
      }
      case 0x03:
      case 0x05: break;  // start addresses: skipped unchecked
      default: return ReaderFault(port, txt::kHexInvalidType);
    }
  }
}

int32_t ReadIntelHex(OperatorPort& port, const std::string& path, uint8_t* buffer, size_t capacity) {
  return files::ReadRecordFile(ReadIntelHexLines, port, path, buffer, capacity);
}

bool WriteIntelHexTo(files::ByteSink& sink, const uint8_t* buffer, size_t length) {
  files::BlockWriter out(sink, length * 3 + 64);  // about 2.4 to 3 characters a byte
  size_t offset = 0;
  size_t base = 0;
  while (offset < length && out.Ok()) {
    if (offset - base > 0xFFFF) {
      base = offset & ~static_cast<size_t>(0xFFFF);
      const uint8_t high = static_cast<uint8_t>(base >> 24);
      const uint8_t low = static_cast<uint8_t>(base >> 16);
      char* p = out.Room(17);
      std::memcpy(p, ":02000004", 9);
      p = files::PutHexByte(p + 9, high);
      p = files::PutHexByte(p, low);
      p = files::PutHexByte(p, static_cast<uint8_t>(0x100 - ((0x02 + 0x04 + high + low) & 0xFF)));
      p[0] = '\r';
      p[1] = '\n';
      out.Advance(17);
    }
    const size_t n = length - offset < 32 ? length - offset : 32;
    const uint8_t* data = buffer + offset;
    if (!files::AllErased(data, n)) {
      const size_t relative = offset - base;
      const uint8_t high = static_cast<uint8_t>(relative >> 8);
      const uint8_t low = static_cast<uint8_t>(relative);
      char* const start = out.Room(13 + 2 * n);
      char* p = start;
      *p++ = ':';
      p = files::PutHexByte(p, static_cast<uint8_t>(n));
      p = files::PutHexByte(p, high);
      p = files::PutHexByte(p, low);
      *p++ = '0';
      *p++ = '0';
      unsigned sum = static_cast<unsigned>(n) + high + low;
      for (size_t i = 0; i < n; ++i) {
        sum += data[i];
        p = files::PutHexByte(p, data[i]);
      }
      p = files::PutHexByte(p, static_cast<uint8_t>(0x100 - (sum & 0xFF)));
      *p++ = '\r';
      *p++ = '\n';
      out.Advance(static_cast<size_t>(p - start));
    }
    offset += n;
  }
  out.Append(":00000001FF\r\n", 13);
  return out.Finish();
}

bool WriteIntelHex(const std::string& path, const uint8_t* buffer, size_t length, files::FileSystem& fs) {
  return files::WriteRecordFile(WriteIntelHexTo, path, buffer, length, fs);
}

}  // namespace quorvel
