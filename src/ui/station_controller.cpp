/*
 * Forwards the operator port's signals as the controller's own and runs each operation body on a
 * new QThread, whose outcome comes back through an atomic. The worker's finished signal reaches
 * OnWorkerFinished on the controller's thread. That method joins and deletes the thread, logs a
 * stop or a failure, and emits operationEnded. It then calls the stored after and emits
 * operationFinished. Error boxes shown while a worker exists are remembered, so a failure's log
 * line can quote the last one.
 */
#include "ui/station_controller.h"

#include <QEventLoop>
#include <QThread>
#include <utility>

#include "core/operator_port.h"
#include "core/texts.h"
#include "ui/window_texts.h"

namespace quorvel::ui {

StationController::StationController(QWidget* window, QObject* parent) : QObject(parent), port_(window) {
  setObjectName("StationController");
  connect(&port_, &QtOperatorPort::StatusChanged, this, &StationController::status);
  connect(&port_, &QtOperatorPort::ProgressVisibleChanged, this, &StationController::progressVisible);
  connect(&port_, &QtOperatorPort::ProgressMaxChanged, this, &StationController::progressRange);
  connect(&port_, &QtOperatorPort::ProgressChanged, this, &StationController::progress);
  connect(&port_, &QtOperatorPort::PhaseChanged, this, &StationController::phase);
  connect(&port_, &QtOperatorPort::LogLine, this, &StationController::logLine);
  connect(&port_, &QtOperatorPort::BoxAsked, this, [this](const QString&, const QString& text, int icon) {
    // Only error boxes shown during an operation count, and the newest replaces any earlier one.
    if (worker_ && icon == static_cast<int>(BoxIcon::Error)) lastError_ = text;
  });
}

StationController::~StationController() {
  if (worker_) {
    port_.SetQuiet(true);
    // The stop is requested before the blocking wait; station_ is reset only after the join,
    // because the worker still uses its context.
    station_->Context().RequestStop();
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
  }
  station_.reset();
}

bool StationController::Build(const station::StationConfig& config, std::string& error) {
  station::BuildResult built = station::Station::Build(config, port_);
  if (!built.station) {
    error = built.message;
    return false;
  }
  station_ = std::move(built.station);
  return true;
}

bool StationController::Run(Body body, After after, const QString& step) {
  if (worker_) {
    lastOutcome_ = Outcome::Busy;
    return false;
  }
  // With no station, Run returns false and leaves the last outcome as it was.
  if (!station_) return false;
  ProgrammingContext& ctx = station_->Context();
  after_ = std::move(after);
  step_ = step;
  lastError_.clear();
  // The body runs against the station's context; its outcome goes into an atomic that is read only
  // after the thread has finished.
  worker_ = QThread::create([this, body = std::move(body), &ctx] { workerOutcome_ = static_cast<int>(body(ctx)); });
  worker_->setObjectName("operation");
  connect(worker_, &QThread::finished, this, &StationController::OnWorkerFinished);
  emit operationStarted();
  worker_->start();
  return true;
}

void StationController::Stop() {
  if (worker_) station_->Context().RequestStop();
}

void StationController::StopAndWait() {
  if (!worker_) return;
  port_.SetQuiet(true);
  Stop();
  QEventLoop wait;
  connect(this, &StationController::operationFinished, &wait, &QEventLoop::quit);
  // If the worker has already finished but its queued finished signal is still waiting, the loop
  // handles it and quits on operationFinished.
  if (worker_) wait.exec();
}

void StationController::OnWorkerFinished() {
  if (!worker_) return;
  // finished is emitted from the worker thread itself, so wait() ensures the thread has fully
  // returned before it is deleted.
  worker_->wait();
  delete worker_;
  worker_ = nullptr;
  lastOutcome_ = static_cast<Outcome>(workerOutcome_.load());
  const int outcome = static_cast<int>(lastOutcome_);
  LogEnd(lastOutcome_);
  emit operationEnded(outcome);
  // exchange empties after_ before the call, so an after that starts a new Run keeps that run's
  // own after.
  if (auto after = std::exchange(after_, {})) after(lastOutcome_);
  emit operationFinished(outcome);
}

void StationController::LogEnd(Outcome outcome) {
  auto tr = [this](const Text& text) { return QString::fromUtf8(Tr(text, chinese_)); };
  const int red = static_cast<int>(LogColour::Red);
  if (outcome == Outcome::Cancelled) {
    emit logLine(QString::fromStdString(FormatLogLine(Tr(txt::kOperationCancelled, chinese_))), red);
  } else if (outcome == Outcome::Failed || outcome == Outcome::NoChip) {
    const QString step = step_.isEmpty() ? tr(wtxt::kOperationStep) : step_;
    // The error box's lines as one log line (a question answered No has none).
    const QString line = lastError_.isEmpty() ? tr(wtxt::kStepFailed).arg(step)
                                              : tr(wtxt::kStepFailedSaying).arg(step, lastError_.simplified());
    emit logLine(QString::fromStdString(FormatLogLine(line.toStdString())), red);
  }
}

}  // namespace quorvel::ui
