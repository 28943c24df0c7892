/*
 * Shows a modal fuse and lock bits dialog with two pages, the bit boxes with calibration fields
 * and a checkable navigation list, above the hex edits and the read and write buttons. All three
 * views show one chipdb::FuseDialogModel. An operator change goes into the model, chipdb functions
 * derive the other fields, and ShowModel writes the model back to every view with syncing_ set, so
 * the views' own change signals are ignored. Open copies the context's values into the model, runs
 * the dialog and then writes the mode's values back. Reads and writes run as main-window
 * operations through Run.
 */
#include "ui/fuse_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "chipdb/catalogue.h"
#include "chipdb/fuse_fields.h"
#include "core/fuse_ops.h"
#include "ui/bit_box.h"
#include "ui/fuse_guard.h"
#include "ui/main_window.h"

namespace quorvel::ui {

using chipdb::kExtendedFuse;
using chipdb::kHighFuse;
using chipdb::kLockBits;
using chipdb::kLowFuse;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Each entry holds the English and Chinese text for one object name; Prepare applies them on every
// opening, so they replace the texts the builders set.
constexpr Caption kCaptions[] = {
    {"TabSheet7", {"ConfigBit", "位配置方式"}},
    {"TabSheet8", {"Navigation", "向导方式"}},
    {"GroupBox6", {"Low Fuse Bits", "熔丝低位"}},
    {"GroupBox7", {"High Fuse Bits", "熔丝高位"}},
    {"GroupBox8", {"Extend Fuse Bits", "熔丝扩展位"}},
    {"GroupBox2", {"Lock Bits", "加密位"}},
    {"GroupBox1", {"Calibration", "时钟校正"}},
    {"UpdCalibR", {"Read", "读出"}},
    {"FuseRead", {"Read", "读出"}},
    {"ReadLockBtn", {"Read", "读出"}},
    {"FuseDefault", {"Default", "默认"}},
    {"FuseWrite", {"Write", "写入"}},
    {"WriteLockBtn", {"Write", "写入"}},
    {"LFuseEditLabel", {"LowValue", "低位值  "}},
    {"HFuseEditLabel", {"HighValue", "高位值  "}},
    {"EFuseEditLabel", {"ExtValue", "扩展位值  "}},
    {"LockEditLabel", {"Lock Value", "加密值  "}},
};

// Object names of the boxes, groups and edits, indexed like chipdb::BitGroup.
constexpr const char* kBoxPrefix[4] = {"FuseLBit", "FuseHBit", "FuseEBit", "LB"};
// The four tables are indexed by group 0 to 3, matching kLowFuse, kHighFuse, kExtendedFuse and
// kLockBits, which EnableControls uses as indexes.
constexpr const char* kGroupName[4] = {"GroupBox6", "GroupBox7", "GroupBox8", "GroupBox2"};
constexpr const char* kGroupTitle[4] = {"Low Fuse Bits", "High Fuse Bits", "Extend Fuse Bits", "Lock Bits"};
constexpr const char* kEditName[4] = {"LFuseEdit", "HFuseEdit", "EFuseEdit", "LockEdit"};
constexpr const char* kEditLabel[4] = {"LowValue", "High Value", "Ext Value", "Lock Value"};

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(name);
  // Auto-default is off so that Enter pressed in an edit does not press a button.
  button->setAutoDefault(false);  // Enter in an edit presses nothing
  return button;
}

// "0x%X" of a byte.
QString HexValue(uint8_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

}  // namespace

// Returns the whole caption table as a span.
std::span<const Caption> FuseDialogCaptions() { return kCaptions; }

