// Motorola S-records: reading a file into a flat byte buffer (byte 0 = device
// address 0) and writing a buffer range back as S1, S2 or S3 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/operator_port.h"
#include "files/line_reader.h"
#include "files/output_file.h"

namespace quorvel {

// Reads the file into `buffer` (never beyond `capacity`). Returns the highest
// address + 1 of the data read, or 0 when the file cannot be opened (no
// message) or a fault stopped the reading (one English error box).
int32_t ReadSRecord(OperatorPort& port, const std::string& path, uint8_t* buffer, size_t capacity);
// The same over lines from any source.
int32_t ReadSRecordLines(OperatorPort& port, files::LineReader& lines, uint8_t* buffer, size_t capacity);

// Writes the header record, 16-byte data records (records made only of 0xFF
// bytes left out) with the shortest address the length allows, and the
// matching termination record. False when the file cannot be created or not
// completely written; the file it replaces is then untouched. Shows no message.
bool WriteSRecord(const std::string& path, const uint8_t* buffer, size_t length,
                  files::FileSystem& fs = files::FileSystem::Real());
bool WriteSRecordTo(files::ByteSink& sink, const uint8_t* buffer, size_t length);

}  // namespace quorvel
