// The PROGRAM page's "Programming" group (the Auto panel: its ten steps, Auto
// and Stop) and its "Options" group (XTAL, High Speed, Pre-verify, Changed
// Down, Data Reload, Image Data, the image's Count, Erase). The object owns
// their widgets; the window reads what is chosen through the typed values
// below and fills them from the settings (the object names stay those of the
// settings file and the tests).
#pragma once

#include <QObject>

#include "chipdb/part_description.h"
#include "core/production_state.h"
#include "ui/settings.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QWidget;

namespace quorvel::ui {

struct ProgramOptions {
  bool enabledXtal = false;
  bool highSpeed = false;  // skip blank pages on Flash writes
  bool preverify = true;
  bool changedDown = false;
  bool imageCountLimited = false;
  int imageCount = 1;
};

// The Auto steps the part description enables (Data Reload and Image Data
// always).
AutoBoxes OfferedSteps(const chipdb::CommandControls& commands);

class ProgramChoices final : public QObject {
  Q_OBJECT

 public:
  // Builds both groups as children of `page`.
  explicit ProgramChoices(QWidget* page);

  QGroupBox* Programming() const { return programming_; }
  QGroupBox* Options() const { return options_; }
  QPushButton* AutoButton() const { return auto_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* EraseButton() const { return erase_; }
  // Image Data and the image's Count, which the image controls show and hide.
  QCheckBox* ImageBox() const { return image_; }
  QCheckBox* CountBox() const { return countLimited_; }
  QSpinBox* CountSpin() const { return count_; }

  // The Auto steps checked, with Data Reload and Image Data.
  AutoBoxes Checked() const;
  ProgramOptions Chosen() const;
  // Image Data with Program Flash: Auto writes the offline image.
  bool WritesImage() const;

  // A step is offered when the part description enables it and no operation runs.
  void Enable(const chipdb::CommandControls& commands, bool busy);

  void Show(const WindowSettings& settings);
  void Store(WindowSettings& settings) const;

 private:
  QGroupBox* programming_ = nullptr;
  QGroupBox* options_ = nullptr;
  QPushButton* auto_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* erase_ = nullptr;
  QCheckBox* xtal_ = nullptr;
  QCheckBox* highSpeed_ = nullptr;
  QCheckBox* preverify_ = nullptr;
  QCheckBox* changedDown_ = nullptr;
  QCheckBox* reload_ = nullptr;
  QCheckBox* image_ = nullptr;
  QCheckBox* countLimited_ = nullptr;
  QSpinBox* count_ = nullptr;
  QCheckBox* steps_[10] = {};
};

}  // namespace quorvel::ui
