/*
 * Builds JSON text by hand and runs the --json mode. The JsonOutput constructor points descriptors
 * 1 and 2 at pipes and starts one Pump thread per pipe: standard-output lines become "output"
 * objects, standard-error bytes are copied to the saved descriptor while its last lines are kept.
 * Every object goes through Emit, which writes one whole line to the saved standard output under
 * lock_. Finish must be the last call: its Restore puts the descriptors back and joins both
 * readers before the result is built from the exit status, the kept lines, the last declined
 * question and the reported values.
 */
#include "cli/json_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace quorvel::cli {

namespace {

// Set by SetActiveJsonOutput and cleared by the destructor only while it still points at that
// object; null means no --json, and then ReportValue does nothing.
std::atomic<JsonOutput*> g_active{nullptr};

// A steady clock, so the "t" and "elapsed" values never go backwards when the wall clock is set.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The length of the valid UTF-8 sequence at `s[i]`, 0 when there is none
// (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
size_t Utf8Length(std::string_view s, size_t i) {
  // b reads without a bounds check; each use past k = 0 comes after tail has checked that the byte
  // exists.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto tail = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out: their two-byte forms could only encode U+0000 to U+007F, which
  // would be overlong.
  if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (b0 == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b(1) >= 0xA0) return 0;  // surrogate halves
    return 3;
  }
  // Leads from 0xF5 up would start values above U+10FFFF.
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (b0 == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Reached by continuation bytes 0x80-0xBF used as leads, 0xC0, 0xC1 and 0xF5-0xFF.
  return 0;
}

// Retries short writes and EINTR until every byte is out; false on any other error or a zero-byte
// write, with the bytes already written left in place.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The returns after the switches cover values outside the enumerators.
const char* IconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return "error";
    case BoxIcon::Information: return "information";
    case BoxIcon::Question: return "question";
    case BoxIcon::Warning: return "warning";
  }
  return "information";
}

