#include "ui/config_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "core/context.h"

namespace quorvel::ui {
namespace {

// Widgets side by side in one form row (the page keeps the window's height).
QWidget* Beside(std::initializer_list<QWidget*> widgets, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : widgets) {
    w->setParent(row);
    layout->addWidget(w);
  }
  return row;
}

// The "inverted" box beside each line of a cable group, named prefix +
// Reset / Sck / Mosi / Miso.
QCheckBox* InvertedBox(const char* prefix, const char* suffix, QWidget* parent) {
  auto* box = new QCheckBox("inverted", parent);
  box->setObjectName(QString::fromLatin1(prefix) + QString::fromLatin1(suffix));
  return box;
}

QLineEdit* Edit(const char* name, const char* text, QWidget* parent) {
  auto* e = new QLineEdit(QString::fromLatin1(text), parent);
  e->setObjectName(name);
  return e;
}

QComboBox* Combo(const char* name, const QStringList& items, int index, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  c->setCurrentIndex(index);
  return c;
}

// A list position from the settings; one the list does not have shows nothing.
void ShowIndex(QComboBox* combo, int value) { combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : -1); }

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

ConfigPage::ConfigPage(std::vector<station::NamedWiring> wirings, QWidget* parent)
    : QWidget(parent), wirings_(std::move(wirings)) {
  auto* grid = new QGridLayout(this);

  // The named wirings of the data folder: choosing one fills the group's fields.
  auto wiringList = [this](const char* name, bool serial, QWidget* group) {
    auto* c = new QComboBox(group);
    c->setObjectName(name);
    c->addItem(QString());  // as the fields below say
    for (const station::NamedWiring& w : wirings_) {
      if (w.serial != serial) continue;
      c->addItem(QString::fromStdString(w.name));
      c->setItemData(c->count() - 1, QString::fromStdString(w.about), Qt::ToolTipRole);
    }
    connect(c, &QComboBox::textActivated, this, &ConfigPage::ApplyWiring);
    return c;
  };

  auto* lpt = new QGroupBox("Parallel Port Programmer", this);
  lpt->setObjectName("GroupBoxParallel");
  auto* lptForm = new QFormLayout(lpt);
  address_ = Edit("PrintAdr", "0x378", lpt);
  dataBegin_ = Edit("PportBegin", "0x04", lpt);
  dataEnd_ = Edit("PportEnd", "0x0c", lpt);
  controlBegin_ = Edit("PctrBegin", "0x00", lpt);
  controlEnd_ = Edit("PctrEnd", "0x00", lpt);
  lptForm->addRow("Port address", Beside({address_, new QLabel("Wiring", lpt), wiringList("PWiring", false, lpt)}, lpt));
  lptForm->addRow("Data port begin", dataBegin_);
  lptForm->addRow("Data port end", dataEnd_);
  lptForm->addRow("Control port begin", controlBegin_);
  lptForm->addRow("Control port end", controlEnd_);
  QStringList outputs;
  for (int bit = 0; bit < 8; ++bit) outputs << QString("Data Port bit%1 (Pin%2)").arg(bit).arg(bit + 2);
  outputs << "Ctr  Port bit0 (Pin1)"
          << "Ctr  Port bit1 (Pin14)"
          << "Ctr  Port bit2 (Pin16)"
          << "Ctr  Port bit3 (Pin17)";
  const QStringList inputs = {"State Port bit3 (Pin15)", "State Port bit4 (Pin13)", "State Port bit5 (Pin12)",
                              "State Port bit6 (Pin10)", "State Port bit7 (Pin11)"};
  LineBoxes& p = parallel_;
  p.reset = Combo("Preset", outputs, 7, lpt);
  p.mosi = Combo("Pmosi", outputs, 5, lpt);
  p.sck = Combo("Psck", outputs, 4, lpt);
  p.miso = Combo("Pmiso", inputs, 3, lpt);
  p.resetInverted = InvertedBox("Pinv", "Reset", lpt);
  p.mosiInverted = InvertedBox("Pinv", "Mosi", lpt);
  p.sckInverted = InvertedBox("Pinv", "Sck", lpt);
  p.misoInverted = InvertedBox("Pinv", "Miso", lpt);
  lptForm->addRow("RESET", Beside({p.reset, p.resetInverted}, lpt));
  lptForm->addRow("MOSI", Beside({p.mosi, p.mosiInverted}, lpt));
  lptForm->addRow("SCK", Beside({p.sck, p.sckInverted}, lpt));
  lptForm->addRow("MISO", Beside({p.miso, p.misoInverted}, lpt));
  grid->addWidget(lpt, 0, 0);

  auto* com = new QGroupBox("Serial Port Programmer", this);
  com->setObjectName("GroupBoxSerial");
  auto* comForm = new QFormLayout(com);
  const QStringList serialOut = {"RTS (pin7)", "DTR (pin4)", "TXD (pin3)"};
  const QStringList serialIn = {"CTS (pin8)", "DSR (pin6)", "RI  (pin9)", "CD  (pin1)"};
  serialPort_ = Edit("ComboBox2", "/dev/ttyS0", com);
  comForm->addRow("Port", Beside({serialPort_, new QLabel("Wiring", com), wiringList("SWiring", true, com)}, com));
  LineBoxes& s = serial_;
  s.reset = Combo("Sreset", serialOut, 0, com);
  s.mosi = Combo("Smosi", serialOut, 1, com);
  s.sck = Combo("Ssck", serialOut, 2, com);
  s.miso = Combo("Smiso", serialIn, 0, com);
  s.resetInverted = InvertedBox("Sinv", "Reset", com);
  s.mosiInverted = InvertedBox("Sinv", "Mosi", com);
  s.sckInverted = InvertedBox("Sinv", "Sck", com);
  s.misoInverted = InvertedBox("Sinv", "Miso", com);
  comForm->addRow("RESET", Beside({s.reset, s.resetInverted}, com));
  comForm->addRow("MOSI", Beside({s.mosi, s.mosiInverted}, com));
  comForm->addRow("SCK", Beside({s.sck, s.sckInverted}, com));
  comForm->addRow("MISO", Beside({s.miso, s.misoInverted}, com));
  grid->addWidget(com, 1, 0);

  // The twelve command keys, in the settings' order.
  auto* keys = new QGroupBox("HotKeys Defines", this);
  keys->setObjectName("GroupBoxHotKeys");
  auto* keyGrid = new QGridLayout(keys);
  const char* labels[kKeys] = {"Erase Chip",    "Blank Check",  "Read Signature", "Read Flash",
                               "Read Eeprom",   "Write Flash",  "Write EEprom",   "Verify Flash",
                               "Verify EEprom", "Program Fuse", "Lock Chip",      "Auto"};
  for (int n = 0; n < kKeys; ++n) {
    keyGrid->addWidget(new QLabel(QString::fromLatin1(labels[n]), keys), n, 0);
    keyEdits_[n] = new QKeySequenceEdit(keys);
    keyEdits_[n]->setObjectName(QString("HotKey%1").arg(n + 1));
    globalBoxes_[n] = new QCheckBox("HotKey", keys);
    globalBoxes_[n]->setObjectName(QString("CheckBox%1").arg(n + 1));
    connect(keyEdits_[n], &QKeySequenceEdit::keySequenceChanged, this,
            [this, n](const QKeySequence& sequence) { emit KeyChanged(n, sequence); });
    keyGrid->addWidget(keyEdits_[n], n, 1);
    keyGrid->addWidget(globalBoxes_[n], n, 2);
  }
  grid->addWidget(keys, 0, 1, 3, 1);

  auto* buttons = new QHBoxLayout;
  auto* update = new QPushButton("UpdateFireware", this);
  update->setObjectName("UpdateFireware");
  update->setVisible(false);
  update_ = update;
  auto* sn = new QPushButton("Hardware SN", this);
  sn->setObjectName("BitBtn5");
  auto* number = new QLabel(this);
  number->setObjectName("Label5");
  saveChipSize_ = new QCheckBox("saveoptions", this);
  saveChipSize_->setObjectName("saveoptions");
  buttons->addWidget(update);
  buttons->addWidget(sn);
  buttons->addWidget(number);
  buttons->addWidget(saveChipSize_);
  buttons->addStretch(1);
  grid->addLayout(buttons, 2, 0);
  grid->setRowStretch(3, 1);
  auto* gauge = new QProgressBar(this);
  gauge->setObjectName("CGauge2");
  grid->addWidget(gauge, 4, 0, 1, 2);
  locked_ << lpt << com << keys;
}