// The window flags give a fixed-size dialog with a title and a close box only.
TForm2::TForm2(TProgram& window, chipdb::FuseDialogModel& model)
    : QDialog(&window, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      window_(window),
      model_(model) {
  setObjectName("Form2");
  setWindowTitle(QStringLiteral("Fuse&Lock"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog border
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PageControl1");
  pages_->setTabPosition(QTabWidget::South);
  QWidget* config = BuildConfigPage();
  config->setObjectName("TabSheet7");
  pages_->addTab(config, QStringLiteral("ConfigBit"));
  QWidget* navigation = BuildNavigationPage();
  navigation->setObjectName("TabSheet8");
  pages_->addTab(navigation, QStringLiteral("Navigation"));
  column->addWidget(pages_);
  column->addWidget(BuildValuePanel());
  // Enables the controls for mode_'s starting value; Prepare sets the real mode before each
  // showing.
  EnableControls();
}

QWidget* TForm2::BuildConfigPage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  // Boxes are added from bit 7 down, so bit 7 sits on top, and boxes_[g][b] is indexed by bit
  // number. Group 0, bit 7 is named "FuseLBit7". Each box starts as a disabled "NC" until Refresh
  // gives it the part's caption.
  for (int g = 0; g < 4; ++g) {
    auto* group = new QGroupBox(QString::fromLatin1(kGroupTitle[g]), page);
    group->setObjectName(kGroupName[g]);
    auto* stack = new QVBoxLayout(group);
    stack->setSpacing(2);
    for (int b = 7; b >= 0; --b) {
      auto* box = new TBitBox(group);
      box->SetName(QString("%1%2").arg(kBoxPrefix[g]).arg(b));
      box->SetCaption(QStringLiteral("NC"));
      box->setEnabled(false);
      box->setMinimumWidth(92);
      // Capturing g and b tells BoxChanged which model bit the box stands for.
      connect(box, &TBitBox::changed, this, [this, g, b] { BoxChanged(g, b); });
      stack->addWidget(box);
      boxes_[g][b] = box;
    }
    stack->addStretch(1);
    groups_[g] = group;
    row->addWidget(group);
  }
  // Calibration: four read-only fields with their labels on the left.
  auto* calibration = new QGroupBox(QStringLiteral("Calibration"), page);
  calibration->setObjectName("GroupBox1");
  auto* grid = new QGridLayout(calibration);
  for (int j = 0; j < 4; ++j) {
    // The "CalibN" texts stay only where Refresh has no label text from the part.
    calibLabels_[j] = new QLabel(QString("Calib%1").arg(j), calibration);
    calibLabels_[j]->setObjectName(QString("CalibLabel%1").arg(j));
    calib_[j] = new QLineEdit(calibration);
    calib_[j]->setObjectName(QString("Calib%1").arg(j));
    calib_[j]->setReadOnly(true);
    calib_[j]->setFixedWidth(40);
    calib_[j]->setEnabled(false);
    calibLabels_[j]->setBuddy(calib_[j]);
    grid->addWidget(calibLabels_[j], j, 0);
    grid->addWidget(calib_[j], j, 1);
  }
  // The stretch in row 4 pushes the Read button in row 5 to the bottom of the group.
  grid->setRowStretch(4, 1);
  updCalibR_ = Button("UpdCalibR", "Read", calibration);
  connect(updCalibR_, &QPushButton::clicked, this, &TForm2::UpdCalibRClick);
  grid->addWidget(updCalibR_, 5, 0, 1, 2);
  row->addWidget(calibration);
  return page;
}

QWidget* TForm2::BuildNavigationPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget(page);
  list_->setObjectName("CheckListBox1");
  list_->setUniformItemSizes(true);
  // itemChanged fires for programmatic check changes too; LineChanged ignores those through
  // syncing_.
  connect(list_, &QListWidget::itemChanged, this, &TForm2::LineChanged);
  layout->addWidget(list_);
  return page;
}

QWidget* TForm2::BuildValuePanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* values = new QHBoxLayout;
  for (int k = 0; k < 4; ++k) {
    auto* label = new QLabel(QString::fromLatin1(kEditLabel[k]), panel);
    label->setObjectName(QString("%1Label").arg(kEditName[k]));
    auto* edit = new QLineEdit(panel);
    edit->setObjectName(kEditName[k]);
    edit->setFixedWidth(48);
    label->setBuddy(edit);
    // textEdited fires only for the operator's typing, not for setText, so ShowModel's own writes
    // do not come back here.
    connect(edit, &QLineEdit::textEdited, this, [this, k](const QString& text) { EditTyped(k, text); });
    // Once the operator leaves the edit it shows the byte as the others do.
    connect(edit, &QLineEdit::editingFinished, this, [this] { ShowModel(); });
    values->addWidget(label);
    values->addWidget(edit);
    values->addSpacing(8);
    edits_[k] = edit;
  }
  values->addStretch(1);
  grid->addLayout(values, 0, 0);

  auto* buttons = new QHBoxLayout;
  fuseRead_ = Button("FuseRead", "Read", panel);
  fuseDefault_ = Button("FuseDefault", "Default", panel);
  fuseWrite_ = Button("FuseWrite", "Write", panel);
  readLock_ = Button("ReadLockBtn", "Read", panel);
  writeLock_ = Button("WriteLockBtn", "Write", panel);
  connect(fuseRead_, &QPushButton::clicked, this, &TForm2::FuseReadClick);
  connect(fuseDefault_, &QPushButton::clicked, this, &TForm2::FuseDefaultClick);
  connect(fuseWrite_, &QPushButton::clicked, this, &TForm2::FuseWriteClick);
  connect(readLock_, &QPushButton::clicked, this, &TForm2::ReadLockBtnClick);
  connect(writeLock_, &QPushButton::clicked, this, &TForm2::WriteLockBtnClick);
  auto* divider = new QFrame(panel);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);
  buttons->addWidget(fuseRead_);
  buttons->addWidget(fuseDefault_);
  buttons->addWidget(fuseWrite_);
  buttons->addSpacing(12);
  buttons->addWidget(divider);
  buttons->addSpacing(12);
  buttons->addWidget(readLock_);
  buttons->addWidget(writeLock_);
  buttons->addStretch(1);
  grid->addLayout(buttons, 1, 0);
  return panel;
}

