// The command line's operator port: boxes and log lines as text on the
// terminal, questions answered by --yes / --no or on the terminal, progress as
// a bar on standard error when it is a terminal: the phase, bytes done of the
// total and the rate, with one line left standing as each phase ends.
#pragma once

#include <cstdio>
#include <string>

#include "core/operator_port.h"

namespace quorvel::cli {

enum class AutoAnswer { Ask, Yes, No };

class JsonOutput;

class TerminalPort final : public OperatorPort {
 public:
  // `bar`: draw the progress bar on `err` (by default when it is a terminal).
  TerminalPort(AutoAnswer answer, std::FILE* out = stdout, std::FILE* err = stderr, int bar = -1);

  void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
  bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
  bool InputBox(std::string_view caption, std::string_view prompt, std::string& answer) override;
  void SetStatus(int panel, std::string_view text) override;
  void ProgressVisible(bool visible) override;
  void ProgressMax(int max) override;
  void ProgressPosition(int position) override;
  void PhaseProgress(const ProgressEvent& event) override;
  void InsertLogLine(std::string_view line, LogColour colour) override;
  void Pump() override {}
  void Beep() override {}
  void SetProgramPageEnabled(bool) override {}

  // --force-signature: the question whether to go on with a chip whose
  // signature does not match is answered Yes; without it --yes answers it No
  // (only the operator at the terminal may go on with another chip).
  void SetForceSignature(bool force) { forceSignature_ = force; }
  // While quiet (probing a socket for a chip) boxes and questions show
  // nothing and count for nothing; questions are answered No.
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // True once an error box was shown: the command's exit status is then 1.
  bool ErrorShown() const { return errorShown_; }
  // The text of the last error box, and how many were shown (the file
  // readers say what is wrong with a file in a box of their own).
  const std::string& LastError() const { return lastError_; }
  int ErrorBoxes() const { return errorBoxes_; }
  // Log lines written so far (a command succeeded when its success line came).
  int LogLines() const { return logLines_; }
  // --json: boxes, questions, status, progress and log lines go to `json`
  // as objects instead of text (null: back to text).
  void ReportTo(JsonOutput* json) { json_ = json; }
  // One programmer of a gang: its lines go to standard error headed by
  // "[ID] " (JSON: with its id), no progress bar is drawn, and questions
  // nobody answered with --yes or --no are answered No.
  void ForGangProgrammer(std::string id);

 private:
  void ClearProgress();

  AutoAnswer answer_;
  bool forceSignature_ = false;
  bool quiet_ = false;
  std::FILE* out_;
  std::FILE* err_;
  bool errTty_;
  bool errorShown_ = false;
  std::string lastError_;
  int errorBoxes_ = 0;
  int logLines_ = 0;
  bool progressVisible_ = false;
  bool progressDrawn_ = false;
  int progressMax_ = 100;
  int lastPercent_ = -1;
  JsonOutput* json_ = nullptr;
  std::string phase_;       // the status panel's text: the phase now running
  std::string programmer_;  // a gang's programmer id
  std::string prefix_;
  std::string phaseText_;  // what the bar shows beside its percentage
  const ProgressEvent* event_ = nullptr;  // the phase step being shown (JSON)
};

}  // namespace quorvel::cli
