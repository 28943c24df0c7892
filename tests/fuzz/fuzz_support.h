// Shared pieces of the fuzz targets: an operator port that counts boxes and
// refuses questions, and a sink that collects writer output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/operator_port.h"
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

}  // namespace quorvel::fuzz