// ---- Opening ----------------------------------------------------------------

void TForm2::Open(FuseDialogMode mode) {
  // Does nothing while an operation runs or the dialog is already showing. exec blocks until the
  // dialog closes, and TakeBack then always copies the values back.
  if (window_.Busy() || isVisible()) return;
  Prepare(mode);
  exec();
  TakeBack();
}

void TForm2::Prepare(FuseDialogMode mode) {
  const ProgrammingContext& ctx = window_.Context();
  // PreFuse mode edits PreFuseValues and every other mode edits FuseWriteValues; the lock byte
  // always starts from LockWriteValue.
  model_.FuseBytes = mode == FuseDialogMode::PreFuse ? ctx.PreFuseValues : ctx.FuseWriteValues;
  model_.LockByte = ctx.LockWriteValue;
  mode_ = mode;
  ApplyCaptions(this, kCaptions, window_.Chinese());
  Refresh();
}

void TForm2::TakeBack() {
  ProgrammingContext& ctx = window_.Context();
  // The label is looked up among the main window's children by object name; a name that is not
  // found is skipped.
  auto setLabel = [this](const char* name, const QString& text) {
    if (auto* label = window_.findChild<QLabel*>(name)) label->setText(text);
  };
  const QString fuses = Q(chipdb::FuseValuesText(model_.FuseBytes));
  // Only what the mode let the operator edit goes back: fuse bytes for PreFuse and Fuse, the lock
  // byte for Lock, and both for All.
  switch (mode_) {
    case FuseDialogMode::PreFuse:
      ctx.PreFuseValues = model_.FuseBytes;
      setLabel("Fuse_val1", fuses);
      break;
    case FuseDialogMode::Fuse:
      ctx.FuseWriteValues = model_.FuseBytes;
      setLabel("Fuse_Val2", fuses);
      break;
    case FuseDialogMode::Lock:
      ctx.LockWriteValue = model_.LockByte;
      // HexValue does not pad with zeros, so a lock byte of 12 shows as "0xC".
      setLabel("Lock_Val", HexValue(model_.LockByte));
      break;
    case FuseDialogMode::All:
      ctx.FuseWriteValues = model_.FuseBytes;
      ctx.LockWriteValue = model_.LockByte;
      setLabel("Fuse_Val2", fuses);
      setLabel("Lock_Val", HexValue(model_.LockByte));
      break;
  }
}

void TForm2::Refresh() {
  // Captions and enabled states change with syncing_ set, so no box change reaches the model.
  syncing_ = true;
  for (int g = 0; g < 4; ++g) {
    for (int b = 0; b < 8; ++b) {
      const chipdb::BitBox& bit = model_.boxes[g][b];
      boxes_[g][b]->SetCaption(Q(bit.caption));
      boxes_[g][b]->setEnabled(bit.enabled);
    }
  }
  // The navigation list, rebuilt when the part changed it.
  bool same = list_->count() == static_cast<int>(model_.lines.size());
  for (int i = 0; same && i < list_->count(); ++i) same = list_->item(i)->text() == Q(model_.lines[i].text);
  if (!same) {
    list_->clear();
    // A font 12 px high gives rows of 16 px, and one 18 px high gives 20 px.
    const int rowHeight = std::max(16, list_->fontMetrics().height() + 2);
    for (const chipdb::NavigationLine& line : model_.lines) {
      auto* item = new QListWidgetItem(Q(line.text), list_);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
      item->setSizeHint(QSize(0, rowHeight));
    }
  }
  // Calibration: the fields the part has, labelled with its texts, showing
  // what the last calibration read left.
  const ProgrammingContext& ctx = window_.Context();
  for (int j = 0; j < 4; ++j) {
    calib_[j]->setEnabled(model_.calibEnabled[j]);
    if (model_.calibEnabled[j] && !model_.calibLabels[j].empty()) calibLabels_[j]->setText(Q(model_.calibLabels[j]));
    // Each field shows the context's text from the last calibration read, whether or not it is
    // enabled.
    calib_[j]->setText(Q(ctx.CalibLabels[j]));
  }
  syncing_ = false;
  EnableControls();
  // The bytes are shown into the model's bits and edits first, then the navigation checks are
  // derived from them, and ShowModel sets its own syncing_ while it writes the views.
  chipdb::ShowLockByte(model_);
  chipdb::ShowFuseBytes(model_);
  chipdb::UpdateNavigationChecks(model_);
  ShowModel();
}

