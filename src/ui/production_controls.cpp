/*
 * Adds image mode to the PROGRAM page. ImageControls borrows the Image Data box, the Count box and
 * the spin edit from ProgramChoices and puts a Read Image button beside them. ImageBoxClick asks
 * ImageModeFor which controls to show and which button captions to use. ReadImageClick reads the
 * programmer's stored image on the worker and then shows the Flash and EEPROM lengths taken from
 * the headers the read left behind.
 */
#include "ui/production_controls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "core/image_data.h"
#include "ui/main_window.h"
#include "ui/program_choices.h"

namespace quorvel::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Reads a little-endian 16-bit value: the bytes 0x34, 0x12 give 0x1234.
int Get16(const uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace

// Parented to the window, so it is deleted along with it.
ImageControls::ImageControls(TProgram& window, ProgramChoices& choices) : QObject(&window), window_(window) {
  setObjectName("ImageControls");
  imageBox_ = choices.ImageBox();
  totalCnt_ = choices.CountBox();
  cSpinEdit1_ = choices.CountSpin();
  QWidget* options = cSpinEdit1_->parentWidget();
  readImage_ = new QPushButton("Read Image", options);
  readImage_->setObjectName("ReadImage");
  // The button is placed only when the options use a grid. It goes in the spin edit's row, one
  // column to the right.
  if (auto* grid = qobject_cast<QGridLayout*>(options->layout())) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(cSpinEdit1_), &row, &column, &rows, &columns);
    grid->addWidget(readImage_, row, column + 1);
  }
  connect(imageBox_, &QCheckBox::clicked, this, &ImageControls::ImageBoxClick);
  connect(readImage_, &QPushButton::clicked, this, &ImageControls::ReadImageClick);
  // Chip mode at start.
  for (QWidget* w :
       {static_cast<QWidget*>(totalCnt_), static_cast<QWidget*>(cSpinEdit1_), static_cast<QWidget*>(readImage_)})
    w->setVisible(false);
}

void ImageControls::ImageBoxClick(bool checked) {
  // Keeps the box in step when called with a state it does not show yet.
  if (imageBox_->isChecked() != checked) imageBox_->setChecked(checked);
  // While an operation runs, only the box changes; the controls and captions are updated on the
  // next click.
  if (window_.Busy()) return;
  const ImageModeView view = quorvel::ImageModeFor(window_.Context(), checked);
  totalCnt_->setVisible(view.imageControlsVisible);
  cSpinEdit1_->setVisible(view.imageControlsVisible);
  readImage_->setVisible(view.imageControlsVisible);
  auto caption = [this](const char* name, const std::string& text) {
    // An empty caption keeps the button's current text, and a name not found on the window is
    // skipped.
    if (text.empty()) return;
    if (auto* button = window_.findChild<QAbstractButton*>(name)) button->setText(Q(text));
  };
  caption("EraseBotton", view.eraseButton);
  caption("StartButton", view.startButton);
  caption("ReadImage", view.readImage);
  caption("Reload", view.reload);
}

void ImageControls::ReadImageClick() {
  // The header read back says how long the data are. Both headers are kept
  // between runs, as the image written or read last left them.
  window_.StartOperation([](ProgrammingContext& ctx) { return quorvel::ReadImage(ctx); },
      [this](Outcome outcome) {
        // A failed or stopped read leaves the size labels as they were.
        if (outcome != Outcome::Done) return;
        const ProgrammingContext& ctx = window_.Context();
        const uint8_t* hid = ctx.HidImageHeader.data();
        const uint8_t* driver = ctx.DriverImageHeader.data();
        // Flash length: 4 bytes of the HID header, the low 16 bits of the
        // driver header's; the EEPROM length at 20 in both.
        const bool fromHid = hid[26] == 250;
        const long long flash =
            fromHid ? static_cast<long long>(Get16(hid + 22)) | static_cast<long long>(Get16(hid + 24)) << 16
                    : Get16(driver + 23);
        const int eeprom = fromHid ? Get16(hid + 20) : Get16(driver + 20);
        if (auto* label = window_.findChild<QLabel*>("FlashFileSize")) label->setText(QString("Flash:%1").arg(flash));
        if (auto* label = window_.findChild<QLabel*>("EEFileSize")) label->setText(QString("Eprom:%1").arg(eeprom));
      });
}

}  // namespace quorvel::ui