const char* ColourName(LogColour colour) {
  switch (colour) {
    case LogColour::Default: return "default";
    case LogColour::Red: return "red";
    case LogColour::Green: return "green";
    case LogColour::Blue: return "blue";
  }
  return "default";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A whole valid sequence is copied as it stands, so multi-byte text stays readable.
      if (const size_t n = Utf8Length(text, i); n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        // A byte outside valid UTF-8: its Latin-1 character.
        out += static_cast<char>(0xC0 | (c >> 6));
        // For example 0xE9 becomes 0xC3 0xA9, the UTF-8 of U+00E9.
        out += static_cast<char>(0x80 | (c & 0x3F));
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// body_ starts with "{" and never holds the closing brace, which Text adds, so keys can still be
// added after Text. Repeated keys are not checked: both are written.
void JsonObject::Key(std::string_view key) {
  body_ += body_.empty() ? "{" : ",";
  body_ += JsonString(key);
  body_ += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  body_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, long long number) {
  Key(key);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, double number) {
  Key(key);
  char text[32];
  // Three decimals, e.g. 1.23456 becomes 1.235; "t", "elapsed" and the transfer rates print this
  // way.
  std::snprintf(text, sizeof text, "%.3f", number);
  body_ += text;
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddNull(std::string_view key) {
  Key(key);
  body_ += "null";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

CommandResult JsonResult(int exitStatus, const std::string& lastErrorBox, const std::string& lastErrorLine) {
  CommandResult r;
  switch (exitStatus) {
    // Returns at once, so a successful command has empty error and message even if an error box
    // was shown.
    case 0: r.outcome = "done"; return r;
    case 2: r.outcome = r.error = "usage"; break;
    case 130: r.outcome = r.error = "cancelled"; break;
    default: r.outcome = r.error = "failed"; break;
  }
  // What the operator was shown: the error box, else the command's own line
  // (without the program's name).
  r.message = lastErrorBox;
  if (r.message.empty()) {
    r.message = lastErrorLine;
    // A starts-with test: "quorvel-cli: no chip found" becomes "no chip found"; lines that do not
    // start with the program's name are kept whole.
    if (r.message.rfind("quorvel-cli", 0) == 0) {
      if (const size_t colon = r.message.find(": "); colon != std::string::npos) r.message.erase(0, colon + 2);
    }
  }
  return r;
}

JsonOutput::JsonOutput() : startNs_(NowNs()) {
  // Flushes first so text buffered before --json started reaches the real stdout and stderr, not
  // the pipes.
  std::fflush(stdout);
  std::fflush(stderr);
  // Copies at descriptor 3 or above keep the originals for JSON and pass-through, and
  // close-on-exec keeps child processes from holding them.
  jsonFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  stderrFd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // On any failure savedOut_ stays -1, so Restore does nothing and no reader thread starts; JSON
  // then falls back to descriptor 1.
  if (jsonFd_ < 0 || stderrFd_ < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // Without pipes the lines still come out, only not separated.
    if (jsonFd_ < 0) jsonFd_ = STDOUT_FILENO;
    return;
  }
  ::dup2(out[1], STDOUT_FILENO);
  ::dup2(err[1], STDERR_FILENO);
  ::close(out[1]);
  ::close(err[1]);
  // savedOut_ marks the redirection as active; after the dup2 calls and the closes, descriptors 1
  // and 2 are the pipes' only writers, which is what lets Restore end the readers.
  savedOut_ = jsonFd_;
  savedErr_ = stderrFd_;
  // Each thread owns its read end and closes it when its loop ends.
  outReader_ = std::thread([this, fd = out[0]] { Pump(fd, true); });
  errReader_ = std::thread([this, fd = err[0]] { Pump(fd, false); });
}

JsonOutput::~JsonOutput() {
  // Restore runs first, so no reader still writes to stderrFd_ when it is closed.
  Restore();
  // Above 2 only, so the fallback jsonFd_ of 1 is never closed.
  if (jsonFd_ > STDERR_FILENO) ::close(jsonFd_);
  if (stderrFd_ > STDERR_FILENO) ::close(stderrFd_);
  if (g_active.load() == this) g_active = nullptr;
}

void JsonOutput::Restore() {
  // Does nothing when called again: Finish calls it and the destructor calls it once more.
  if (savedOut_ < 0) return;
  // Flushes stdio so the last buffered bytes enter the pipes before they lose their writers.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut_, STDOUT_FILENO);
  ::dup2(savedErr_, STDERR_FILENO);
  savedOut_ = savedErr_ = -1;
  // The pipes' last writers are gone: the readers see their end.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void JsonOutput::Pump(int from, bool isOutput) {
  std::string line;
  char buffer[4096];
  auto take = [&](bool end) {
    // Splits off each complete line, and at the end also the unterminated rest: "ab\ncd" gives
    // "ab" now and keeps "cd" for the next read or the end.
    for (size_t nl; (nl = line.find('\n')) != std::string::npos || (end && !line.empty());) {
      std::string one = line.substr(0, nl);
      line.erase(0, nl == std::string::npos ? line.size() : nl + 1);
      if (isOutput) {
        // Every standard-output line, empty ones included, becomes its own object.
        Emit("output", JsonObject().Add("text", one));
      } else if (!one.empty()) {
        // The program's own lines say what went wrong; a usage line or the
        // help after them does not.
        std::lock_guard<std::mutex> hold(lock_);
        // lastProgramLine_ keeps only lines that start with the program's name; Finish prefers it
        // over lastErrorLine_, the last non-empty line of any kind.
        if (one.rfind("quorvel-cli", 0) == 0) lastProgramLine_ = one;
        lastErrorLine_ = one;
      }
    }
  };
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 means every writer is closed, which happens after Restore; other errors end the loop too.
    if (n <= 0) break;
    // Standard error goes on as it comes (a prompt has no line end).
    if (!isOutput) WriteAll(stderrFd_, buffer, static_cast<size_t>(n));
    line.append(buffer, static_cast<size_t>(n));
    take(false);
  }
  take(true);
  ::close(from);
}

double JsonOutput::Seconds() const { return static_cast<double>(NowNs() - startNs_) / 1e9; }

void JsonOutput::Emit(std::string_view type, const JsonObject& object) {
  // Builds {"type":...,"t":...}, drops its closing brace and splices in the object without its
  // opening brace: {"text":"x"} gives {"type":"output","t":0.123,"text":"x"}, while an empty "{}"
  // only closes the line.
  std::string line = JsonObject().Add("type", type).Add("t", Seconds()).Text();
  const std::string rest = object.Text();
  line.pop_back();
  if (rest.size() > 2) line += "," + rest.substr(1);
  else line += "}";
  line += '\n';
  // One lock per whole line, so objects from the readers and from the command's threads never
  // interleave.
  std::lock_guard<std::mutex> hold(lock_);
  WriteAll(jsonFd_, line.data(), line.size());
}

namespace {
// Puts the programmer key first when there is one.
JsonObject From(std::string_view programmer) {
  JsonObject o;
  if (!programmer.empty()) o.Add("programmer", programmer);
  return o;
}
}  // namespace

void JsonOutput::Message(std::string_view caption, std::string_view text, BoxIcon icon, std::string_view programmer) {
  Emit("message", From(programmer).Add("level", IconName(icon)).Add("caption", caption).Add("text", text));
}

void JsonOutput::Question(std::string_view caption, std::string_view text, bool answer, std::string_view programmer) {
  // Only questions outside a gang are remembered; Finish quotes the last declined one when nothing
  // else explains a failing exit status.
  if (!answer && programmer.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    lastDeclined_ = text;
  }
  Emit("question", From(programmer).Add("caption", caption).Add("text", text).Add("answer", answer));
}

void JsonOutput::Input(std::string_view caption, std::string_view prompt, const std::string* answer,
                       std::string_view programmer) {
  JsonObject o = From(programmer);
  o.Add("caption", caption).Add("prompt", prompt);
  if (answer) o.Add("answer", *answer);
  else o.AddNull("answer");
  Emit("input", o);
}

void JsonOutput::Status(std::string_view text, std::string_view programmer) {
  Emit("status", From(programmer).Add("text", text));
}

void JsonOutput::Progress(std::string_view phase, int done, int total, std::string_view programmer,
                          const ProgressEvent* event) {
  JsonObject o = From(programmer);
  o.Add("phase", phase).Add("done", done).Add("total", total);
  if (event) {
    o.Add("stage", PhaseName(event->phase)).Add("seconds", event->seconds);
    // The rate comes from the transfer's bytes done; it is null when no time has passed, which
    // avoids dividing by zero.
    if (event->seconds > 0) o.Add("bytes_per_second", static_cast<double>(event->done) / event->seconds);
    else o.AddNull("bytes_per_second");
  }
  Emit("progress", o);
}

void JsonOutput::Log(std::string_view line, LogColour colour, std::string_view programmer) {
  Emit("log", From(programmer).Add("text", line).Add("colour", ColourName(colour)));
}

// A later value for the same key replaces the earlier one; the map writes them in key order, not
// in the order reported.
void JsonOutput::SetValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  values_[key] = value;
}

void JsonOutput::Start(const std::string& command) {
  Emit("start", JsonObject().Add("command", command).Add("program", "quorvel-cli").Add("version", QUORVEL_VERSION));
}

void JsonOutput::Finish(const std::string& command, int exitStatus, const std::string& lastErrorBox) {
  // Restore first: joining the readers makes the kept lines final and puts every output object
  // before the result.
  Restore();
  std::string errorLine;
  JsonObject values;
  {
    std::lock_guard<std::mutex> hold(lock_);
    errorLine = lastProgramLine_.empty() ? lastErrorLine_ : lastProgramLine_;
    for (const auto& [key, value] : values_) values.Add(key, value);
  }
  CommandResult r = JsonResult(exitStatus, lastErrorBox, errorLine);
  // Only a plain failure takes the code; usage and cancelled outcomes keep their own.
  if (r.error == "failed" && !errorCode_.empty()) r.error = errorCode_;
  // A command that ended because the operator answered No says so.
  if (r.message.empty() && exitStatus != 0 && !lastDeclined_.empty()) r.message = "declined: " + lastDeclined_;
  JsonObject o;
  o.Add("command", command).Add("outcome", r.outcome).Add("exit_status", exitStatus);
  if (r.error.empty()) o.AddNull("error");
  else o.Add("error", r.error);
  o.Add("message", r.message).AddRaw("values", values.Text()).Add("elapsed", Seconds());
  Emit("result", o);
}

std::string HexByte(uint8_t byte) {
  char text[8];
  // Uppercase with two digits: 226 gives "0xE2".
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Stops at "--": in read-flash -- --json the last word is an argument, so the result is false.
bool WantsJson(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--") return false;
    if (w == "--json") return true;
  }
  return false;
}

JsonOutput* ActiveJsonOutput() { return g_active.load(); }
void SetActiveJsonOutput(JsonOutput* json) { g_active = json; }

void ReportValue(const std::string& key, const std::string& value) {
  if (JsonOutput* json = g_active.load()) json->SetValue(key, value);
}

}  // namespace quorvel::cli
