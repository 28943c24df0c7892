// Shared pieces of the fuzz targets: an operator port that counts boxes and
// refuses questions, and a sink that collects writer output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/operator_port.h"
#include "files/line_reader.h"
#include "files/output_file.h"

namespace quorvel::fuzz {

class CountingPort final : public OperatorPort {
 public:
  void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) override {
    if (caption != "Error" || icon != BoxIcon::Error) Fail("a reader box that is not an error box");
    texts.emplace_back(text);
  }
  bool QuestionBox(std::string_view, std::string_view, BoxIcon) override { Fail("a question"); }
  bool InputBox(std::string_view, std::string_view, std::string&) override { Fail("an input box"); }
  void SetStatus(int, std::string_view) override { Fail("a status text"); }
  void ProgressVisible(bool) override { Fail("progress"); }
  void ProgressMax(int) override { Fail("progress"); }
  void ProgressPosition(int) override { Fail("progress"); }
  void InsertLogLine(std::string_view, LogColour) override { Fail("a log line"); }
  void Pump() override {}
  void Beep() override { Fail("a beep"); }
  void SetProgramPageEnabled(bool) override { Fail("the program page"); }

  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: unexpected %s\n", what);
    std::abort();
  }

  std::vector<std::string> texts;
};

class StringSink final : public files::ByteSink {
 public:
  bool Put(const char* data, size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

inline void Check(bool holds, const char* what) {
  if (!holds) CountingPort::Fail(what);
}

// One record-format reader on arbitrary text: it never reads or writes outside
// `buffer` (an exact heap allocation of the capacity, kept between inputs),
// yields 0 with every error box and a result inside the buffer otherwise, shows
// no more boxes than `boxesAllowed` says, and what it loaded comes back
// unchanged through the writer.
using RecordReader = int32_t (*)(OperatorPort&, files::LineReader&, uint8_t*, size_t);
using RecordWriter = bool (*)(files::ByteSink&, const uint8_t*, size_t);

inline void ReadOnce(std::string_view text, std::vector<uint8_t>& buffer, size_t blockSize, RecordReader read,
                     RecordWriter write, bool (*boxesAllowed)(const std::vector<std::string>&)) {
  const size_t capacity = buffer.size();
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  CountingPort port;
  files::LineReader lines(text, blockSize);
  const int32_t result = read(port, lines, buffer.data(), capacity);
  Check(result >= 0 && static_cast<size_t>(result) <= capacity, "a result outside the buffer");
  if (!port.texts.empty()) {
    Check(result == 0, "an error box with a non-zero result");
    Check(boxesAllowed(port.texts), "more error boxes than one fault gives");
    return;
  }
  // Written back and read again, the loaded range is the same.
  StringSink sink;
  write(sink, buffer.data(), static_cast<size_t>(result));
  std::vector<uint8_t> again(static_cast<size_t>(result), 0xFF);
  files::LineReader reread(sink.text, 4096);
  CountingPort quiet;
  read(quiet, reread, again.data(), again.size());
  Check(quiet.texts.empty(), "the writer's output does not read back");
  Check(again.empty() || std::memcmp(again.data(), buffer.data(), again.size()) == 0,
        "the round trip changed the data");
}

}  // namespace quorvel::fuzz
