/*
 * Implements OperatorPort for the Qt window. Calls that only report something (status, progress,
 * phase, log, beep) emit signals, which reach the GUI thread's receivers. The message, question
 * and input boxes run directly when the caller is already on the port's own thread. Otherwise they
 * are queued there with BlockingQueuedConnection, and the calling worker waits for the answer.
 * Progress and phase signals are throttled to kProgressInterval, while position_ always keeps the
 * latest value. The quiet_ flag suppresses every box.
 */
#include "ui/qt_port.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

namespace quorvel::ui {
namespace {

// The text is passed by pointer and length, because a string_view need not end in a null
// character.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QMessageBox::Icon IconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::Warning: return QMessageBox::Warning;
  }
  // This is reached only for values outside the enumerators.
  return QMessageBox::NoIcon;
}

// About 30 progress updates a second are all a bar can show.
constexpr auto kProgressInterval = std::chrono::milliseconds(33);

}  // namespace

QtOperatorPort::QtOperatorPort(QWidget* window) : window_(window) {}

// The port's boxes must run on the thread the port object belongs to, which is the one whose event
// loop serves the BlockingQueuedConnection below.
bool QtOperatorPort::OnGuiThread() const { return QThread::currentThread() == thread(); }

bool QtOperatorPort::ShowBox(BoxKind kind, const QString& caption, const QString& text, BoxIcon icon) {
  auto show = [this, kind, caption, text, icon]() -> bool {
    // BoxAsked is emitted for messages before the quiet check, so listeners see a message even
    // when no box is shown.
    if (kind == BoxKind::Message) emit BoxAsked(caption, text, static_cast<int>(icon));
    if (quiet_) return false;
    QMessageBox box(IconOf(icon), caption, text,
                    kind == BoxKind::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, window_);
    box.setObjectName(kind == BoxKind::Question ? "QuestionBox" : "MessageBox");
    // An operation asks before it goes on against the odds (another chip in
    // the socket, a file to replace, a fuse that may lock the target out):
    // an Enter must never say yes.
    if (kind == BoxKind::Question) box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  // Queuing a blocking call to the thread the caller is already on would deadlock, so that case
  // calls the lambda directly.
  if (OnGuiThread()) return show();
  bool answer = false;
  QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection, &answer);
  return answer;
}

void QtOperatorPort::MessageBox(std::string_view caption, std::string_view text, BoxIcon icon) {
  ShowBox(BoxKind::Message, Q(caption), Q(text), icon);
}

bool QtOperatorPort::QuestionBox(std::string_view caption, std::string_view text, BoxIcon icon) {
  return ShowBox(BoxKind::Question, Q(caption), Q(text), icon);
}

bool QtOperatorPort::InputBox(std::string_view caption, std::string_view prompt, std::string& answer) {
  const QString title = Q(caption), label = Q(prompt), preset = Q(answer);
  auto ask = [this, title, label, preset]() -> QString {
    if (quiet_) return QString();
    bool ok = false;
    const QString text = QInputDialog::getText(window_, title, label, QLineEdit::Normal, preset, &ok);
    return ok ? text : QString();  // a null text: cancelled
  };
  QString result;
  if (OnGuiThread()) result = ask();
  else QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection, &result);
  // A null string marks cancel, or quiet mode; answer is then left unchanged.
  if (result.isNull()) return false;
  answer = result.toStdString();
  return true;
}

void QtOperatorPort::SetStatus(int panel, std::string_view text) { emit StatusChanged(panel, Q(text)); }

void QtOperatorPort::ProgressVisible(bool visible) { emit ProgressVisibleChanged(visible); }

void QtOperatorPort::ProgressMax(int max) {
  // Resetting the timestamp makes sure the first position after a new maximum is always emitted.
  position_ = 0;
  lastProgress_ = {};
  emit ProgressMaxChanged(max);
}

void QtOperatorPort::ProgressPosition(int position) {
  position_ = position;
  const auto now = std::chrono::steady_clock::now();
  // Updates less than 33 ms after the last emitted one are dropped. For example, positions at 0,
  // 10 and 40 ms emit the first and the last. position_ was already stored, so LastProgress stays
  // exact.
  if (now - lastProgress_ < kProgressInterval) return;
  lastProgress_ = now;
  emit ProgressChanged(position);
}

void QtOperatorPort::PhaseProgress(const ProgressEvent& event) {
  ProgressPosition(static_cast<int>(event.done));
  const auto now = std::chrono::steady_clock::now();
  // A phase's first event (done 0) and last event (done reaching total) always emit their text,
  // whatever the timer says.
  const bool edge = event.done == 0 || event.done >= event.total;
  if (!edge && now - lastPhase_ < kProgressInterval) return;
  lastPhase_ = now;
  emit PhaseChanged(Q(DescribeProgress(event)));
}

void QtOperatorPort::InsertLogLine(std::string_view line, LogColour colour) {
  emit LogLine(Q(line), static_cast<int>(colour));
}

void QtOperatorPort::Beep() { emit BeepRequested(); }

}  // namespace quorvel::ui