int ConfigPage::Inverted(const LineBoxes& lines) {
  return (lines.resetInverted->isChecked() ? kInvertReset : 0) | (lines.mosiInverted->isChecked() ? kInvertMosi : 0) |
         (lines.sckInverted->isChecked() ? kInvertSck : 0) | (lines.misoInverted->isChecked() ? kInvertMiso : 0);
}

void ConfigPage::ShowLines(const LineBoxes& lines, int reset, int mosi, int sck, int miso, int inverted) {
  ShowIndex(lines.reset, reset);
  ShowIndex(lines.mosi, mosi);
  ShowIndex(lines.sck, sck);
  ShowIndex(lines.miso, miso);
  lines.resetInverted->setChecked((inverted & kInvertReset) != 0);
  lines.mosiInverted->setChecked((inverted & kInvertMosi) != 0);
  lines.sckInverted->setChecked((inverted & kInvertSck) != 0);
  lines.misoInverted->setChecked((inverted & kInvertMiso) != 0);
}

void ConfigPage::GetLines(const LineBoxes& lines, int& reset, int& mosi, int& sck, int& miso, int& inverted) {
  reset = lines.reset->currentIndex();
  mosi = lines.mosi->currentIndex();
  sck = lines.sck->currentIndex();
  miso = lines.miso->currentIndex();
  inverted = Inverted(lines);
}

