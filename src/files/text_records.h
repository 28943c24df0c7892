// What the Intel HEX and S-record readers and writers have in common: the
// error box of a reader fault, the test for records made only of erased
// bytes, and reading or writing a whole file through the line reader and the
// replacing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/operator_port.h"
#include "core/texts.h"
#include "files/line_reader.h"
#include "files/output_file.h"

namespace quorvel::files {

// Every reader fault: one modal English box; the read then yields 0.
int32_t ReaderFault(OperatorPort& port, const Text& text);

// True when all `n` bytes are 0xFF (such records are left out).
inline bool AllErased(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

// A reader over lines, and a writer of records into a sink.
using RecordReader = int32_t (*)(OperatorPort& port, LineReader& lines, uint8_t* buffer, size_t capacity);
using RecordWriter = bool (*)(ByteSink& sink, const uint8_t* buffer, size_t length);

// Runs `read` over the lines of the file; 0 without a message when the file
// cannot be opened.
int32_t ReadRecordFile(RecordReader read, OperatorPort& port, const std::string& path, uint8_t* buffer,
                       size_t capacity);

// Runs `write` into a file that replaces `path` only once it is complete.
bool WriteRecordFile(RecordWriter write, const std::string& path, const uint8_t* buffer, size_t length, FileSystem& fs);

}  // namespace quorvel::files
