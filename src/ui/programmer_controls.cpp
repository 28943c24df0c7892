/*
 * Binds the main window's programmer widgets to one ProgrammerPanel state held in panel_. Each
 * action first copies what the widgets show into panel_ (TakeFromWidgets), lets a core function
 * change it, and then writes it back with Show. Identify and FamilyClick do this directly on the
 * GUI thread. The mode, power, supply and serial clicks go through Run, which gives the worker
 * operation its own copy of the panel and copies it back when the operation ends. The firmware
 * update loads a file into a fixed-size buffer and ties the port's progress signals to the gauge
 * only while its operation lasts.
 */
#include "ui/programmer_controls.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <memory>
#include <vector>

#include "core/firmware_update.h"
#include "core/operation.h"
#include "files/buffer_files.h"
#include "station/station.h"
#include "ui/captions.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

constexpr Text kFirmwareUpdating{"Updating the programmer's firmware from ", "正在更新编程器固件: "};
constexpr Text kFirmwareUpdated{"Firmware updated", "固件已更新"};

template <typename T>
T* Find(TProgram& window, const char* name) {
  // Q_ASSERT only checks in debug builds; in a release build a name that is not found leaves a
  // null pointer in the member.
  T* widget = window.findChild<T*>(QString::fromLatin1(name));
  Q_ASSERT(widget);
  return widget;
}

// The family button's caption for each picture.
QString FamilyText(int image) {
  // Only the pictures 3, 4 and 5 have their own captions; 0, which is what an unset "image"
  // property gives, and every other value show "USB".
  switch (image) {
    case 3: return QStringLiteral("USBasp");
    case 4: return QStringLiteral("LPT");
    case 5: return QStringLiteral("COM");
    default: return QStringLiteral("USB");
  }
}

}  // namespace

ProgrammerControls::ProgrammerControls(TProgram& window)
    : QObject(&window),
      window_(window),
      mode_(Find<QToolButton>(window, "ToolButton15")),
      family_(Find<QToolButton>(window, "ToolButton17")),
      power_(Find<QCheckBox>(window, "PowerOn")),
      supply_(Find<QCheckBox>(window, "PowerSelect")),
      serial_(Find<QPushButton>(window, "BitBtn5")),
      number_(Find<QLabel>(window, "Label5")),
      update_(Find<QPushButton>(window, "UpdateFireware")),
      gauge_(Find<QProgressBar>(window, "CGauge2")),
      speed_(Find<QSlider>(window, "SetSpeed")) {
  connect(mode_, &QToolButton::clicked, this, &ProgrammerControls::ModeClick);
  connect(family_, &QToolButton::clicked, this, &ProgrammerControls::FamilyClick);
  connect(power_, &QCheckBox::clicked, this, &ProgrammerControls::PowerClick);
  connect(supply_, &QCheckBox::clicked, this, &ProgrammerControls::SupplyClick);
  connect(serial_, &QPushButton::clicked, this, &ProgrammerControls::SerialNumberClick);
  connect(update_, &QPushButton::clicked, this, &ProgrammerControls::UpdateFirewareClick);
  // The tooltip follows the slider from now on; valueChanged fires only on a change, so the next
  // line sets the starting hint.
  connect(speed_, &QSlider::valueChanged, this,
          [this](int position) { speed_->setToolTip(QString::fromLatin1(SpeedHint(position))); });
  speed_->setToolTip(QString::fromLatin1(SpeedHint(speed_->value())));
  serial_->setEnabled(true);
  // A 0..1 range with value 0 shows an empty, idle bar until a firmware update sets the real
  // range.
  gauge_->setRange(0, 1);
  gauge_->setValue(0);
  gauge_->setTextVisible(false);
}

ModeSettings ProgrammerControls::Settings() const {
  const WindowSettings& s = window_.Settings();
  return {s.ProgramMode, s.ModeSelect};
}

