// TForm1, the chip-picture window: where the selected chip sits in the 40-pin
// socket of the high-voltage programmer (by its ZIFNO), or how the ISP
// connector is wired to the target. A tool window beside the main window,
// toggled by the button beside the chip list.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <string>

class QLabel;

namespace quorvel::ui {

class Canvas;
class PinShape;
class TProgram;

// The chip pin at each socket position 1..40 (entry k - 1) for a ZIFNO;
// 0 where the chip has no pin. A ZIFNO other than 1..6 places nothing.
std::array<int, 40> SocketPlacement(int zifno);

// The target's pins facing the connector, top to bottom: MOSI, XTAL1, RESET,
// SCK, MISO, or PDI / PDO for the first and last on the parts that take
// their program through those pins (the name compared exactly).
QStringList TargetPins(const std::string& chipName);

class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* mainWindow);

  void ApplyLanguage(bool chinese);
  // The socket picture for a chip of `zifno` named `chipName`.
  void ShowSocket(int zifno, const QString& chipName);
  // The ISP wiring picture for a chip named `chipName`.
  void ShowIsp(const std::string& chipName);

  bool SocketShown() const { return socketShown_; }
  PinShape* Shape(int k) const { return shapes_[k - 1]; }  // 1..40
  QLabel* Label(int k) const { return labels_[k - 1]; }    // 1..40
  const QStringList& TargetPinLabels() const { return targetPins_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void DrawWiring(QPainter& p);

  Canvas* panel_ = nullptr;  // Panel1: the socket and its labels
  PinShape* shapes_[40] = {};
  QLabel* labels_[40] = {};
  bool socketShown_ = false;
  int zifno_ = 0;
  QString chipName_;
  QStringList targetPins_;
};

// Where the picture's frame (of size `picture`) goes: beside the main
// window's frame, right of it or else left of it, where the screen has room;
// else over the window, but clear of `keepClear` (the "Select Chip" group:
// the picture's own button, the chip selector and the signature's Read),
// right of it or else below it. The top-left corner of the frame, inside
// `screen` as far as the picture fits.
QPoint ChipPicturePlace(const QRect& mainFrame, const QSize& picture, const QRect& screen, const QRect& keepClear);

// SpeedButton2: closes the picture when it is shown; otherwise places it
// beside the main window (ChipPicturePlace) and shows the socket picture in
// high-voltage mode (ToolButton15 showing image 1) or the ISP wiring picture,
// for the chip selected now.
void ToggleChipPicture(TProgram& window, TForm1& picture);

}  // namespace quorvel::ui
