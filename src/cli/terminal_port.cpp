#include "cli/terminal_port.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "core/texts.h"

namespace quorvel::cli {

TerminalPort::TerminalPort(AutoAnswer answer, std::FILE* out, std::FILE* err)
    : answer_(answer), out_(out), err_(err), errTty_(isatty(fileno(err)) != 0) {}

void TerminalPort::ClearProgress() {
  if (progressDrawn_) {
    std::fputs("\r\033[K", err_);
    progressDrawn_ = false;
    lastPercent_ = -1;
  }
}

void TerminalPort::MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) {
  if (quiet_) return;
  ClearProgress();
  if (icon == BoxIcon::Error) {
    errorShown_ = true;
    ++errorBoxes_;
    lastError_ = text;
  }
  std::fprintf(err_, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
               text.data());
  std::fflush(err_);
}

bool TerminalPort::QuestionBox(std::string_view caption, std::string_view text, BoxIcon) {
  if (quiet_) return false;
  ClearProgress();
  std::fprintf(err_, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
               text.data());
  const bool signature =
      text.starts_with(txt::kSignatureMismatchHead.en) || text.starts_with(txt::kSignatureMismatchHead.zh);
  if (signature && forceSignature_) {
    std::fputs("Yes (--force-signature)\n", err_);
    return true;
  }
  if (signature && answer_ == AutoAnswer::Yes) {
    std::fputs("No (--yes does not answer this; --force-signature goes on with this chip)\n", err_);
    return false;
  }
  if (answer_ != AutoAnswer::Ask) {
    std::fprintf(err_, "%s\n", answer_ == AutoAnswer::Yes ? "Yes" : "No");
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
  if (!isatty(STDIN_FILENO)) return false;
  std::fprintf(err_, "%.*s: %.*s ", static_cast<int>(caption.size()), caption.data(), static_cast<int>(prompt.size()),
               prompt.data());
  std::fflush(err_);
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  answer = line;
  return true;
}

void TerminalPort::SetStatus(int, std::string_view) {}

void TerminalPort::ProgressVisible(bool visible) {
  progressVisible_ = visible;
  if (!visible) ClearProgress();
}

void TerminalPort::ProgressMax(int max) { progressMax_ = max > 0 ? max : 1; }

void TerminalPort::ProgressPosition(int position) {
  if (!errTty_ || !progressVisible_) return;
  int percent = static_cast<int>(100LL * position / progressMax_);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  const int width = 40;
  const int filled = percent * width / 100;
  std::fprintf(err_, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
               percent);
  std::fflush(err_);
  progressDrawn_ = true;
}

void TerminalPort::InsertLogLine(std::string_view line, LogColour) {
  if (quiet_) return;
  ClearProgress();
  ++logLines_;
  std::fprintf(out_, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(out_);
}

}  // namespace quorvel::cli