void TForm2::EnableControls() {
  // Lock mode disables the fuse groups and lock bits are editable only in Lock and All, so PreFuse
  // and Fuse edit fuses only. While running_ is set, every button is off.
  const bool fuses = mode_ != FuseDialogMode::Lock;
  const bool lock = mode_ == FuseDialogMode::Lock || mode_ == FuseDialogMode::All;
  for (int g : {kLowFuse, kHighFuse, kExtendedFuse}) groups_[g]->setEnabled(fuses);
  groups_[kLockBits]->setEnabled(lock);
  fuseRead_->setEnabled(fuses && !running_);
  fuseDefault_->setEnabled(fuses && !running_);
  fuseWrite_->setEnabled(fuses && !running_);
  readLock_->setEnabled(lock && !running_);
  writeLock_->setEnabled(lock && !running_);
  updCalibR_->setEnabled(model_.updCalibREnabled && !running_);
}

// ---- Keeping the views in step ---------------------------------------------------

void TForm2::ShowModel(int typing) {
  // Only widgets whose state differs are set, which keeps the cursor and signals still for the
  // ones that already agree.
  syncing_ = true;
  for (int g = 0; g < 4; ++g)
    for (int b = 0; b < 8; ++b) {
      const bool state = model_.boxes[g][b].state;
      if (boxes_[g][b]->State() != state) boxes_[g][b]->SetState(state);
    }
  // Bounded by both counts in case the list and the model's lines differ in length.
  for (int i = 0; i < list_->count() && i < static_cast<int>(model_.lines.size()); ++i) {
    const Qt::CheckState check = model_.lines[i].checked ? Qt::Checked : Qt::Unchecked;
    if (list_->item(i)->checkState() != check) list_->item(i)->setCheckState(check);
  }
  for (int k = 0; k < 4; ++k) {
    // The edit being typed in keeps the operator's text (upper case) until
    // the operator leaves it.
    const QString text = k == typing ? edits_[k]->text().toUpper() : Q(model_.edits[k]);
    // setText moves the cursor to the end, so the edit being typed in gets its cursor back. Typing
    // "3f" shows "3F" with the cursor where it was.
    if (edits_[k]->text() != text) {
      const int cursor = edits_[k]->cursorPosition();
      edits_[k]->setText(text);
      if (k == typing) edits_[k]->setCursorPosition(cursor);
    }
  }
  syncing_ = false;
  // Emitted after every ShowModel, including each Refresh, whether or not a byte changed.
  emit BytesChanged();
}

void TForm2::BoxChanged(int group, int bit) {
  if (syncing_) return;
  // The box's new state goes into the model, and UpdateFuseBytesFromBits derives the bytes and
  // edit texts from all the bits.
  model_.boxes[group][bit].state = boxes_[group][bit]->State();
  chipdb::UpdateFuseBytesFromBits(model_);
  ShowModel();
}

void TForm2::LineChanged(QListWidgetItem* item) {
  if (syncing_) return;
  const int line = list_->row(item);
  if (line < 0 || line >= static_cast<int>(model_.lines.size())) return;
  // The clicked row becomes current before CheckListBox1ClickCheck works on that line's index.
  list_->setCurrentRow(line);
  model_.lines[line].checked = item->checkState() == Qt::Checked;
  chipdb::CheckListBox1ClickCheck(model_, line);
  ShowModel();
}