void ProgrammerControls::TakeFromWidgets() {
  // "image" is a dynamic property; toInt yields 0 when a button has none.
  panel_.modeImage = mode_->property("image").toInt();
  panel_.familyImage = family_->property("image").toInt();
  panel_.powerChecked = power_->isChecked();
  panel_.supplyChecked = supply_->isChecked();
}

void ProgrammerControls::Show() {
  mode_->setProperty("image", panel_.modeImage);
  // Picture 1 is captioned "HV"; every other value is captioned "ISP".
  mode_->setText(panel_.modeImage == 1 ? QStringLiteral("HV") : QStringLiteral("ISP"));
  mode_->setEnabled(panel_.modeEnabled);
  family_->setProperty("image", panel_.familyImage);
  family_->setText(FamilyText(panel_.familyImage));
  power_->setEnabled(panel_.powerEnabled);
  supply_->setEnabled(panel_.powerEnabled);
  power_->setChecked(panel_.powerChecked);
  supply_->setChecked(panel_.supplyChecked);
  number_->setText(QString::fromStdString(panel_.numberLabel));
  window_.setWindowTitle(window_.TitleText());
}

bool ProgrammerControls::Identify() {
  if (window_.Busy()) return false;
  TakeFromWidgets();
  ProgrammingContext& ctx = window_.Context();
  const auto utilities = window_.Station().Utilities();
  // The log's first line goes to the identification; when the log widget is absent, an empty
  // string is passed instead.
  const auto* log = window_.findChild<QTextEdit*>(QStringLiteral("RichEdit1"));
  const std::string top = log ? log->document()->firstBlock().text().toStdString() : std::string();
  IdentifyProgrammer(ctx, utilities.get(), panel_, Settings(), top);
  Show();
  // True only when the mode button is enabled and the context reports device kind 0.
  const bool hid = panel_.modeEnabled && ctx.UsbDeviceKind == 0;
  // The firmware update is offered whenever the HID programmer is attached
  // (the settings' "update Select" shows it always).
  update_->setVisible(hid || window_.Settings().updateSelect);
  return hid;
}

// The worker works on a shared copy, so panel_ is never touched off the GUI thread. The finish
// callback copies the result back whatever the Outcome. The step lambda always reports success, so
// any failure comes from the operation frame itself.
bool ProgrammerControls::Run(Step step) {
  if (window_.Busy()) return false;
  TakeFromWidgets();
  auto panel = std::make_shared<ProgrammerPanel>(panel_);
  return window_.StartOperation(
      [panel, step = std::move(step), station = &window_.Station()](ProgrammingContext& ctx) {
        return OperationFrame::Run(
            ctx,
            [&] {
              const auto utilities = station->Utilities();
              step(ctx, utilities.get(), *panel);
              return true;
            },
            OperationFrame::kAnyChip);
      },
      [this, panel](Outcome) {
        panel_ = *panel;
        Show();
      });
}

void ProgrammerControls::ModeClick() {
  const ModeSettings settings = Settings();
  // The mode settings are read here on the GUI thread and captured by value, so the worker never
  // reads the window's settings.
  Run([settings](ProgrammingContext& ctx, ProgrammerUtilities* u, ProgrammerPanel& p) {
    SwitchMode(ctx, u, p, settings);
  });
}

void ProgrammerControls::FamilyClick() {
  if (window_.Busy()) return;
  TakeFromWidgets();
  // This changes panel_ in place without starting an operation.
  CycleFamily(window_.Context(), panel_);
  Show();
}

void ProgrammerControls::PowerClick() {
  Run([](ProgrammingContext& ctx, ProgrammerUtilities* u, ProgrammerPanel& p) { SwitchTargetPower(ctx, u, p); });
}

void ProgrammerControls::SupplyClick() {
  Run([](ProgrammingContext& ctx, ProgrammerUtilities* u, ProgrammerPanel& p) { SwitchSupply(ctx, u, p); });
}

