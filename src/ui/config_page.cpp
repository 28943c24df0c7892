/*
 * Builds the CONFIG page and moves cable settings between the widgets, the typed field structs,
 * the settings file and the station's cable settings. The constructor makes the parallel and
 * serial groups through AddLineRows, whose LineBoxes ShowLines and GetLines later fill and read
 * row by row in kLines order. A wiring picked in a group's Wiring list reaches ApplyWiring, which
 * overwrites that group's line rows and, for the parallel cable, its Begin/End texts.
 * ParallelFieldsOf, SerialFieldsOf and StoreCableFields convert to and from WindowSettings,
 * mapping the parallel MISO between a status bit and a list position.
 */
#include "ui/config_page.h"

#include <algorithm>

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
    // Reparenting onto the row means the row, and the form row holding it, owns every widget
    // passed in.
    w->setParent(row);
    layout->addWidget(w);
  }
  return row;
}

QLineEdit* Edit(const char* name, const char* text, QWidget* parent) {
  auto* e = new QLineEdit(QString::fromLatin1(text), parent);
  e->setObjectName(name);
  return e;
}

// A list position from the settings; one the list does not have shows nothing.
void ShowIndex(QComboBox* combo, int value) { combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : -1); }

// The lines of a cable group in the order of LineBoxes, with their names and
// kInvert* bits.
struct LineName {
  const char* list;
  const char* box;
  const char* row;
  int bit;
};
// Index k here is the same k as in LineBoxes and in every chosen array: 0 RESET, 1 MOSI, 2 SCK, 3
// MISO; only the MISO entry takes the inputs list in AddLineRows.
constexpr LineName kLines[4] = {{"reset", "Reset", "RESET", kInvertReset},
                                {"mosi", "Mosi", "MOSI", kInvertMosi},
                                {"sck", "Sck", "SCK", kInvertSck},
                                {"miso", "Miso", "MISO", kInvertMiso}};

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
      // Only wirings of this group's cable kind are listed; ApplyWiring looks the chosen name up
      // in wirings_ and picks the group by the found wiring's serial flag.
      if (w.serial != serial) continue;
      c->addItem(QString::fromStdString(w.name));
      // The item just added is the last one, so count() - 1 puts the description on it as its
      // tooltip.
      c->setItemData(c->count() - 1, QString::fromStdString(w.about), Qt::ToolTipRole);
    }
    connect(c, &QComboBox::textActivated, this, &ConfigPage::ApplyWiring);
    return c;
  };

  auto* lpt = new QGroupBox("Parallel Port Programmer", this);
  lpt->setObjectName("GroupBoxParallel");
  auto* lptForm = new QFormLayout(lpt);
  // These starting texts, like the starting positions passed to AddLineRows below, equal the
  // ParallelCableFields defaults, so a page never filled reads back the struct's defaults.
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
  // Output positions 0..7 are data bits with pin bit + 2 (bit 0 on Pin2, bit 7 on Pin9); positions
  // 8..11, added next, are control bits 0..3, so position 9 is control bit 1 on Pin14.
  for (int bit = 0; bit < 8; ++bit) outputs << QString("Data Port bit%1 (Pin%2)").arg(bit).arg(bit + 2);
  outputs << "Ctr  Port bit0 (Pin1)"
          << "Ctr  Port bit1 (Pin14)"
          << "Ctr  Port bit2 (Pin16)"
          << "Ctr  Port bit3 (Pin17)";
  // Input positions 0..4 show status bits 3..7, so position 3 is status bit 6 on Pin10.
  const QStringList inputs = {"State Port bit3 (Pin15)", "State Port bit4 (Pin13)", "State Port bit5 (Pin12)",
                              "State Port bit6 (Pin10)", "State Port bit7 (Pin11)"};
  // Starts RESET on data bit 7, MOSI on bit 5, SCK on bit 4 and MISO on input position 3.
  parallel_ = AddLineRows(lptForm, "P", outputs, inputs, {7, 5, 4, 3}, lpt);
  grid->addWidget(lpt, 0, 0);

  auto* com = new QGroupBox("Serial Port Programmer", this);
  com->setObjectName("GroupBoxSerial");
  auto* comForm = new QFormLayout(com);
  const QStringList serialOut = {"RTS (pin7)", "DTR (pin4)", "TXD (pin3)"};
  const QStringList serialIn = {"CTS (pin8)", "DSR (pin6)", "RI  (pin9)", "CD  (pin1)"};
  serialPort_ = Edit("ComboBox2", "/dev/ttyS0", com);
  comForm->addRow("Port", Beside({serialPort_, new QLabel("Wiring", com), wiringList("SWiring", true, com)}, com));
  // Starts RESET on RTS, MOSI on DTR, SCK on TXD and MISO on CTS, matching SerialCableFields'
  // defaults.
  serial_ = AddLineRows(comForm, "S", serialOut, serialIn, {0, 1, 2, 0}, com);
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
    // Object names count from HotKey1 while n counts from 0, so command n is HotKey(n + 1).
    keyEdits_[n]->setObjectName(QString("HotKey%1").arg(n + 1));
    globalBoxes_[n] = new QCheckBox("HotKey", keys);
    globalBoxes_[n]->setObjectName(QString("CheckBox%1").arg(n + 1));
    // n is captured by value, so each editor reports its own index 0..11 through KeyChanged.
    connect(keyEdits_[n], &QKeySequenceEdit::keySequenceChanged, this,
            [this, n](const QKeySequence& sequence) { emit KeyChanged(n, sequence); });
    keyGrid->addWidget(keyEdits_[n], n, 1);
    keyGrid->addWidget(globalBoxes_[n], n, 2);
  }
  // The key group spans rows 0..2 of column 1, beside both cable groups and the button row.
  grid->addWidget(keys, 0, 1, 3, 1);

  auto* buttons = new QHBoxLayout;
  auto* update = new QPushButton("UpdateFireware", this);
  update->setObjectName("UpdateFireware");
  // Stays hidden until ShowUpdateButton(true).
  update->setVisible(false);
  update_ = update;
  // The serial number button and its label are not kept in members, unlike the other widgets.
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
  // Row 3 takes all spare height, which pushes the progress bar to the bottom.
  grid->setRowStretch(3, 1);
  auto* gauge = new QProgressBar(this);
  gauge->setObjectName("CGauge2");
  grid->addWidget(gauge, 4, 0, 1, 2);
  // Only the two cable groups and the key group go in the list; the buttons and the progress bar
  // are not in it.
  locked_ << lpt << com << keys;
}

