// Image mode on the PROGRAM page: the "Image Data" box switches Auto and
// Erase to the programmer's offline image (Write Image, Erase Image), shows
// the programming count ("Count" and its spin edit) and the Read Image
// button, and relabels the buttons.
#pragma once

#include <QObject>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace quorvel::ui {

class TProgram;
class ProgramChoices;

class ImageControls final : public QObject {
  Q_OBJECT

 public:
  // Finds the box, the count and its spin edit on the window's PROGRAM page
  // and adds the Read Image button beside them.
  ImageControls(TProgram& window, ProgramChoices& choices);

  // ImageBoxClick: the controls and captions of image mode or chip mode.
  void ImageBoxClick(bool checked);
  // ReadImageClick: the stored image into the Flash buffer, on the worker.
  void ReadImageClick();

 private:
  TProgram& window_;
  QCheckBox* imageBox_ = nullptr;
  QCheckBox* totalCnt_ = nullptr;
  QSpinBox* cSpinEdit1_ = nullptr;
  QPushButton* readImage_ = nullptr;
};

}  // namespace quorvel::ui
