// The programmer's controls of the main window: the mode button
// (ToolButton15), the family button (ToolButton17), the target power boxes
// (PowerOn, PowerSelect "3.3V"), "Hardware SN" (BitBtn5) with its label
// (Label5), the speed track bar's hint, and the firmware update on the CONFIG
// page (UpdateFireware with its gauge CGauge2). The identification runs on
// the GUI thread while no operation runs; everything else that talks to the
// programmer runs on the worker through the window's operation frame.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "core/programmer_identity.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace quorvel::ui {

class TProgram;

class ProgrammerControls final : public QObject {
  Q_OBJECT

 public:
  // Finds its widgets below `window` by object name and takes their clicks.
  explicit ProgrammerControls(TProgram& window);

  // IdentifyProgrammer: true when the HID programmer answered (its model line
  // is in the log); false when none was found. Only while no operation runs.
  bool Identify();
  // Shows the state on the buttons, boxes, label and the window title.
  void Show();
  // Takes what the widgets show now (the settings put the pictures there) and shows it.
  void Refresh() {
    TakeFromWidgets();
    Show();
  }
  // What the firmware update does once a file was chosen: false when it
  // could not start (another operation runs).
  bool UpdateFirmware(const QString& path);
  const ProgrammerPanel& Panel() const { return panel_; }

  // The clicks.
  void ModeClick();
  void FamilyClick();
  void PowerClick();
  void SupplyClick();
  void SerialNumberClick();
  void UpdateFirewareClick();

 private:
  using Step = std::function<void(ProgrammingContext&, ProgrammerUtilities*, ProgrammerPanel&)>;
  // Runs `step` on the worker with a copy of the panel; the copy is shown once it ended.
  bool Run(Step step);
  // What the operator changed on the widgets since the last Show.
  void TakeFromWidgets();
  ModeSettings Settings() const;

  TProgram& window_;
  ProgrammerPanel panel_;
  QToolButton* mode_;
  QToolButton* family_;
  QCheckBox* power_;
  QCheckBox* supply_;
  QPushButton* serial_;
  QLabel* number_;
  QPushButton* update_;
  QProgressBar* gauge_;
  QSlider* speed_;
};

}  // namespace quorvel::ui
