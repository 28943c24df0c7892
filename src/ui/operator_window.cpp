/*
 * Puts up the operator window: the Auto and Stop buttons, a production form and a log, all over a
 * station (TProgram) that holds the project and is never shown. Open must run after construction.
 * Until it succeeds, usable_ stays false, Auto stays disabled and the state reads "refused". Each
 * Auto run checks the project lock again, and one failed check refuses the window until Open
 * succeeds again. The station's OperationFinished signal feeds the good and failed counts, and
 * every change goes through UpdatePanel, which reads the station's context again.
 */
#include "ui/operator_window.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/operator_port.h"
#include "station/record/project_lock.h"
#include "ui/file_dialogs.h"
#include "ui/main_window.h"
#include "ui/production_record.h"
#include "ui/qt_port.h"

namespace quorvel::ui {

OperatorWindow::OperatorWindow(TProgram& station, const QString& project, QWidget* parent)
    : QWidget(parent), station_(station), project_(project) {
  setObjectName("OperatorWindow");
  setWindowTitle("Quorvel - " + QFileInfo(project).fileName());
  auto* layout = new QVBoxLayout(this);

  auto* buttons = new QHBoxLayout;
  auto_ = new QPushButton("Auto", this);
  auto_->setObjectName("OperatorAuto");
  auto_->setMinimumHeight(60);
  stop_ = new QPushButton("Stop", this);
  stop_->setObjectName("OperatorStop");
  stop_->setMinimumHeight(60);
  buttons->addWidget(auto_, 3);
  buttons->addWidget(stop_, 1);
  layout->addLayout(buttons);

  auto* panel = new QGroupBox("Production", this);
  panel->setObjectName("OperatorPanel");
  auto* form = new QFormLayout(panel);
  projectLabel_ = new QLabel(project, panel);
  chipLabel_ = new QLabel(panel);
  countsLabel_ = new QLabel(panel);
  countsLabel_->setObjectName("OperatorCounts");
  serialLabel_ = new QLabel(panel);
  serialLabel_->setObjectName("OperatorSerial");
  stateLabel_ = new QLabel(panel);
  stateLabel_->setObjectName("OperatorState");
  form->addRow("Project", projectLabel_);
  form->addRow("Chip", chipLabel_);
  form->addRow("Devices", countsLabel_);
  form->addRow("Next serial", serialLabel_);
  recordLabel_ = new QLabel(panel);
  recordLabel_->setObjectName("OperatorRecord");
  form->addRow("Record", recordLabel_);
  form->addRow("State", stateLabel_);
  layout->addWidget(panel);

  log_ = new QPlainTextEdit(this);
  log_->setObjectName("OperatorLog");
  log_->setReadOnly(true);
  layout->addWidget(log_, 1);

  // Runs through StartAuto so that the lock is checked again on each click.
  connect(auto_, &QPushButton::clicked, this, [this] { StartAuto(); });
  connect(stop_, &QPushButton::clicked, &station_, &TProgram::StopOperation);
  connect(&station_.Port(), &QtOperatorPort::LogLine, this, &OperatorWindow::AddLine);
  // Any outcome other than Done counts as failed, including a stopped run.
  connect(&station_, &TProgram::OperationFinished, this, [this](int outcome) {
    if (static_cast<Outcome>(outcome) == Outcome::Done) ++good_;
    else ++failed_;
    UpdatePanel();
  });
  UpdatePanel();
}

// Maps the three lock states to a yes or no; only Intact may run, and the other two fill `error`
// with text for the operator.
bool OperatorWindow::CheckLock(QString& error) {
  std::string why;
  switch (station::CheckProjectLock(project_.toStdString(), why)) {
    case station::LockState::Intact: return true;
    case station::LockState::Unlocked:
      error = project_ + " is not locked: operator mode runs locked projects only (quorvel-cli project lock " +
              project_ + ")";
      return false;
    case station::LockState::Changed: error = "The project will not run: " + QString::fromStdString(why); return false;
  }
  // Reached only for a lock state outside the three cases, and treated as a refusal.
  return false;
}

// Disables Auto until Open succeeds, writes the reason to the log in red, then redraws the panel.
void OperatorWindow::Refuse(const QString& error) {
  usable_ = false;
  AddLine(error, static_cast<int>(LogColour::Red));
  UpdatePanel();
}

bool OperatorWindow::Open(QString& error) {
  if (!CheckLock(error)) {
    Refuse(error);
    return false;
  }
  // Opened only after the lock check, so a project with changed files is never loaded.
  if (!OpenProjectFile(station_, project_)) {
    error = "The project " + project_ + " could not be opened";
    Refuse(error);
    return false;
  }
  usable_ = true;
  UpdatePanel();
  return true;
}

bool OperatorWindow::StartAuto() {
  // Returns at once when refused or already programming; the Auto button is disabled in both
  // cases, so this mainly guards direct callers.
  if (!usable_ || station_.Busy()) return false;
  QString error;
  // Files may change while the window is open: checked before every chip.
  if (!CheckLock(error)) {
    Refuse(error);
    return false;
  }
  const bool started = station_.StartCommand(chipdb::CommandId::Auto);
  UpdatePanel();
  return started;
}

void OperatorWindow::AddLine(const QString& line, int colour) {
  // The log colour is an index into these four names.
  static const char* const colours[] = {"black", "red", "green", "blue"};
  // An index outside 0–3 falls back to black, so a bad value can never read past the array.
  const int c = colour >= 0 && colour < 4 ? colour : 0;
  // The line is HTML-escaped, so a '<' in a message is shown as text and not parsed as markup.
  log_->appendHtml(QString("<span style=\"color:%1\">%2</span>").arg(colours[c], line.toHtmlEscaped()));
}

void OperatorWindow::UpdatePanel() {
  const ProgrammingContext& ctx = station_.Context();
  chipLabel_->setText(ctx.CurrentChip ? QString::fromStdString(ctx.CurrentChip->Name) : QString("-"));
  countsLabel_->setText(QString("%1 good, %2 failed").arg(good_).arg(failed_));
  // Shows "-" when serial numbering is off, not a stale number.
  serialLabel_->setText(ctx.Serial.SerialOn() ? QString::number(ctx.SerialNumber) : QString("-"));
  // Without a production record object, the label keeps whatever it showed before.
  if (ProductionRecordControls* record = station_.ProductionRecord()) recordLabel_->setText(record->Shown());
  const bool busy = station_.Busy();
  // Refusal wins over busy. A refused window therefore reads "refused" even while an earlier run
  // finishes.
  stateLabel_->setText(!usable_ ? "refused" : busy ? "programming" : "ready");
  auto_->setEnabled(usable_ && !busy);
  stop_->setEnabled(busy);
}

}  // namespace quorvel::ui
