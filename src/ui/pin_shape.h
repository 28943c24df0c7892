// A pin of the pin pictures: a small round (or square) pad filled with its
// state's colour, clickable when enabled. The CHECKIO page and the chip
// picture both place them by hand, named as the pins they stand for.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

class QPainter;

namespace quorvel::ui {

class PinShape final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int state READ State)

 public:
  enum PinState { kInactive, kActive, kEmpty };  // blue, red, white
  static QColor Colour(PinState state);

  PinShape(const QString& name, QWidget* parent, bool square = false, int size = 14);

  PinState State() const { return state_; }
  void SetState(PinState state);
  bool Active() const { return state_ == kActive; }
  // A digit or two drawn on the pad (the line number the pad sends).
  void SetMark(const QString& mark);

 signals:
  void Pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  PinState state_ = kInactive;
  bool square_ = false;
  QString mark_;
};

// A widget whose picture a function draws (the socket outline, the ISP
// connector, the wiring picture); its children sit on the picture.
class Canvas final : public QWidget {
 public:
  explicit Canvas(QWidget* parent, std::function<void(QPainter&)> draw = {})
      : QWidget(parent), draw_(std::move(draw)) {}
  void SetDraw(std::function<void(QPainter&)> draw) {
    draw_ = std::move(draw);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(QPainter&)> draw_;
};

}  // namespace quorvel::ui
