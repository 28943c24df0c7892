/*
 * Draws one bit as a sunken box holding "1" or "0", with a caption to its right, and flips that
 * bit on user input. A left press and release inside the widget, a left double click and the space
 * bar all flip the bit. Mouse flips go through Click, which also takes the focus and emits
 * `clicked`; the space bar emits only `changed`. The flags pressed_ and afterDouble_ carry state
 * between the mouse handlers so that each gesture flips the bit exactly once. paintEvent reads the
 * state, the colours, the caption and the focus.
 */
#include "ui/bit_box.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace quorvel::ui {

namespace {

// The digit's font: a fixed-pitch bold face of 10 points.
QFont DigitFont() {
  QFont font(QStringLiteral("Courier"), 10, QFont::Bold);
  font.setStyleHint(QFont::TypeWriter);
  return font;
}

constexpr int kBox = 16;          // the box's side
constexpr int kCaptionLeft = 21;  // where the caption starts

}  // namespace

// The width may grow past sizeHint but not shrink below it; the height stays at the hint's height.
TBitBox::TBitBox(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);  // a tab stop
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void TBitBox::SetState(bool state) {
  state_ = state;
  update();
  emit changed();
}

void TBitBox::SetCaption(const QString& caption) {
  caption_ = caption;
  updateGeometry();
  update();
}

void TBitBox::SetName(const QString& name) {
  setObjectName(name);
  if (caption_.isEmpty()) caption_ = name;
  updateGeometry();
  update();
}

void TBitBox::SetOnColor(const QColor& colour) {
  onColor_ = colour;
  update();
}

void TBitBox::SetOffColor(const QColor& colour) {
  offColor_ = colour;
  update();
}

void TBitBox::Click() {
  state_ = !state_;
  setFocus(Qt::MouseFocusReason);
  update();
  emit clicked();
  emit changed();
}

// The width is the caption's start plus its advance plus 4, at least 24. For example, a caption 40
// pixels wide gives 21 + 40 + 4 = 65. The height is at least 19, or the font height plus 6 when
// that is larger.
QSize TBitBox::sizeHint() const {
  const QFontMetrics metrics(font());
  const int width = kCaptionLeft + metrics.horizontalAdvance(caption_) + 4;
  return {std::max(width, kBox + 8), std::max(kBox + 3, metrics.height() + 6)};
}

void TBitBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // m is the vertical centre line that the box, the digit and the caption are all laid out on. For
  // a height of 22, m is 10, so the box spans y 2 to 17.
  const int m = (height() - 1) / 2;
  const bool enabled = isEnabled();
  const QPalette& palette = this->palette();

  // The box, sunken: dark edges top and left, light edges bottom and right.
  p.fillRect(QRect(0, m - 8, kBox, kBox), enabled ? QColor(Qt::black) : QColor(0x11, 0x11, 0x11));
  auto polyline = [&p](QColor colour, QPoint a, QPoint b, QPoint c) {
    p.setPen(colour);
    const QPoint points[] = {a, b, c};
    p.drawPolyline(points, 3);
  };
  polyline(QColor(0x80, 0x80, 0x80), {0, m + 8}, {0, m - 8}, {16, m - 8});
  polyline(QColor(0x55, 0x55, 0x55), {1, m + 7}, {1, m - 7}, {15, m - 7});
  polyline(QColor(Qt::white), {16, m - 8}, {16, m + 8}, {0, m + 8});
  polyline(QColor(0xC0, 0xC0, 0xC0), {15, m - 7}, {15, m + 7}, {1, m + 7});

  // The digit.
  const QColor grey = palette.color(QPalette::Disabled, QPalette::WindowText);
  p.setBrush(Qt::NoBrush);
  p.setFont(DigitFont());
  const QFontMetrics digitMetrics(p.font());
  const QString digit = state_ ? QStringLiteral("1") : QStringLiteral("0");
  // The digit is centred across the 16-pixel box; an advance of 8 gives x = 4. digitY is the
  // text's top edge, which centres the text on m, and drawText below adds the ascent to reach the
  // baseline.
  const int digitX = (kBox - digitMetrics.horizontalAdvance(digit)) / 2;
  const int digitY = m - digitMetrics.height() / 2;
  p.setPen(enabled ? (state_ ? onColor_ : offColor_) : grey);
  p.drawText(digitX, digitY + digitMetrics.ascent(), digit);

  // The caption: engraved when disabled.
  p.setFont(font());
  const QFontMetrics metrics(font());
  const int y = m - metrics.height() / 2;
  // When disabled, the caption is drawn twice: once one pixel down and right in the
  // highlighted-text colour, then in grey on top.
  if (!enabled) {
    p.setPen(palette.color(QPalette::Active, QPalette::HighlightedText));
    p.drawText(kCaptionLeft + 1, y + 1 + metrics.ascent(), caption_);
    p.setPen(grey);
  } else {
    p.setPen(palette.color(QPalette::Active, QPalette::WindowText));
  }
  p.drawText(kCaptionLeft, y + metrics.ascent(), caption_);

  // The focus rectangle around the caption.
  if (focused_ && hasFocus()) {
    // The dotted rectangle runs from x 19 to the caption's advance plus 22, and from 2 pixels
    // above the caption's top to just below it.
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const int right = metrics.horizontalAdvance(caption_) + 23;
    const int bottom = m + metrics.height() / 2 + 2;
    p.drawRect(QRect(QPoint(19, y - 2), QPoint(right - 1, bottom - 1)));
  }
}

void TBitBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  afterDouble_ = false;
  QWidget::mousePressEvent(event);
}

void TBitBox::mouseReleaseEvent(QMouseEvent* event) {
  // A flip needs a left press that began inside the widget and a left release that is also inside.
  // pressed_ is cleared before the early return, so a stale press can never complete a later
  // release.
  const bool completes = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (std::exchange(afterDouble_, false)) return;
  if (completes) Click();
  else QWidget::mouseReleaseEvent(event);
}

void TBitBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // The first click already flipped the bit; the double click flips it back.
  afterDouble_ = true;
  pressed_ = false;
  Click();
}

void TBitBox::keyPressEvent(QKeyEvent* event) {
  // Only `changed` is emitted here; the focus and `clicked` are left untouched.
  if (event->key() == Qt::Key_Space) {
    state_ = !state_;
    update();
    emit changed();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TBitBox::focusInEvent(QFocusEvent* event) {
  focused_ = true;
  // repaint draws at once, so the focus rectangle appears or disappears with the focus change.
  repaint();
  QWidget::focusInEvent(event);
}

void TBitBox::focusOutEvent(QFocusEvent* event) {
  focused_ = false;
  repaint();
  QWidget::focusOutEvent(event);
}

void TBitBox::changeEvent(QEvent* event) {
  // The painting depends on isEnabled, so a change of the enabled state needs a repaint.
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

}  // namespace quorvel::ui
