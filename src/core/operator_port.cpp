/*
 * Implements the collecting port, the shared error box, and the text forms of log lines, rates,
 * progress and elapsed time. Byte amounts step from B to KiB to MiB at each factor of 1024.
 */
#include "core/operator_port.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/texts.h"

namespace quorvel {

void CollectingPort::MessageBox(std::string_view, std::string_view text, BoxIcon) {
  ++boxes;
  // The separator goes only between texts, so two boxes "A" and "B" leave "A; B".
  if (!messages.empty()) messages += "; ";
  messages += text;
}

bool CollectingPort::QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) {
  // A question counts as a box and keeps its text; the answer is always No.
  MessageBox(caption, text, icon);
  return false;
}

void ShowError(OperatorPort& port, std::string_view text) {
  port.MessageBox(txt::kCaptionError.en, text, BoxIcon::Error);
  port.SetProgramPageEnabled(true);
}

std::string FormatLogLine(std::string_view text, long long epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  // The stamp uses the local time zone; its 19 characters fit the 32-byte buffer.
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(text);
  line += " (";
  line += stamp;
  line += ")";
  return line;
}

std::string FormatLogLine(std::string_view text) {
  return FormatLogLine(text, static_cast<long long>(std::time(nullptr)));
}

const char* PhaseName(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::Erase: return "erase";
    case ProgressPhase::Write: return "write";
    case ProgressPhase::Verify: return "verify";
    case ProgressPhase::Read: return "read";
  }
  // This is reached only for a value outside the four enumerators.
  return "";
}

namespace {

std::string Amount(double bytes) {
  char out[32];
  // For example, 1023 gives "1023 B" and 1536 gives "1.5 KiB".
  if (bytes < 1024) std::snprintf(out, sizeof out, "%.0f B", bytes);
  else if (bytes < 1024.0 * 1024) std::snprintf(out, sizeof out, "%.1f KiB", bytes / 1024);
  else std::snprintf(out, sizeof out, "%.1f MiB", bytes / (1024.0 * 1024));
  return out;
}

}  // namespace

std::string FormatRate(int64_t bytes, double seconds) {
  // The negated test also sends NaN, zero and negative times to "-".
  if (!(seconds > 0) || bytes < 0) return "-";
  return Amount(static_cast<double>(bytes) / seconds) + "/s";
}

std::string DescribeProgress(const ProgressEvent& e) {
  std::string text = PhaseName(e.phase);
  text += ' ';
  text += Amount(static_cast<double>(e.done));
  text += " / ";
  text += Amount(static_cast<double>(e.total));
  text += ", ";
  text += FormatRate(e.done, e.seconds);
  return text;
}

std::string FormatElapsed(double seconds) {
  // NaN and negative times show as "00:00:00".
  if (!(seconds > 0)) seconds = 0;
  // Floor before rounding truncates fractions: 3725.9 s gives "01:02:05". Hours do not wrap at 24,
  // so 90000 s gives "25:00:00".
  long long total = std::llround(std::floor(seconds));
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
  return out;
}

}  // namespace quorvel
