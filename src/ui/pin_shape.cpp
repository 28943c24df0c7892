/*
 * Draws the clickable pin pads and a general picture widget. A PinShape fills a circle or square
 * with its state's colour, can carry a short bold mark, and emits Pressed on a left click while
 * enabled. Canvas hands its painting to a function that can be replaced at any time.
 */
#include "ui/pin_shape.h"

#include <QMouseEvent>
#include <QPainter>

namespace quorvel::ui {

QColor PinShape::Colour(PinState state) {
  switch (state) {
    // Active pads are red, inactive ones blue, and empty ones (the break) white.
    case kActive: return QColor(0xE0, 0x20, 0x20);
    case kInactive: return QColor(0x20, 0x40, 0xD0);
    case kEmpty: break;
  }
  return Qt::white;
}

PinShape::PinShape(const QString& name, QWidget* parent, bool square, int size) : QWidget(parent), square_(square) {
  setObjectName(name);
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
}

void PinShape::SetState(PinState state) {
  // Setting the same state again skips the repaint.
  if (state == state_) return;
  state_ = state;
  update();
}

void PinShape::SetMark(const QString& mark) {
  mark_ = mark;
  update();
}

void PinShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Colour(state_);
  // An empty pad gets a fixed grey edge, since a darker white would barely show.
  QColor edge = state_ == kEmpty ? QColor(0x70, 0x70, 0x70) : fill.darker(150);
  if (!isEnabled() && state_ == kInactive) {  // a red pin stays red: the sweep shows it on any model
    fill = QColor(0xB8, 0xBC, 0xC8);
    edge = QColor(0x90, 0x94, 0xA0);
  }
  p.setPen(QPen(edge, 1.2));
  p.setBrush(fill);
  // Inset by one pixel so the 1.2 px pen is not clipped at the widget's edge.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (square_) p.drawRect(r);
  else p.drawEllipse(r);
  if (!mark_.isEmpty()) {
    QFont f = font();
    // Half the pad height, but never under 8 px: a 14 px pad gives 7, so 8 is used.
    f.setPixelSize(std::max(8, height() / 2));
    f.setBold(true);
    p.setFont(f);
    // Black on the white empty pad, white on the red or blue ones.
    p.setPen(state_ == kEmpty ? Qt::black : Qt::white);
    p.drawText(rect(), Qt::AlignCenter, mark_);
  }
}

void PinShape::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) emit Pressed();
  QWidget::mousePressEvent(event);
}

void Canvas::paintEvent(QPaintEvent*) {
  // With no draw function, only the widget's background shows.
  if (!draw_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  draw_(p);
}

}  // namespace quorvel::ui
