// The window's hold on the station: owns the station with its programmers,
// the operator port the operations talk through and the worker thread that
// runs them. One operation at a time; its progress, log lines and status
// texts arrive as signals on the GUI thread, and its end as
// operationFinished once the worker has been joined. Pages start their
// operations here and listen to the signals instead of reaching into the
// main window.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/operation.h"
#include "station/station.h"
#include "ui/qt_port.h"

class QThread;
class QWidget;

namespace quorvel::ui {

class StationController final : public QObject {
  Q_OBJECT

 public:
  using Body = std::function<Outcome(ProgrammingContext&)>;
  using After = std::function<void(Outcome)>;

  // Boxes the operations ask are shown over `window`.
  explicit StationController(QWidget* window, QObject* parent = nullptr);
  // Stops a running operation (boxes quiet) and joins the worker.
  ~StationController() override;

  // Builds the station; false with `error` (one line) when it could not be built.
  bool Build(const station::StationConfig& config, std::string& error);
  bool HasStation() const { return station_ != nullptr; }
  station::Station& Station() { return *station_; }
  // The programming context; only while no operation runs.
  ProgrammingContext& Context() { return station_->Context(); }
  QtOperatorPort& Port() { return port_; }

  bool Busy() const { return worker_ != nullptr; }
  // Starts `body` on the worker. False when another operation runs (the
  // last outcome then reads Busy and nothing is touched) or there is no
  // station. `after` runs on the GUI thread once the worker ended, after
  // operationEnded and before operationFinished.
  // `step` names the operation in the log line of a failure.
  bool Run(Body body, After after = {}, const QString& step = QString());
  // Asks the running operation to stop (it ends at its next cancel point).
  void Stop();
  // Stops the running operation without boxes and waits for its end (the
  // window is closing); its end is still signalled.
  void StopAndWait();
  Outcome LastOutcome() const { return lastOutcome_; }
  // Marks a refusal made before anything started (a busy station).
  void RefuseBusy() { lastOutcome_ = Outcome::Busy; }
  // The language of the log lines the controller adds itself.
  void SetChinese(bool chinese) { chinese_ = chinese; }

 signals:
  void operationStarted();
  // The worker has ended and been joined: views show the context's state again.
  void operationEnded(int outcome);
  // Then, after the operation's own `after`, for everything that waits for the end.
  void operationFinished(int outcome);
  void progressVisible(bool visible);
  void progressRange(int max);
  void progress(int position);
  // The memory transfer's phase, bytes done of the total and rate.
  void phase(const QString& text);
  void logLine(const QString& line, int colour);
  void status(int panel, const QString& text);

 private:
  void OnWorkerFinished();
  // The end as a log line: a stop, or a failure with its step and its error box.
  void LogEnd(Outcome outcome);

  QtOperatorPort port_;
  std::unique_ptr<station::Station> station_;
  QThread* worker_ = nullptr;
  std::atomic<int> workerOutcome_{0};
  After after_;
  QString step_;
  QString lastError_;  // the last error box of the running operation
  bool chinese_ = false;
  Outcome lastOutcome_ = Outcome::Failed;
};

}  // namespace quorvel::ui
