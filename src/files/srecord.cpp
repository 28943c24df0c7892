#include "files/srecord.h"

#include <cstring>

#include "core/texts.h"
#include "files/hex_digits.h"
#include "files/text_records.h"

namespace quorvel {
namespace {

using files::HexByteAt;
using files::ReaderFault;

}  // namespace

int32_t ReadSRecordLines(OperatorPort& port, files::LineReader& lines, uint8_t* buffer, size_t capacity) {
  uint64_t end = 0;
  std::string_view line;
  for (;;) {
    if (!lines.Next(line)) return ReaderFault(port, txt::kFileReadFailed);
    if (files::CharAt(line, 0) != 'S') return ReaderFault(port, txt::kIllegalLine);
    const char type = files::CharAt(line, 1);
    if (type == '7' || type == '8' || type == '9') return static_cast<int32_t>(end);  // not checked
    if (type != '1' && type != '2' && type != '3') continue;                          // header, counts, anything else

    const int addressBytes = type - '0' + 1;
    const int count = HexByteAt(line, 2);
    if (count < 0) return ReaderFault(port, txt::kIllegalChar);
    unsigned sum = static_cast<unsigned>(count);
    uint64_t address = 0;
    for (int i = 0; i < addressBytes; ++i) {
      const int b = HexByteAt(line, 4 + 2 * static_cast<size_t>(i));
      if (b < 0) return ReaderFault(port, txt::kIllegalChar);
      address = (address << 8) | static_cast<uint64_t>(b);
      sum += static_cast<unsigned>(b);
    }
    // The count covers the address, the data and the checksum byte; one too
    // small to hold the address and the checksum cannot add up.
    const int dataBytes = count - addressBytes - 1;
    if (dataBytes < 0) return ReaderFault(port, txt::kSRecordChecksum);
    if (address + static_cast<uint64_t>(dataBytes) > end) {
      end = address + static_cast<uint64_t>(dataBytes);
      if (end > capacity) return ReaderFault(port, txt::kFileExceedsMaximum);
    }
    const size_t first = 4 + 2 * static_cast<size_t>(addressBytes);
    if (!files::ParseDataBytes(line, first, static_cast<size_t>(dataBytes), buffer + address, sum))
      return ReaderFault(port, txt::kIllegalChar);
    const size_t column = first + 2 * static_cast<size_t>(dataBytes);
    const int check = HexByteAt(line, column);
    if (check < 0) return ReaderFault(port, txt::kIllegalChar);
    if (((sum + static_cast<unsigned>(check)) & 0xFF) != 0xFF) return ReaderFault(port, txt::kSRecordChecksum);
  }
}

int32_t ReadSRecord(OperatorPort& port, const std::string& path, uint8_t* buffer, size_t capacity) {
  return files::ReadRecordFile(ReadSRecordLines, port, path, buffer, capacity);
}

bool WriteSRecordTo(files::ByteSink& sink, const uint8_t* buffer, size_t length) {
  files::BlockWriter out(sink, length * 3 + 64);  // about 2.4 to 3 characters a byte
  const int addressBytes = length > 0xFFFFFF ? 4 : length > 0xFFFF ? 3 : 2;
  const char typeDigit = static_cast<char>('0' + addressBytes - 1);
  out.Append("S00600004844521B\r\n", 18);
  for (size_t offset = 0; offset < length && out.Ok(); offset += 16) {
    const size_t n = length - offset < 16 ? length - offset : 16;
    const uint8_t* data = buffer + offset;
    if (files::AllErased(data, n)) continue;
    const uint8_t count = static_cast<uint8_t>(n + static_cast<size_t>(addressBytes) + 1);
    char* const start = out.Room(2 + 2 + 8 + 32 + 2 + 2);
    char* p = start;
    *p++ = 'S';
    *p++ = typeDigit;
    p = files::PutHexByte(p, count);
    unsigned sum = count;
    for (int i = addressBytes - 1; i >= 0; --i) {
      const uint8_t b = static_cast<uint8_t>(offset >> (8 * i));
      sum += b;
      p = files::PutHexByte(p, b);
    }
    for (size_t i = 0; i < n; ++i) {
      sum += data[i];
      p = files::PutHexByte(p, data[i]);
    }
    p = files::PutHexByte(p, static_cast<uint8_t>(0xFF - (sum & 0xFF)));
    *p++ = '\r';
    *p++ = '\n';
    out.Advance(static_cast<size_t>(p - start));
  }
  switch (addressBytes) {
    case 2: out.Append("S9030000FC\r\n", 12); break;
    case 3: out.Append("S804000000FB\r\n", 14); break;
    default: out.Append("S70500000000FA\r\n", 16); break;
  }
  return out.Finish();
}

bool WriteSRecord(const std::string& path, const uint8_t* buffer, size_t length, files::FileSystem& fs) {
  return files::WriteRecordFile(WriteSRecordTo, path, buffer, length, fs);
}

}  // namespace quorvel