void TForm2::EditTyped(int group, const QString& text) {
  if (syncing_) return;
  chipdb::SetEditText(model_, window_.Port(), group, text.toStdString());
  // Passing the group keeps the operator's own text in that edit while the other views follow the
  // model.
  ShowModel(group);
}

// ---- Buttons ------------------------------------------------------------------

bool TForm2::Run(std::function<Outcome(ProgrammingContext&)> body, std::function<void()> after, QPushButton* button) {
  // running_ turns the buttons off before the operation starts; if StartOperation refuses, they
  // come back at once. The end callback ignores the outcome and always runs after.
  running_ = true;
  EnableControls();
  const bool started = window_.StartOperation(
      std::move(body),
      [this, after = std::move(after)](Outcome) {
        running_ = false;
        EnableControls();
        after();
      },
      button->text().remove('&'));
  if (!started) {
    running_ = false;
    EnableControls();
  }
  return started;
}

void TForm2::FuseReadClick() {
  // A failed read leaves the bytes as the operation left them.
  auto work = std::make_shared<std::array<uint8_t, 3>>(model_.FuseBytes);
  Run([work](ProgrammingContext& ctx) { return ReadFuses(ctx, *work); },
      [this, work] {
        model_.FuseBytes = *work;
        chipdb::ShowFuseBytes(model_);
        chipdb::UpdateNavigationChecks(model_);
        ShowModel();
      },
      fuseRead_);
}

void TForm2::FuseDefaultClick() {
  // Default and the writes check running_ and Busy here; the reads leave that to StartOperation's
  // refusal.
  if (running_ || window_.Busy()) return;
  // The part's default fuse bytes replace the model's, and a beep acknowledges it.
  model_.FuseBytes = window_.Context().ChipInfo.FuseDefault;
  chipdb::ShowFuseBytes(model_);
  chipdb::UpdateNavigationChecks(model_);
  ShowModel();
  QApplication::beep();
}

void TForm2::FuseWriteClick() {
  if (running_ || window_.Busy()) return;
  // The bytes to write go into the context first; GuardedProgramFuse gets the database's
  // fuseDialog as it is when the button is clicked.
  window_.Context().FuseWriteValues = model_.FuseBytes;
  Run([model = window_.Database().fuseDialog](ProgrammingContext& ctx) { return GuardedProgramFuse(ctx, model); },
      [] {}, fuseWrite_);
}

void TForm2::ReadLockBtnClick() {
  auto work = std::make_shared<uint8_t>(model_.LockByte);
  Run([work](ProgrammingContext& ctx) { return ReadLock(ctx, *work); },
      [this, work] {
        model_.LockByte = *work;
        chipdb::ShowLockByte(model_);
        chipdb::UpdateNavigationChecks(model_);
        ShowModel();
      },
      readLock_);
}

void TForm2::WriteLockBtnClick() {
  if (running_ || window_.Busy()) return;
  window_.Context().LockWriteValue = model_.LockByte;
  // The lock bits to compare are taken from the model now, before the operation starts.
  const uint8_t compared = chipdb::VerifiedLockBits(model_);
  Run([compared](ProgrammingContext& ctx) { return LockChipIfChanged(ctx, compared); }, [] {}, writeLock_);
}

void TForm2::UpdCalibRClick() {
  auto work = std::make_shared<std::array<uint8_t, 4>>();
  Run([work](ProgrammingContext& ctx) { return ReadCalibrationValues(ctx, *work); },
      [this] {
        const ProgrammingContext& ctx = window_.Context();
        for (int j = 0; j < 4; ++j) calib_[j]->setText(Q(ctx.CalibLabels[j]));
      },
      updCalibR_);
}

// ---- Closing ---------------------------------------------------------------------

// The close box is the only way out, and not while a read or write runs: the
// opener takes the values back into the context at once.
void TForm2::closeEvent(QCloseEvent* event) {
  // A close while a read or write runs is ignored, so the dialog cannot end in the middle of an
  // operation.
  if (running_) event->ignore();
  else QDialog::closeEvent(event);
}

// A rejection while running is dropped as well, so the dialog stays open until the operation ends.
void TForm2::reject() {
  if (!running_) QDialog::reject();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // Esc closes the dialog like its close box (the values go back to the
  // opener); while a read or write runs it asks that to stop instead.
  if (event->key() == Qt::Key_Escape) {
    // close() goes through closeEvent, which lets the dialog close only when nothing is running.
    if (running_) window_.StopOperation();
    else close();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace quorvel::ui
