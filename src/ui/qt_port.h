// The window's operator port. Every call may come from the worker thread that
// runs an operation: status, progress, log lines and beeps travel to the GUI
// thread as queued signals (progress at most about 30 times a second); the
// boxes are shown modally on the GUI thread while the worker waits for the
// answer.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>

#include "core/operator_port.h"

class QWidget;

namespace quorvel::ui {

class QtOperatorPort final : public QObject, public OperatorPort {
  Q_OBJECT

 public:
  // Boxes are shown over `window` (which lives on the GUI thread).
  explicit QtOperatorPort(QWidget* window);

  void MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
  bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) override;
  bool InputBox(std::string_view caption, std::string_view prompt, std::string& answer) override;
  void SetStatus(int panel, std::string_view text) override;
  void ProgressVisible(bool visible) override;
  void ProgressMax(int max) override;
  void ProgressPosition(int position) override;
  void PhaseProgress(const ProgressEvent& event) override;
  void InsertLogLine(std::string_view line, LogColour colour) override;
  void Pump() override {}  // the GUI thread keeps its own events going
  void Beep() override;
  void SetProgramPageEnabled(bool) override {}  // the window disables its commands itself

  // While set, boxes are not shown: messages are dropped and questions
  // answered No (the window is closing and has stopped the operation).
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // The last position the operation reported (GUI thread, after it ended).
  int LastProgress() const { return position_.load(); }

 signals:
  void StatusChanged(int panel, const QString& text);
  void ProgressVisibleChanged(bool visible);
  void ProgressMaxChanged(int max);
  void ProgressChanged(int position);
  // "write 12.0 KiB / 32.0 KiB, 12.3 KiB/s": at a phase's start and end, and
  // as often as the bar moves in between.
  void PhaseChanged(const QString& text);
  void LogLine(const QString& line, int colour);
  void BeepRequested();
  // A message box was asked for (shown unless quiet), on the GUI thread.
  void BoxAsked(const QString& caption, const QString& text, int icon);

 private:
  enum class BoxKind { Message, Question };
  bool ShowBox(BoxKind kind, const QString& caption, const QString& text, BoxIcon icon);
  bool OnGuiThread() const;

  QWidget* window_;
  std::atomic<bool> quiet_{false};
  std::atomic<int> position_{0};
  std::chrono::steady_clock::time_point lastProgress_{};
  std::chrono::steady_clock::time_point lastPhase_{};
};

}  // namespace quorvel::ui