ConfigPage::LineBoxes ConfigPage::AddLineRows(QFormLayout* form, const char* prefix, const QStringList& outputs,
                                              const QStringList& inputs, const int (&chosen)[4], QWidget* group) {
  LineBoxes lines;
  for (int k = 0; k < 4; ++k) {
    const QString name = QString::fromLatin1(prefix) + QString::fromLatin1(kLines[k].list);
    auto* list = new QComboBox(group);
    list->setObjectName(name);
    // MISO is the target's output, so its list offers the port's inputs; the other three lines
    // offer the outputs.
    list->addItems(kLines[k].bit == kInvertMiso ? inputs : outputs);
    list->setCurrentIndex(chosen[k]);
    auto* box = new QCheckBox("inverted", group);
    // With prefix "P", row 0 gives list "Preset" and box "PinvReset"; with "S", "Sreset" and
    // "SinvReset".
    box->setObjectName(QString::fromLatin1(prefix) + "inv" + QString::fromLatin1(kLines[k].box));
    lines.line[k] = list;
    lines.inverted[k] = box;
    form->addRow(kLines[k].row, Beside({list, box}, group));
  }
  return lines;
}

void ConfigPage::ShowLines(const LineBoxes& lines, int reset, int mosi, int sck, int miso, int inverted) {
  const int chosen[4] = {reset, mosi, sck, miso};
  for (int k = 0; k < 4; ++k) {
    // A stored position the list lacks clears the row rather than showing a wrong line.
    ShowIndex(lines.line[k], chosen[k]);
    // Each box shows its own bit: inverted = kInvertReset | kInvertSck ticks boxes 0 and 2 only.
    lines.inverted[k]->setChecked((inverted & kLines[k].bit) != 0);
  }
}

void ConfigPage::GetLines(const LineBoxes& lines, int& reset, int& mosi, int& sck, int& miso, int& inverted) {
  int* chosen[4] = {&reset, &mosi, &sck, &miso};
  // Cleared first so only the ticked boxes' bits are returned, whatever the caller's variable
  // held.
  inverted = 0;
  for (int k = 0; k < 4; ++k) {
    *chosen[k] = lines.line[k]->currentIndex();
    if (lines.inverted[k]->isChecked()) inverted |= kLines[k].bit;
  }
}

// The texts go out as typed, with no parsing or checking.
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
  // Out-of-range n gives an empty key that is not global.
  if (n < 0 || n >= kKeys) return {};
  return {keyEdits_[n]->keySequence(), globalBoxes_[n]->isChecked()};
}

