#include "ui/program_choices.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <string_view>

namespace quorvel::ui {
namespace {

using chipdb::Control;

// The Auto steps in the panel's order: the box, the control of the part
// description that enables it, its field of AutoBoxes and whether a new
// window has it checked.
struct Step {
  const char* name;
  Control control;
  bool AutoBoxes::*field;
  bool checked;
};
constexpr Step kSteps[] = {
    {"SignatBox", Control::SignatBox, &AutoBoxes::SignatBox, false},
    {"EraseBox", Control::EraseBox, &AutoBoxes::EraseBox, true},
    {"PreProgramFuseBox", Control::PreProgramFuseBox, &AutoBoxes::PreProgramFuseBox, false},
    {"BlankBox", Control::BlankBox, &AutoBoxes::BlankBox, false},
    {"ProgFlBox", Control::ProgFlBox, &AutoBoxes::ProgFlBox, true},
    {"VerifyFlBox", Control::VerifyFlBox, &AutoBoxes::VerifyFlBox, true},
    {"ProgEEBox", Control::ProgEEBox, &AutoBoxes::ProgEEBox, false},
    {"VerifyEEBox", Control::VerifyEEBox, &AutoBoxes::VerifyEEBox, false},
    {"ProgramFuseBox", Control::ProgramFuseBox, &AutoBoxes::ProgramFuseBox, false},
    {"LockBox", Control::LockBox, &AutoBoxes::LockBox, false},
};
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
    autoLayout->addWidget(steps_[i], static_cast<int>(i % 5), static_cast<int>(i / 5));
  }
  auto_ = NewButton("StartButton", "Auto", programming_);
  stop_ = NewButton("StopButton", "Stop", programming_);
  for (QPushButton* b : {auto_, stop_}) b->setMinimumHeight(36);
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

QCheckBox* ProgramChoices::Box(const char* name) const {
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (std::string_view(kSteps[i].name) == name) return steps_[i];
  return nullptr;
}

AutoBoxes ProgramChoices::Checked() const {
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

bool ProgramChoices::WritesImage() const { return image_->isChecked() && Box("ProgFlBox")->isChecked(); }

void ProgramChoices::Enable(const chipdb::CommandControls& commands, bool busy) {
  for (size_t i = 0; i < std::size(kSteps); ++i) steps_[i]->setEnabled(!busy && commands.Enabled(kSteps[i].control));
}

void ProgramChoices::Show(const WindowSettings& s) {
  Box("LockBox")->setChecked(s.LockChip);
  Box("EraseBox")->setChecked(s.ChipErase);
  Box("BlankBox")->setChecked(s.BlankCheck);
  Box("ProgFlBox")->setChecked(s.FlashProgram);
  Box("ProgEEBox")->setChecked(s.EEPromProgram);
  Box("VerifyFlBox")->setChecked(s.VerifyFlash);
  Box("VerifyEEBox")->setChecked(s.VerifyEEProm);
  Box("ProgramFuseBox")->setChecked(s.FuseProgram);
  Box("SignatBox")->setChecked(s.SignatBox);
  reload_->setChecked(s.ReloadBox);
  preverify_->setChecked(s.Preverify);
}

void ProgramChoices::Store(WindowSettings& s) const {
  const AutoBoxes c = Checked();
  s.LockChip = c.LockBox;
  s.ChipErase = c.EraseBox;
  s.BlankCheck = c.BlankBox;
  s.FlashProgram = c.ProgFlBox;
  s.EEPromProgram = c.ProgEEBox;
  s.VerifyFlash = c.VerifyFlBox;
  s.VerifyEEProm = c.VerifyEEBox;
  s.FuseProgram = c.ProgramFuseBox;
  s.SignatBox = c.SignatBox;
  s.ImageBox = c.ImageBox;
  s.ReloadBox = c.Reload;
  s.Preverify = preverify_->isChecked();
}

}  // namespace quorvel::ui
