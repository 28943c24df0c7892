// Intel HEX: reading a file into a flat byte buffer (byte 0 = device address 0)
// and writing a buffer range back as records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/operator_port.h"
#include "files/line_reader.h"
#include "files/output_file.h"

namespace quorvel {

// Reads the file into `buffer` (never beyond `capacity`; bytes no record covers
// are left alone). Returns the highest address + 1 of the data read, or 0 when
// the file cannot be opened (no message) or a fault stopped the reading (one
// English error box, two at a missing end record). A file holding only the end
// record also gives 0.
int32_t ReadIntelHex(OperatorPort& port, const std::string& path, uint8_t* buffer, size_t capacity);
// The same over lines from any source.
int32_t ReadIntelHexLines(OperatorPort& port, files::LineReader& lines, uint8_t* buffer, size_t capacity);

// Writes bytes 0 .. length-1 as 32-byte data records (records made only of
// 0xFF bytes left out), extended linear address records at every 64 KiB, and
// the end record. False when the file cannot be created or not completely
// written; the file it replaces is then untouched. Shows no message.
bool WriteIntelHex(const std::string& path, const uint8_t* buffer, size_t length,
                   files::FileSystem& fs = files::FileSystem::Real());
// The same records into any sink; false when the sink refused a block.
bool WriteIntelHexTo(files::ByteSink& sink, const uint8_t* buffer, size_t length);

}  // namespace quorvel
