/*
 * Builds the Programming and Options groups and converts between their widgets and AutoBoxes,
 * ProgramOptions and WindowSettings. The kSteps table drives every per-step loop: the box at index
 * i of steps_ belongs to kSteps[i]. OfferedSteps, Checked, Enable, Show and Store all index the
 * table and the boxes together, so they follow the panel's order. The Reload, Image Data and
 * option boxes are handled one by one outside the table.
 */
#include "ui/program_choices.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

namespace quorvel::ui {
namespace {

using chipdb::Control;

// The Auto steps in the panel's order: the box, the control of the part
// description that enables it, its field of AutoBoxes, whether a new window
// has it checked and its key in the settings file (none for Prewritten Fuse).
struct Step {
  const char* name;
  Control control;
  // This pointer to member lets one loop read or write any step's flag in an AutoBoxes.
  bool AutoBoxes::*field;
  bool checked;
  // It is null for a step that is not kept in the settings file; Show and Store skip such steps.
  bool WindowSettings::*setting;
};
constexpr Step kSteps[] = {
    {"SignatBox", Control::SignatBox, &AutoBoxes::SignatBox, false, &WindowSettings::SignatBox},
    {"EraseBox", Control::EraseBox, &AutoBoxes::EraseBox, true, &WindowSettings::ChipErase},
    {"PreProgramFuseBox", Control::PreProgramFuseBox, &AutoBoxes::PreProgramFuseBox, false, nullptr},
    {"BlankBox", Control::BlankBox, &AutoBoxes::BlankBox, false, &WindowSettings::BlankCheck},
    {"ProgFlBox", Control::ProgFlBox, &AutoBoxes::ProgFlBox, true, &WindowSettings::FlashProgram},
    {"VerifyFlBox", Control::VerifyFlBox, &AutoBoxes::VerifyFlBox, true, &WindowSettings::VerifyFlash},
    {"ProgEEBox", Control::ProgEEBox, &AutoBoxes::ProgEEBox, false, &WindowSettings::EEPromProgram},
    {"VerifyEEBox", Control::VerifyEEBox, &AutoBoxes::VerifyEEBox, false, &WindowSettings::VerifyEEProm},
    {"ProgramFuseBox", Control::ProgramFuseBox, &AutoBoxes::ProgramFuseBox, false, &WindowSettings::FuseProgram},
    {"LockBox", Control::LockBox, &AutoBoxes::LockBox, false, &WindowSettings::LockChip},
};
// steps_ holds exactly ten boxes, so a step added to the table without enlarging steps_ stops the
// build here.
static_assert(std::size(kSteps) == 10);

QCheckBox* NewBox(const char* name, QWidget* parent, bool checked = false) {
  auto* box = new QCheckBox(QString::fromLatin1(name), parent);
  box->setObjectName(name);
  box->setChecked(checked);
  return box;
}

QPushButton* NewButton(const char* name, const char* text, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

AutoBoxes OfferedSteps(const chipdb::CommandControls& commands) {
  // Fields outside kSteps keep the value AllBoxes gives them; each listed step follows the part
  // description.
  AutoBoxes offered = AllBoxes();
  for (const Step& step : kSteps) offered.*step.field = commands.Enabled(step.control);
  return offered;
}

ProgramChoices::ProgramChoices(QWidget* page) : QObject(page) {
  programming_ = new QGroupBox("Programming", page);
  programming_->setObjectName("GroupBox3");
  auto* autoLayout = new QGridLayout(programming_);
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    steps_[i] = NewBox(kSteps[i].name, programming_, kSteps[i].checked);
    // Boxes go to row i % 5 and column i / 5, steps 0 to 4 in the first column and 5 to 9 in the
    // second. For example, VerifyFlBox, index 5, sits at row 0, column 1.
    autoLayout->addWidget(steps_[i], static_cast<int>(i % 5), static_cast<int>(i / 5));
  }
  auto_ = NewButton("StartButton", "Auto", programming_);
  stop_ = NewButton("StopButton", "Stop", programming_);
  for (QPushButton* b : {auto_, stop_}) b->setMinimumHeight(36);
  // Auto and Stop take row 5, below both columns of steps.
  autoLayout->addWidget(auto_, 5, 0);
  autoLayout->addWidget(stop_, 5, 1);

  options_ = new QGroupBox("Options", page);
  options_->setObjectName("GroupBoxOptions");
  auto* optLayout = new QGridLayout(options_);
  xtal_ = NewBox("ClkBox", options_);
  highSpeed_ = NewBox("SpeedBox", options_);
  preverify_ = NewBox("PreverifyBox", options_, true);
  changedDown_ = NewBox("ChangeExec", options_);
  reload_ = NewBox("Reload", options_);
  image_ = NewBox("ImageBox", options_);
  countLimited_ = NewBox("Total_cnt", options_);
  count_ = new QSpinBox(options_);
  count_->setObjectName("CSpinEdit1");
  // The programmer keeps the count in 16 bits, 65535 meaning no limit (that
  // is "Count" unchecked): 1 to 65534 programmings, as `image write --count`.
  count_->setRange(1, 65534);
  erase_ = NewButton("EraseBotton", "Erase", options_);
  optLayout->addWidget(xtal_, 0, 0);
  optLayout->addWidget(erase_, 0, 1);
  optLayout->addWidget(highSpeed_, 1, 0);
  optLayout->addWidget(preverify_, 1, 1);
  optLayout->addWidget(changedDown_, 2, 0);
  optLayout->addWidget(reload_, 3, 0);
  optLayout->addWidget(image_, 4, 0);
  optLayout->addWidget(countLimited_, 5, 0);
  optLayout->addWidget(count_, 5, 1);
}

AutoBoxes ProgramChoices::Checked() const {
  // Fields not set below keep the defaults of AutoBoxes.
  AutoBoxes checked;
  for (size_t i = 0; i < std::size(kSteps); ++i) checked.*kSteps[i].field = steps_[i]->isChecked();
  checked.Reload = reload_->isChecked();
  checked.ImageBox = image_->isChecked();
  return checked;
}

ProgramOptions ProgramChoices::Chosen() const {
  ProgramOptions o;
  o.enabledXtal = xtal_->isChecked();
  o.highSpeed = highSpeed_->isChecked();
  o.preverify = preverify_->isChecked();
  o.changedDown = changedDown_->isChecked();
  o.imageCountLimited = countLimited_->isChecked();
  o.imageCount = count_->value();
  return o;
}

bool ProgramChoices::WritesImage() const {
  const AutoBoxes checked = Checked();
  // Image Data without Program Flash does not count as an image write.
  return checked.ImageBox && checked.ProgFlBox;
}

void ProgramChoices::Enable(const chipdb::CommandControls& commands, bool busy) {
  // A step is offered only when the part enables it and no operation runs; the option boxes are
  // left as they are.
  for (size_t i = 0; i < std::size(kSteps); ++i) steps_[i]->setEnabled(!busy && commands.Enabled(kSteps[i].control));
}

void ProgramChoices::Show(const WindowSettings& s) {
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (kSteps[i].setting) steps_[i]->setChecked(s.*kSteps[i].setting);
  reload_->setChecked(s.ReloadBox);
  preverify_->setChecked(s.Preverify);
}

void ProgramChoices::Store(WindowSettings& s) const {
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (kSteps[i].setting) s.*kSteps[i].setting = steps_[i]->isChecked();
  s.ImageBox = image_->isChecked();
  s.ReloadBox = reload_->isChecked();
  s.Preverify = preverify_->isChecked();
}

}  // namespace quorvel::ui
