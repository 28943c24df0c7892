// Running the Intel HEX and S-record readers on text in memory and the writers
// into a string, for the tests of both formats.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/text_records.h"
#include "tests/support/recording_port.h"

namespace quorvel::test {

struct ReadOutcome {
  int32_t result;
  std::vector<std::string> errors;  // texts of the error boxes, in order
  std::vector<uint8_t> buffer;
};

// Reads `text` into a buffer of `capacity` 0xFF bytes through the block
// reader; a small block puts block boundaries inside lines.
inline ReadOutcome ReadRecords(files::RecordReader read, const std::string& text, size_t capacity, size_t blockSize) {
  RecordingPort port;
  ReadOutcome out{0, {}, std::vector<uint8_t>(capacity, 0xFF)};
  files::LineReader lines(text, blockSize);
  out.result = read(port, lines, out.buffer.data(), capacity);
  for (const auto& box : port.boxes) {
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, BoxIcon::Error);
    out.errors.push_back(box.text);
  }
  return out;
}

// What the writer makes of `data`.
inline std::string WriteRecords(files::RecordWriter write, const std::vector<uint8_t>& data) {
  struct StringSink : files::ByteSink {
    std::string text;
    bool Put(const char* d, size_t n) override {
      text.append(d, n);
      return true;
    }
  } sink;
  EXPECT_TRUE(write(sink, data.data(), data.size()));
  return sink.text;
}

}  // namespace quorvel::test
