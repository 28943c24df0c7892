// An operator port for tests: records every box, status, log line and progress
// call, and answers questions from a queue. A question nobody queued an answer
// for fails the test.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/operation.h"
#include "core/operator_port.h"

namespace quorvel {

// Outcomes by name in test failures.
inline void PrintTo(Outcome outcome, std::ostream* os) {
  static const char* const names[] = {"Done", "Failed", "Cancelled", "Busy", "NoChip"};
  *os << names[static_cast<int>(outcome)];
}

}  // namespace quorvel

namespace quorvel::test {

class RecordingPort : public OperatorPort {
 public:
  struct Box {
    std::string caption, text;
    BoxIcon icon;
  };

  void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) override {
    boxes.push_back({std::string(caption), std::string(text), icon});
  }
  bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) override {
    questions.push_back({std::string(caption), std::string(text), icon});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool InputBox(std::string_view caption, std::string_view prompt, std::string& answer) override {
    questions.push_back({std::string(caption), std::string(prompt), BoxIcon::Question});
    if (inputs.empty()) {
      ADD_FAILURE() << "unexpected input box: " << prompt;
      return false;
    }
    answer = inputs.front();
    inputs.pop_front();
    return true;
  }
  void SetStatus(int panel, std::string_view text) override {
    status.push_back(std::to_string(panel) + ":" + std::string(text));
  }
  void ProgressVisible(bool visible) override { progressVisible = visible; }
  void ProgressMax(int max) override { progressMax = max; }
  void ProgressPosition(int position) override { progressPositions.push_back(position); }
  void PhaseProgress(const ProgressEvent& event) override {
    phases.push_back(event);
    OperatorPort::PhaseProgress(event);
  }
  void InsertLogLine(std::string_view line, LogColour) override { log.insert(log.begin(), std::string(line)); }
  void Pump() override {
    ++pumps;
    if (onPump) onPump();
  }
  void Beep() override { ++beeps; }
  void SetProgramPageEnabled(bool enabled) override { programPageEnabled = enabled; }

  // Error boxes only (caption "Error").
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const Box& b : boxes)
      if (b.icon == BoxIcon::Error) out.push_back(b.text);
    return out;
  }

  // Runs inside Pump(): what a click, a hot key or a timer would do there.
  std::function<void()> onPump;
  std::vector<Box> boxes;
  std::vector<Box> questions;
  std::deque<bool> answers;
  std::deque<std::string> inputs;
  std::vector<std::string> status;
  std::vector<std::string> log;  // newest first, as the window shows it
  std::vector<int> progressPositions;
  std::vector<ProgressEvent> phases;
  bool progressVisible = false;
  int progressMax = 0;
  int pumps = 0;
  int beeps = 0;
  bool programPageEnabled = true;
};

}  // namespace quorvel::test
