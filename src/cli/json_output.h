// --json: every command prints one JSON object per line on standard output
// and nothing else there. The objects (their "type" first, "t" the seconds
// since the start):
//   start     command, program, version
//   status    text (the status bar's first panel: the phase now running)
//   progress  phase, done, total; for a memory transfer also stage (erase,
//             write, verify, read), seconds and bytes_per_second
//   log       text, colour
//   message   level (error, information, warning, question), caption, text
//   question  caption, text, answer (true: Yes)
//   input     caption, prompt, answer (null: cancelled)
//   output    text: one line the command would have printed for a person
//   device    the result of one programmer of a gang (see cmd_gang.cpp)
//   result    command, outcome, exit_status, error, message, values, elapsed
// Whatever else the command prints for a person goes to standard error.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/operator_port.h"

namespace quorvel::cli {

// `text` as a JSON string, quotes included. Valid UTF-8 passes unchanged;
// each byte that is not part of valid UTF-8 is taken as Latin-1 (0x80-0xFF
// become U+0080-U+00FF), so any file name or message gives valid JSON.
std::string JsonString(std::string_view text);

// One JSON object, built key by key in the order given.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  JsonObject& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
  JsonObject& Add(std::string_view key, long long number);
  JsonObject& Add(std::string_view key, int number) { return Add(key, static_cast<long long>(number)); }
  JsonObject& Add(std::string_view key, double number);
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& AddNull(std::string_view key);
  // `json` must already be JSON text (an object, an array, a number).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string Text() const { return body_.empty() ? "{}" : body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

// What a finished command amounts to. The outcome is one of "done",
// "failed", "usage", "cancelled"; `error` names the kind of failure (empty
// when the command succeeded); `message` says what went wrong as the operator
// was told.
struct CommandResult {
  std::string outcome;
  std::string error;
  std::string message;
};

// The result of a command from its exit status, the text of the last error
// box it showed and the last line it wrote to standard error.
CommandResult JsonResult(int exitStatus, const std::string& lastErrorBox, const std::string& lastErrorLine);

// The JSON lines of one run of quorvel-cli. While it lives, standard output
// (file descriptor 1) goes into it: every line printed there becomes an
// "output" object; standard error passes through unchanged, its last line
// kept for the result's message. Lines from several threads never mix.
class JsonOutput {
 public:
  JsonOutput();
  ~JsonOutput();
  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;

  // Writes `object` (its "type" and "t" put first) as one line.
  void Emit(std::string_view type, const JsonObject& object);

  // The port's calls, as objects; `programmer` (a gang's programmer id, else
  // empty) is added as the key "programmer".
  void Message(std::string_view caption, std::string_view text, BoxIcon icon, std::string_view programmer = {});
  void Question(std::string_view caption, std::string_view text, bool answer, std::string_view programmer = {});
  void Input(std::string_view caption, std::string_view prompt, const std::string* answer,
             std::string_view programmer = {});
  void Status(std::string_view text, std::string_view programmer = {});
  // `event`: the memory transfer's step, when the progress comes from one.
  void Progress(std::string_view phase, int done, int total, std::string_view programmer = {},
                const ProgressEvent* event = nullptr);
  void Log(std::string_view line, LogColour colour, std::string_view programmer = {});

  // A value the command read (the signature, a fuse byte), for the result.
  void SetValue(const std::string& key, const std::string& value);

  void Start(const std::string& command);
  // Restores standard output and error, then writes the result object.
  // The error code of the operation that failed, when one did: the result's
  // `error` then names it instead of the plain "failed".
  void SetErrorCode(std::string code) { errorCode_ = std::move(code); }
  void Finish(const std::string& command, int exitStatus, const std::string& lastErrorBox);

  double Seconds() const;

 private:
  std::string errorCode_;
  void Pump(int from, bool isOutput);
  void Restore();

  std::mutex lock_;
  int jsonFd_ = -1;    // where the JSON lines go: the original standard output
  int stderrFd_ = -1;  // the original standard error
  int savedOut_ = -1, savedErr_ = -1;
  std::thread outReader_, errReader_;
  std::string lastErrorLine_, lastProgramLine_;
  std::string lastDeclined_;  // the last question answered No
  std::map<std::string, std::string> values_;
  int64_t startNs_ = 0;
};

// True when the command line asks for --json (before any "--").
bool WantsJson(const std::vector<std::string>& words);

// The run's JSON output; null without --json.
JsonOutput* ActiveJsonOutput();
void SetActiveJsonOutput(JsonOutput* json);
// Tells the result object a value the command read ("signature", "low", ...);
// nothing without --json.
void ReportValue(const std::string& key, const std::string& value);
// A byte as the values show it: "0xE2".
std::string HexByte(uint8_t byte);

}  // namespace quorvel::cli
