/*
 * Carries the operator conversation either to the terminal or, when a JSON writer is attached, to
 * JSON lines: message boxes, questions, input prompts, log lines, status and a progress bar.
 * Messages, questions and the bar go to the error stream; log lines go to the output stream. A
 * drawn bar is erased before other text is printed, so lines never run into it. ForGangProgrammer
 * turns one port into a gang programmer's port: every line is prefixed with its id, there is no
 * bar, and no question waits at the terminal.
 */
#include "cli/terminal_port.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

#include "cli/json_output.h"

#include "core/texts.h"

namespace quorvel::cli {

// With bar < 0 the bar is drawn only when the error stream is a terminal; 0 forces it off and any
// other value forces it on.
TerminalPort::TerminalPort(AutoAnswer answer, std::FILE* out, std::FILE* err, int bar)
    : answer_(answer), out_(out), err_(err), errTty_(bar < 0 ? isatty(fileno(err)) != 0 : bar != 0) {}

void TerminalPort::ForGangProgrammer(std::string id) {
  programmer_ = std::move(id);
  prefix_ = "[" + programmer_ + "] ";
  out_ = err_;
  errTty_ = false;
  // Ask becomes No, so a gang programmer never waits at the terminal; --yes and --no stay as they
  // are.
  if (answer_ == AutoAnswer::Ask) answer_ = AutoAnswer::No;
}

void TerminalPort::ClearProgress() {
  if (progressDrawn_) {
    // A carriage return followed by the ANSI erase-to-end-of-line code wipes the bar. lastPercent_
    // is reset so the next position redraws it.
    std::fputs("\r\033[K", err_);
    progressDrawn_ = false;
    lastPercent_ = -1;
  }
}

void TerminalPort::MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) {
  // Quiet drops the box before it is counted, so errorShown_, lastError_ and errorBoxes_ stay
  // unchanged.
  if (quiet_) return;
  ClearProgress();
  // Error boxes are recorded before the JSON branch, so they count in both modes.
  if (icon == BoxIcon::Error) {
    errorShown_ = true;
    lastError_ = text;
    ++errorBoxes_;
  }
  if (json_) return json_->Message(caption, text, icon, programmer_);
  // A gang's programmer heads every line of the box with its id.
  std::string lines(text);
  // Inserts the prefix after each newline, then moves `at` past the inserted prefix. With prefix
  // "[p1] ", "a\nb" becomes "a\n[p1] b", and the first line gets its prefix from the format below.
  for (size_t at = 0; !prefix_.empty() && (at = lines.find('\n', at)) != std::string::npos; at += prefix_.size() + 1)
    lines.insert(at + 1, prefix_);
  std::fprintf(err_, "%s%.*s: %s\n", prefix_.c_str(), static_cast<int>(caption.size()), caption.data(), lines.c_str());
  std::fflush(err_);
}

