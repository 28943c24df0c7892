// TBitBox: one bit of a fuse or lock byte as a 16 x 16 sunken box holding
// "1" or "0" in the colour of its state, followed by the bit's name. A click,
// a double click (a second flip) or the space bar flips the bit. Painted in
// logical pixels, so Qt scales it for high-DPI screens.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace quorvel::ui {

class TBitBox final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool state READ State WRITE SetState NOTIFY changed)
  Q_PROPERTY(QString caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QColor onColor READ OnColor WRITE SetOnColor)
  Q_PROPERTY(QColor offColor READ OffColor WRITE SetOffColor)

 public:
  explicit TBitBox(QWidget* parent = nullptr);

  bool State() const { return state_; }
  // Stores the state, repaints and emits `changed` even when the state stays.
  void SetState(bool state);

  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  // The object name; a box without a caption shows its name.
  void SetName(const QString& name);

  QColor OnColor() const { return onColor_; }
  QColor OffColor() const { return offColor_; }
  void SetOnColor(const QColor& colour);
  void SetOffColor(const QColor& colour);

  // What a mouse click does: flip, take the focus, `clicked`, `changed`.
  void Click();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // The state was set or flipped (click, double click, space, SetState).
  void changed();
  // A click or double click (not the space bar).
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool state_ = false;
  bool focused_ = false;
  QColor onColor_{0x00, 0xFF, 0x00};
  QColor offColor_{0xFF, 0x00, 0x00};
  QString caption_;
  bool pressed_ = false;      // a press inside that a release may complete
  bool afterDouble_ = false;  // the release that ends a double click clicks no more
};

}  // namespace quorvel::ui