ParallelCableFields ConfigPage::Parallel() const {
  ParallelCableFields f;
  f.address = S(address_);
  f.dataBegin = S(dataBegin_);
  f.dataEnd = S(dataEnd_);
  f.controlBegin = S(controlBegin_);
  f.controlEnd = S(controlEnd_);
  GetLines(parallel_, f.reset, f.mosi, f.sck, f.miso, f.inverted);
  return f;
}

void ConfigPage::ShowParallel(const ParallelCableFields& f) {
  address_->setText(Q(f.address));
  dataBegin_->setText(Q(f.dataBegin));
  dataEnd_->setText(Q(f.dataEnd));
  controlBegin_->setText(Q(f.controlBegin));
  controlEnd_->setText(Q(f.controlEnd));
  ShowLines(parallel_, f.reset, f.mosi, f.sck, f.miso, f.inverted);
}

SerialCableFields ConfigPage::Serial() const {
  SerialCableFields f;
  f.port = S(serialPort_);
  GetLines(serial_, f.reset, f.mosi, f.sck, f.miso, f.inverted);
  return f;
}

void ConfigPage::ShowSerial(const SerialCableFields& f) {
  serialPort_->setText(Q(f.port));
  ShowLines(serial_, f.reset, f.mosi, f.sck, f.miso, f.inverted);
}

CommandKeySetting ConfigPage::Key(int n) const {
  if (n < 0 || n >= kKeys) return {};
  return {keyEdits_[n]->keySequence(), globalBoxes_[n]->isChecked()};
}

void ConfigPage::ShowKey(int n, const CommandKeySetting& key) {
  if (n < 0 || n >= kKeys) return;
  keyEdits_[n]->setKeySequence(key.keys);
  globalBoxes_[n]->setChecked(key.global);
}

bool ConfigPage::SaveChipSize() const { return saveChipSize_->isChecked(); }
void ConfigPage::SetSaveChipSize(bool on) { saveChipSize_->setChecked(on); }
void ConfigPage::ShowUpdateButton(bool visible) { update_->setVisible(visible); }

void ConfigPage::ApplyWiring(const QString& name) {
  const station::NamedWiring* w = station::FindWiring(wirings_, name.toStdString());
  if (!w) return;
  if (w->serial) {
    ShowLines(serial_, w->reset, w->mosi, w->sck, w->miso, w->inverted);
    return;
  }
  ShowLines(parallel_, w->reset, w->mosi, w->sck, w->miso, w->inverted);
  auto hex = [](uint8_t v) { return QString("0x%1").arg(v, 2, 16, QChar('0')); };
  dataBegin_->setText(hex(w->dataBegin));
  dataEnd_->setText(hex(w->dataEnd));
  controlBegin_->setText(hex(w->controlBegin));
  controlEnd_->setText(hex(w->controlEnd));
}

}  // namespace quorvel::ui