void ConfigPage::ShowKey(int n, const CommandKeySetting& key) {
  // Out-of-range n changes nothing.
  if (n < 0 || n >= kKeys) return;
  keyEdits_[n]->setKeySequence(key.keys);
  globalBoxes_[n]->setChecked(key.global);
}

bool ConfigPage::SaveChipSize() const { return saveChipSize_->isChecked(); }
void ConfigPage::SetSaveChipSize(bool on) { saveChipSize_->setChecked(on); }
void ConfigPage::ShowUpdateButton(bool visible) { update_->setVisible(visible); }

void ConfigPage::ApplyWiring(const QString& name) {
  const station::NamedWiring* w = station::FindWiring(wirings_, name.toStdString());
  // A name not found leaves the page as it is.
  if (!w) return;
  // A serial wiring sets only the line rows; the port text stays.
  if (w->serial) {
    ShowLines(serial_, w->reset, w->mosi, w->sck, w->miso, w->inverted);
    return;
  }
  // A parallel wiring sets the lines and the four Begin/End texts; the port address stays.
  ShowLines(parallel_, w->reset, w->mosi, w->sck, w->miso, w->inverted);
  // Two lower-case hex digits after 0x: 12 becomes "0x0c", the same form as the field defaults.
  auto hex = [](uint8_t v) { return QString("0x%1").arg(v, 2, 16, QChar('0')); };
  dataBegin_->setText(hex(w->dataBegin));
  dataEnd_->setText(hex(w->dataEnd));
  controlBegin_->setText(hex(w->controlBegin));
  controlEnd_->setText(hex(w->controlEnd));
}

ParallelCableFields ParallelFieldsOf(const WindowSettings& s) {
  ParallelCableFields f;
  f.address = s.PrintAddress;
  f.dataBegin = s.portBegin;
  f.dataEnd = s.portEnd;
  f.controlBegin = s.PctrBegin;
  f.controlEnd = s.PctrEnd;
  f.reset = s.Preset;
  f.mosi = s.Pmosi;
  f.sck = s.Psck;
  // The stored status bit is held to 3..7 before it becomes a list position, so a stored 9 is read
  // as bit 7.
  f.miso = ListIndexOf(static_cast<ParallelInput>(std::clamp(s.Pmiso, 3, 7)));
  f.inverted = s.Pinvert;
  return f;
}

// The shown fields come in by value so the port already on the page is kept; only the lines and
// inversions come from the settings.
SerialCableFields SerialFieldsOf(const WindowSettings& s, SerialCableFields shown) {
  shown.reset = s.Sreset;  // the port is not a setting
  shown.mosi = s.Smosi;
  shown.sck = s.Ssck;
  shown.miso = s.Smiso;
  shown.inverted = s.Sinvert;
  return shown;
}

void StoreCableFields(const ParallelCableFields& lpt, const SerialCableFields& com, WindowSettings& s) {
  s.PrintAddress = lpt.address;
  s.portBegin = lpt.dataBegin;
  s.portEnd = lpt.dataEnd;
  s.PctrBegin = lpt.controlBegin;
  s.PctrEnd = lpt.controlEnd;
  s.Preset = lpt.reset;
  s.Pmosi = lpt.mosi;
  s.Psck = lpt.sck;
  // The MISO list position goes back to its status bit, the form the settings file keeps.
  s.Pmiso = static_cast<int>(ParallelInputAt(lpt.miso));
  s.Pinvert = lpt.inverted;
  // The serial port text is not stored.
  s.Sreset = com.reset;
  s.Smosi = com.mosi;
  s.Ssck = com.sck;
  s.Smiso = com.miso;
  s.Sinvert = com.inverted;
}

void TakeWiring(station::CableSettings& c, const ParallelCableFields& lpt, const SerialCableFields& com) {
  // The Begin/End texts go over as typed; neither the port address nor the serial port is copied.
  c.portBegin = lpt.dataBegin;
  c.portEnd = lpt.dataEnd;
  c.ctrlBegin = lpt.controlBegin;
  c.ctrlEnd = lpt.controlEnd;
  c.lptReset = lpt.reset;
  c.lptMosi = lpt.mosi;
  c.lptSck = lpt.sck;
  // lptMiso takes the MISO list position as it is.
  c.lptMiso = lpt.miso;
  c.lptInvert = lpt.inverted;
  c.serialReset = com.reset;
  c.serialMosi = com.mosi;
  c.serialSck = com.sck;
  c.serialMiso = com.miso;
  c.serialInvert = com.inverted;
}

}  // namespace quorvel::ui
