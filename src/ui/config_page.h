// The CONFIG page: the parallel and the serial cable's port and wiring (or a
// named wiring of the data folder), the twelve command keys and whether each
// works system-wide, and the HID programmer's serial number and firmware
// buttons. The page owns its widgets; the window fills and reads them through
// the typed state below (the object names stay those of the settings file).
#pragma once

#include <QKeySequence>
#include <QList>
#include <QWidget>
#include <string>
#include <vector>

#include "station/cable_wirings.h"
#include "station/station.h"
#include "ui/settings.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QKeySequenceEdit;
class QLineEdit;

namespace quorvel::ui {

// The parallel cable's fields as the page shows them: the texts as typed
// (station::ToCableConfig reads them) and the list positions of the lines;
// `inverted` holds kInvert* bits.
struct ParallelCableFields {
  std::string address = "0x378";
  std::string dataBegin = "0x04", dataEnd = "0x0c", controlBegin = "0x00", controlEnd = "0x00";
  int reset = 7, mosi = 5, sck = 4;  // outputs: data bits 0..7, then control bits 0..3
  int miso = 3;                      // inputs: status bits 3..7
  int inverted = 0;
};

struct SerialCableFields {
  std::string port = "/dev/ttyS0";
  int reset = 0, mosi = 1, sck = 2;  // RTS, DTR, TXD
  int miso = 0;                      // CTS, DSR, RI, CD
  int inverted = 0;
};

// One of the twelve command keys: its key and whether it works in every program.
struct CommandKeySetting {
  QKeySequence keys;
  bool global = false;
};

class ConfigPage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kKeys = 12;

  // `wirings` fill the groups' Wiring lists.
  ConfigPage(std::vector<station::NamedWiring> wirings, QWidget* parent);

  ParallelCableFields Parallel() const;
  void ShowParallel(const ParallelCableFields& fields);
  SerialCableFields Serial() const;
  void ShowSerial(const SerialCableFields& fields);
  // n: 0..11.
  CommandKeySetting Key(int n) const;
  void ShowKey(int n, const CommandKeySetting& key);
  // "Save Size=Chip Size": files are saved as large as the chip.
  bool SaveChipSize() const;
  void SetSaveChipSize(bool on);
  void ShowUpdateButton(bool visible);
  // The groups a running operation must not change.
  QList<QWidget*> LockedWhileBusy() const { return locked_; }

  // A named wiring chosen in a group's Wiring list fills that group's fields.
  void ApplyWiring(const QString& name);

 signals:
  // The key editor of command n (0..11) changed.
  void KeyChanged(int n, const QKeySequence& keys);

 private:
  // A cable group's four lines (RESET, MOSI, SCK, MISO): the list of each
  // and its "inverted" box.
  struct LineBoxes {
    QComboBox* line[4] = {};
    QCheckBox* inverted[4] = {};
  };
  // Adds the four rows of a group: lists named prefix + reset/mosi/sck/miso,
  // boxes prefix + inv + Reset/Mosi/Sck/Miso; `chosen` are the first positions.
  static LineBoxes AddLineRows(QFormLayout* form, const char* prefix, const QStringList& outputs,
                               const QStringList& inputs, const int (&chosen)[4], QWidget* group);
  static void ShowLines(const LineBoxes& lines, int reset, int mosi, int sck, int miso, int inverted);
  static void GetLines(const LineBoxes& lines, int& reset, int& mosi, int& sck, int& miso, int& inverted);

  std::vector<station::NamedWiring> wirings_;
  QLineEdit *address_ = nullptr, *dataBegin_ = nullptr, *dataEnd_ = nullptr, *controlBegin_ = nullptr,
            *controlEnd_ = nullptr, *serialPort_ = nullptr;
  LineBoxes parallel_, serial_;
  QKeySequenceEdit* keyEdits_[kKeys] = {};
  QCheckBox* globalBoxes_[kKeys] = {};
  QCheckBox* saveChipSize_ = nullptr;
  QWidget* update_ = nullptr;
  QList<QWidget*> locked_;
};

// The cables' fields as the settings file keeps them (the parallel cable's
// MISO there is its status bit), and back.
ParallelCableFields ParallelFieldsOf(const WindowSettings& settings);
SerialCableFields SerialFieldsOf(const WindowSettings& settings, SerialCableFields shown);
void StoreCableFields(const ParallelCableFields& lpt, const SerialCableFields& com, WindowSettings& settings);
// The page's wiring (lines, Begin / End bytes, inverted lines) into the
// station's cable settings; the ports and the cable kind stay.
void TakeWiring(station::CableSettings& cables, const ParallelCableFields& lpt, const SerialCableFields& com);

}  // namespace quorvel::ui
