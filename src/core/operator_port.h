// The one way the core reaches whatever front end runs it (the window or the
// command-line tool): message and question boxes, status panels, progress,
// the log, message pumping, the beep and the PROGRAM page's enabled state.
// The core never prints or shows anything by itself.
//
// Running an operation on a worker thread (the window does; the command line
// runs it on its only thread). The contract a front end follows:
//  - While an operation runs, the worker owns the ProgrammingContext: the
//    front end neither reads nor writes its fields (buffers, options, chip
//    selection) until the handler has returned. It learns what happens only
//    from the calls of this port. The only context calls allowed from other
//    threads are RequestStop() and Running().
//  - Every call of this port may arrive on the worker thread. A port for a
//    GUI forwards them to its own thread (queued for status, progress, log
//    and beep; blocking for the boxes).
//  - MessageBox, QuestionBox and InputBox block the worker until the operator
//    has answered; the answer is their result.
//  - Pump() is a cancellation checkpoint: the operation checks for a stop
//    request right after it returns. On a worker it has nothing to pump and
//    may simply return.
//  - A second operation on the same context is refused as busy, wherever it
//    comes from (a click, a hot key, a timer, a handler run from Pump()).
//  - Nothing in the core depends on which thread runs it; one context is used
//    by one operation at a time, and two contexts (two stations) may run on
//    two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

enum class BoxIcon { Error, Information, Question, Warning };

// What a memory transfer is doing while its progress moves.
enum class ProgressPhase { Erase, Write, Verify, Read };

// One step of a phase: bytes done of the phase's total, and the time the
// phase has taken so far on the operation's clock. A phase starts with done 0
// and ends with done == total (a phase that stops early ends without it).
struct ProgressEvent {
  ProgressPhase phase = ProgressPhase::Read;
  int64_t done = 0;
  int64_t total = 0;
  double seconds = 0;
};

enum class LogColour { Default, Red, Green, Blue };

class OperatorPort {
 public:
  virtual ~OperatorPort() = default;

  // Modal box with an OK button.
  virtual void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) = 0;
  // Modal box with Yes and No buttons; true when the operator answered Yes.
  virtual bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) = 0;
  // Input box; false when the operator cancelled. `answer` holds the default on entry.
  virtual bool InputBox(std::string_view caption, std::string_view prompt, std::string& answer) = 0;

  // Status bar panels: 1 = status text, 3 = elapsed time "hh:mm:ss".
  virtual void SetStatus(int panel, std::string_view text) = 0;

  virtual void ProgressVisible(bool visible) = 0;
  virtual void ProgressMax(int max) = 0;
  virtual void ProgressPosition(int position) = 0;
  // A step of the running phase; a port that shows only a bar takes the
  // bytes done as its position.
  virtual void PhaseProgress(const ProgressEvent& event) { ProgressPosition(static_cast<int>(event.done)); }

  // One finished log line (date and time already added), inserted at the top.
  virtual void InsertLogLine(std::string_view line, LogColour colour) = 0;

  // Lets the front end deliver pending events during a long transfer.
  virtual void Pump() = 0;
  virtual void Beep() = 0;
  virtual void SetProgramPageEnabled(bool enabled) = 0;
};

// A port with no one in front of it: it keeps the texts of the boxes (for a
// message of its owner's), answers every question with No and ignores the rest.
class CollectingPort final : public OperatorPort {
 public:
  void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
  bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
  bool InputBox(std::string_view, std::string_view, std::string&) override { return false; }
  void SetStatus(int, std::string_view) override {}
  void ProgressVisible(bool) override {}
  void ProgressMax(int) override {}
  void ProgressPosition(int) override {}
  void InsertLogLine(std::string_view, LogColour) override {}
  void Pump() override {}
  void Beep() override {}
  void SetProgramPageEnabled(bool) override {}

  int boxes = 0;
  std::string messages;  // box texts, separated by "; "
};

// The error box of every operation: caption "Error", error icon; afterwards the
// PROGRAM page is enabled again.
void ShowError(OperatorPort& port, std::string_view text);

// "text (date time)": the form of every log line of a successful operation.
std::string FormatLogLine(std::string_view text);
// The same for a given local time (seconds since the epoch), for tests.
std::string FormatLogLine(std::string_view text, long long epochSeconds);

// The phase's word: "erase", "write", "verify", "read".
const char* PhaseName(ProgressPhase phase);
// Bytes per second as "12.3 KiB/s" (B/s below one KiB, MiB/s from one MiB);
// "-" while no time has passed.
std::string FormatRate(int64_t bytes, double seconds);
// "write 12.0 / 32.0 KiB, 12.3 KiB/s": what a status line shows of a step.
std::string DescribeProgress(const ProgressEvent& event);

// Elapsed time in the status bar's "hh:mm:ss" form.
std::string FormatElapsed(double seconds);

}  // namespace quorvel
