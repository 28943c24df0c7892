// TForm2, the "Fuse&Lock" dialog: the three fuse bytes and the lock byte as
// 32 bit boxes (page ConfigBit), as a list of named settings (page
// Navigation) and as four hexadecimal edits, kept in step through the fuse
// dialog model of the chip database. Its Read and Write buttons run the fuse,
// lock and calibration operations on the main window's worker. One instance
// lives as long as the main window; the window opens it modally from its
// fuse and lock value fields.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <span>

#include "chipdb/fuse_model.h"
#include "core/context.h"
#include "core/operation.h"
#include "ui/captions.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

namespace quorvel::ui {

class TBitBox;
class TProgram;

// Which value field opened the dialog: what it is given, what it enables and
// what it gives back when it closes.
enum class FuseDialogMode {
  PreFuse,  // Fuse_val1: the prewritten fuse values; the fuse half only
  Fuse,     // Fuse_Val2: the fuse values to write; the fuse half only
  Lock,     // Lock_Val: the lock value; the lock half only
  All,      // SpeedButton3 "...": fuse and lock values, everything enabled
};

class TForm2 final : public QDialog {
  Q_OBJECT

 public:
  TForm2(TProgram& window, chipdb::FuseDialogModel& model);

  // The opener: values in from the context, the dialog shown modally, the
  // values back into the context and the window's value fields, whatever
  // closed it. Nothing happens while an operation runs.
  void Open(FuseDialogMode mode);
  // Open's halves, for a dialog shown without its own event loop.
  void Prepare(FuseDialogMode mode);
  void TakeBack();

  FuseDialogMode Mode() const { return mode_; }
  chipdb::FuseDialogModel& Model() { return model_; }
  // True while one of the dialog's own reads or writes runs.
  bool Running() const { return running_; }
  QTabWidget* Pages() const { return pages_; }

  // FormShow: the captions and enabled flags of the part, then the working
  // bytes in every view.
  void Refresh();

  // The buttons.
  void FuseReadClick();
  void FuseDefaultClick();
  void FuseWriteClick();
  void ReadLockBtnClick();
  void WriteLockBtnClick();
  void UpdCalibRClick();

 signals:
  // The working bytes changed through a view or a read.
  void BytesChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 public slots:
  void reject() override;

 private:
  QWidget* BuildConfigPage();
  QWidget* BuildNavigationPage();
  QWidget* BuildValuePanel();
  // The model's bytes, checks and edits into the controls (no feedback).
  void ShowModel(int typing = -1);
  void EnableControls();
  void BoxChanged(int group, int bit);
  void LineChanged(QListWidgetItem* item);
  void EditTyped(int group, const QString& text);
  // `button` names the step in the log line of a failure.
  bool Run(std::function<Outcome(ProgrammingContext&)> body, std::function<void()> after, QPushButton* button);

  TProgram& window_;
  chipdb::FuseDialogModel& model_;
  FuseDialogMode mode_ = FuseDialogMode::All;
  bool syncing_ = false;
  bool running_ = false;

  QTabWidget* pages_ = nullptr;
  std::array<QGroupBox*, 4> groups_{};  // GroupBox6, 7, 8 (fuses), GroupBox2 (lock)
  std::array<std::array<TBitBox*, 8>, 4> boxes_{};
  QListWidget* list_ = nullptr;
  std::array<QLineEdit*, 4> edits_{};
  std::array<QLineEdit*, 4> calib_{};
  std::array<QLabel*, 4> calibLabels_{};
  QPushButton* fuseRead_ = nullptr;
  QPushButton* fuseDefault_ = nullptr;
  QPushButton* fuseWrite_ = nullptr;
  QPushButton* readLock_ = nullptr;
  QPushButton* writeLock_ = nullptr;
  QPushButton* updCalibR_ = nullptr;
};

// The dialog's captions, applied each time it opens.
std::span<const Caption> FuseDialogCaptions();

}  // namespace quorvel::ui