bool TerminalPort::QuestionBox(std::string_view caption, std::string_view text, BoxIcon) {
  if (quiet_) return false;
  ClearProgress();
  // The signature question: only --force-signature goes on with the chip;
  // --yes answers No to it.
  const bool signature =
      text.starts_with(txt::kSignatureMismatchHead.en) || text.starts_with(txt::kSignatureMismatchHead.zh);
  // A question counts as decided only when it is the signature question under --force-signature or
  // --yes. Under --no the signature question takes the ordinary fixed answer, which is No as well.
  const bool decided = signature && (forceSignature_ || answer_ == AutoAnswer::Yes);
  if (json_) {
    // The question is in the JSON line; only a person at the terminal is asked.
    bool yes = decided ? forceSignature_ : answer_ == AutoAnswer::Yes;
    if (!decided && answer_ == AutoAnswer::Ask && isatty(STDIN_FILENO)) {
      std::fprintf(err_, "%.*s: %.*s\n[y/N] ", static_cast<int>(caption.size()), caption.data(),
                   static_cast<int>(text.size()), text.data());
      std::fflush(err_);
      std::string line;
      // Only an answer starting with y or Y counts as yes; end of input counts as no.
      yes = std::getline(std::cin, line) && !line.empty() && (line[0] == 'y' || line[0] == 'Y');
    }
    json_->Question(caption, text, yes, programmer_);
    return yes;
  }
  std::fprintf(err_, "%s%.*s: %.*s\n", prefix_.c_str(), static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  if (decided && forceSignature_) {
    std::fprintf(err_, "%sYes (--force-signature)\n", prefix_.c_str());
    return true;
  }
  if (decided) {
    std::fprintf(err_, "%sNo (--yes does not answer this; --force-signature goes on with this chip)\n", prefix_.c_str());
    return false;
  }
  // A fixed --yes or --no answers the question and prints which answer was given. Under Ask, a
  // standard input that is not a terminal means No.
  if (answer_ != AutoAnswer::Ask) {
    std::fprintf(err_, "%s%s\n", prefix_.c_str(), answer_ == AutoAnswer::Yes ? "Yes" : "No");
    return answer_ == AutoAnswer::Yes;
  }
  if (!isatty(STDIN_FILENO)) {
    std::fputs("No\n", err_);
    return false;
  }
  std::fputs("[y/N] ", err_);
  std::fflush(err_);
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

bool TerminalPort::InputBox(std::string_view caption, std::string_view prompt, std::string& answer) {
  ClearProgress();
  // A gang programmer, or a standard input that is not a terminal, gets no prompt: the call
  // returns false and JSON records the question with no answer.
  if (!isatty(STDIN_FILENO) || !programmer_.empty()) {
    if (json_) json_->Input(caption, prompt, nullptr, programmer_);
    return false;
  }
  std::fprintf(err_, "%.*s: %.*s ", static_cast<int>(caption.size()), caption.data(), static_cast<int>(prompt.size()),
               prompt.data());
  std::fflush(err_);
  std::string line;
  if (!std::getline(std::cin, line)) {
    if (json_) json_->Input(caption, prompt, nullptr, programmer_);
    return false;
  }
  answer = line;
  if (json_) json_->Input(caption, prompt, &answer, programmer_);
  return true;
}

void TerminalPort::SetStatus(int panel, std::string_view text) {
  // Only panel 1 is followed, and a text equal to the current phase is ignored, so JSON gets one
  // status line per change.
  if (panel != 1 || phase_ == text) return;
  phase_ = text;
  if (json_) json_->Status(text, programmer_);
}

void TerminalPort::ProgressVisible(bool visible) {
  progressVisible_ = visible;
  lastPercent_ = -1;
  if (!visible) ClearProgress();
}

void TerminalPort::ProgressMax(int max) {
  // A maximum of zero or less becomes 1, which keeps the division in ProgressPosition defined.
  progressMax_ = max > 0 ? max : 1;
  lastPercent_ = -1;
  phaseText_.clear();
}

void TerminalPort::ProgressPosition(int position) {
  // Nothing is drawn unless the error stream is a terminal or JSON is on, and the bar is visible.
  if (!(errTty_ || json_) || !progressVisible_) return;
  // 100LL keeps 100 * position from overflowing int. For example, 1024 of 2048 gives 50; the
  // result is then clamped to 0..100.
  int percent = static_cast<int>(100LL * position / progressMax_);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // One step per percent at most (JSON: and the last position).
  if (percent == lastPercent_ && !(json_ && position == progressMax_)) return;
  lastPercent_ = percent;
  if (json_) return json_->Progress(phase_, position, progressMax_, programmer_, event_);
  const int width = 40;
  // The bar is 40 columns wide, so 50 percent draws 20 '#' and 20 '.'. The trailing erase clears
  // whatever a longer earlier line left behind.
  const int filled = percent * width / 100;
  std::fprintf(err_, "\r[%s%s] %3d%%%s%s\033[K", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), percent, phaseText_.empty() ? "" : " ", phaseText_.c_str());
  std::fflush(err_);
  progressDrawn_ = true;
}

void TerminalPort::PhaseProgress(const ProgressEvent& event) {
  if (!(errTty_ || json_)) return;
  phaseText_ = DescribeProgress(event);
  // A new phase (done 0) and its last step both reset lastPercent_ so they are drawn. The percent
  // is measured against the maximum that ProgressMax last set, not against event.total.
  if (event.done == 0) lastPercent_ = -1;
  const bool last = event.total > 0 && event.done >= event.total;
  if (last) lastPercent_ = -1;  // the phase's last step is always drawn
  // event_ points at the caller's event only during this call, so the JSON progress line can
  // describe it; it is cleared again on return.
  event_ = &event;
  ProgressPosition(static_cast<int>(event.done));
  event_ = nullptr;
  if (last && progressDrawn_) {
    // The finished phase stays on its own line.
    std::fputc('\n', err_);
    std::fflush(err_);
    progressDrawn_ = false;
    lastPercent_ = -1;
  }
}

void TerminalPort::InsertLogLine(std::string_view line, LogColour colour) {
  if (quiet_) return;
  // The bar is erased first so the log line does not share its line. Log lines go to out_, which a
  // gang programmer points at the error stream.
  ClearProgress();
  ++logLines_;
  if (json_) return json_->Log(line, colour, programmer_);
  std::fprintf(out_, "%s%.*s\n", prefix_.c_str(), static_cast<int>(line.size()), line.data());
  std::fflush(out_);
}

}  // namespace quorvel::cli
