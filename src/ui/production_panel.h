// The PROGRAM page's production panel: the last device's result in large
// letters (PASS in green, FAIL in red, with the failing step or the serial
// number it received), the devices, passes, failures and yield of this
// session, and the serial number the next device receives. Fed with every
// Auto run that reached a device; Reset starts a new session.
#pragma once

#include <QGroupBox>

#include "core/auto_sequence.h"
#include "core/operation.h"
#include "core/texts.h"

class QLabel;
class QPushButton;

namespace quorvel::ui {

class TProgram;

class ProductionPanel final : public QGroupBox {
  Q_OBJECT

 public:
  ProductionPanel(TProgram& window, QWidget* parent);

  // One Auto run ended. Counted as a device when the chain reached one: it
  // succeeded, a step was tried, or it was stopped. A run refused before it
  // touched a chip (no chip, busy, the fuse question answered No) and a write
  // of the programmer's offline image are no devices.
  void Record(const AutoReport& report, Outcome outcome);
  // Zero counters, no last result.
  void Reset();
  // The next serial number as the context holds it now.
  void ShowNextSerial();

  int Devices() const { return passes_ + failures_; }
  int Passes() const { return passes_; }
  int Failures() const { return failures_; }
  // "PASS", "FAIL" (in the interface language), or empty before the first device.
  QString LastResult() const;
  // The production record in use (a file name or a URL without its
  // password; empty: none) and its state ("lost", "cannot be opened"; empty
  // when it works).
  void ShowRecord(const QString& shown, const QString& state);
  const QString& RecordShown() const { return recordShown_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ShowCounters();
  QString T(const Text& text) const;

  TProgram& window_;
  int passes_ = 0;
  int failures_ = 0;
  int lastResult_ = 0;  // 0 none, 1 pass, -1 fail
  QString lastDetail_;
  QLabel* result_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* devices_ = nullptr;
  QLabel* passed_ = nullptr;
  QLabel* failed_ = nullptr;
  QLabel* yield_ = nullptr;
  QLabel* nextSerial_ = nullptr;
  QLabel* record_ = nullptr;
  QString recordShown_, recordState_;
  QPushButton* reset_ = nullptr;
};

}  // namespace quorvel::ui