void ProgrammerControls::SerialNumberClick() {
  Run([](ProgrammingContext& ctx, ProgrammerUtilities* u, ProgrammerPanel& p) { ReadHardwareSerialNumber(ctx, u, p); });
}

void ProgrammerControls::UpdateFirewareClick() {
  if (window_.Busy()) return;
  const QString intelHex = QStringLiteral("Intel Hex(*.hex)");
  // Preselecting the Intel Hex filter makes the dialog open on it rather than on the first filter
  // in the list.
  QString selected = intelHex;
  const QString path = QFileDialog::getOpenFileName(
      &window_, QString(), QString(),
      QStringLiteral("Binary (*.bin);;") + intelHex + QStringLiteral(";;Motorola SRec (*.src *.rom)"), &selected);
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  UpdateFirmware(path);
}

bool ProgrammerControls::UpdateFirmware(const QString& path) {
  if (window_.Busy()) return false;
  ProgrammingContext& ctx = window_.Context();
  // Bytes past the end of the file keep the 0xFF fill.
  auto image = std::make_shared<std::vector<uint8_t>>(kFirmwareImageSize, 0xFF);
  const int32_t loaded = LoadBufferFile(ctx, path.toStdString(), image->data(), image->size());
  // A zero or negative load result becomes length 0. For example, -1 gives 0, and the gauge range
  // below becomes 0..max(0,1), that is 0..1.
  const size_t length = loaded > 0 ? static_cast<size_t>(loaded) : 0;
  // The gauge follows the blocks; the button stays off until the update ended.
  QtOperatorPort& port = window_.Port();
  const auto maxLink = connect(&port, &QtOperatorPort::ProgressMaxChanged, gauge_,
                               [this](int max) { gauge_->setRange(0, std::max(max, 1)); });
  // Both links use gauge_ as their context, so progress emitted from the worker is delivered as a
  // queued call on the GUI thread.
  const auto valueLink = connect(&port, &QtOperatorPort::ProgressChanged, gauge_, &QProgressBar::setValue);
  update_->setEnabled(false);
  // Until the port reports its own maximum, the gauge is scaled to the file's length.
  gauge_->setRange(0, std::max<int>(static_cast<int>(length), 1));
  gauge_->setValue(0);
  const std::string name = QFileInfo(path).fileName().toStdString();
  ctx.Port().InsertLogLine(FormatLogLine(Tr(kFirmwareUpdating, window_.Chinese()) + name), LogColour::Default);
  const bool started = window_.StartOperation(
      [image, length, station = &window_.Station()](ProgrammingContext& c) {
        return OperationFrame::Run(
            c,
            [&] {
              const auto utilities = station->Utilities();
              // Only FirmwareUpdateResult::Done counts as success.
              return quorvel::UpdateFirmware(c, utilities.get(), *image, length) == FirmwareUpdateResult::Done;
            },
            OperationFrame::kAnyChip);
      },
      [this, maxLink, valueLink](Outcome outcome) {
        // Disconnecting first stops late progress signals from moving the gauge after the outcome
        // is shown.
        disconnect(maxLink);
        disconnect(valueLink);
        update_->setEnabled(true);
        if (outcome != Outcome::Done) {
          gauge_->setValue(0);
          return;
        }
        // Full: the operation's last steps hide and reset the status bar's
        // bar, this gauge keeps showing the update went through.
        gauge_->setValue(gauge_->maximum());
        window_.Port().InsertLogLine(FormatLogLine(Tr(kFirmwareUpdated, window_.Chinese())), LogColour::Green);
        // The programmer's model line with the version it reports now.
        window_.IdentifyProgrammer();
      },
      "Firmware update");
  // When no operation started, the links and the button are restored here, because no finish step
  // ran.
  if (!started) {
    disconnect(maxLink);
    disconnect(valueLink);
    update_->setEnabled(true);
  }
  return started;
}

}  // namespace quorvel::ui
