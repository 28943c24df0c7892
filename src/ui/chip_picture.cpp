/*
 * Shows the chip picture window, TForm1, in one of two views. The socket view is a 40-position
 * socket with the selected chip's pins marked from the ZIFNO placement table; the ISP view is the
 * cable wiring from the connector to the target chip. ShowSocket fills shapes and labels on a
 * full-size panel and shows it. ShowIsp hides that panel, and paintEvent then draws the wiring on
 * the window itself. ToggleChipPicture closes an open picture, or else places it beside the main
 * window clear of the chip-selection group via ChipPicturePlace, picks the view from the model
 * button and the selected chip, and shows it.
 */
#include "ui/chip_picture.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <algorithm>

#include "core/context.h"
#include "ui/captions.h"
#include "ui/main_window.h"
#include "ui/pin_shape.h"

namespace quorvel::ui {
namespace {

constexpr Text kPictureTitle{"Chip picture", "芯片图示"};

// One row per ZIFNO: the socket positions used on each side and the chip pin
// at the first of them; pins count up with the positions.
struct Placement {
  int zifno;
  // Positions are socket numbers 1..40, as Centre lays them out.
  int leftFirst, leftLast, leftPin;
  int rightFirst, rightLast, rightPin;
};
// For example, ZIFNO 1 puts pins 1-4 on positions 1-4 and pins 5-8 on positions 37-40. ZIFNO 4
// puts pin 1 on position 22, near the bottom of the right column, so the chip sits turned round
// with its notch at the bottom.
constexpr Placement kPlacements[] = {
    {1, 1, 4, 1, 37, 40, 5},     // 8 pins
    {2, 6, 12, 1, 29, 35, 8},    // 14 pins
    {3, 1, 10, 1, 31, 40, 11},   // 20 pins
    {4, 10, 19, 11, 22, 31, 1},  // 20 pins, turned round
    {5, 1, 14, 1, 27, 40, 15},   // 28 pins
    {6, 1, 20, 1, 21, 40, 21},   // 40 pins
};

// The socket of the picture: 20 rows at a 17-pixel pitch.
constexpr int kClientWidth = 391, kClientHeight = 397;
// The left column is at x 140, the right at x 250, and the first row at y 38.
constexpr int kTop = 38, kPitch = 17, kLeftX = 140, kRightX = 250, kPad = 12;

// Positions 1-20 run down the left column and 21-40 back up the right: position 1 is at (140, 38),
// 20 at (140, 361), 21 at (250, 361) and 40 at (250, 38).
int RowOf(int k) { return k <= 20 ? k - 1 : 40 - k; }
QPoint Centre(int k) { return QPoint(k <= 20 ? kLeftX : kRightX, kTop + RowOf(k) * kPitch); }

const QColor kBlue(0, 0, 0xFF);
const QColor kRed(0xE0, 0, 0);

}  // namespace

// Slot k-1 holds the chip pin on position k, or 0 where the position is unused; a zifno with no
// row leaves every slot 0. For ZIFNO 2, position 29 holds pin 8 and position 35 holds pin 14.
std::array<int, 40> SocketPlacement(int zifno) {
  std::array<int, 40> pins{};
  for (const Placement& row : kPlacements) {
    if (row.zifno != zifno) continue;
    for (int k = row.leftFirst; k <= row.leftLast; ++k) pins[k - 1] = row.leftPin + (k - row.leftFirst);
    for (int k = row.rightFirst; k <= row.rightLast; ++k) pins[k - 1] = row.rightPin + (k - row.rightFirst);
  }
  return pins;
}

// The four named chips get PDI and PDO in the MOSI and MISO places; any other name, empty
// included, gets MOSI and MISO. The order follows the rows of the target box in DrawWiring.
QStringList TargetPins(const std::string& chipName) {
  const bool pdi =
      chipName == "ATmega128" || chipName == "ATmega64" || chipName == "ATmega1281" || chipName == "ATmega2561";
  return {pdi ? "PDI" : "MOSI", "XTAL1", "RESET", "SCK", pdi ? "PDO" : "MISO"};
}

// A fixed-size tool window on the main window, with its white background filled in; the panel
// below covers the whole client area.
TForm1::TForm1(QWidget* mainWindow) : QWidget(mainWindow, Qt::Tool) {
  setObjectName("Form1");
  setFixedSize(kClientWidth, kClientHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);

  panel_ = new Canvas(this, [this](QPainter& p) {
    // The socket body and lever; the chip's body over the positions it uses.
    p.setPen(QPen(QColor(0x55, 0x4A, 0x30), 1.5));
    p.setBrush(QColor(0xF2, 0xE8, 0xCC));
    p.drawRoundedRect(QRectF(kLeftX - 18, kTop - 16, kRightX - kLeftX + 36, 19 * kPitch + 32), 7, 7);
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(QColor(0xC8, 0xC8, 0xC8));
    p.drawRoundedRect(QRectF(kLeftX - 10, kTop - 30, kRightX - kLeftX + 14, 8), 3, 3);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawEllipse(QPointF(kRightX + 12, kTop - 26), 7, 7);
    QFont f = p.font();
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(QColor(0x80, 0x80, 0x80));
    for (int k = 1; k <= 40; ++k) {
      const QPoint c = Centre(k);
      const QRect r = k <= 20 ? QRect(c.x() - 44, c.y() - 6, 22, 12) : QRect(c.x() + 22, c.y() - 6, 22, 12);
      p.drawText(r, (k <= 20 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, QString::number(k));
    }
    // Recomputed on each paint from zifno_, which ShowSocket sets. firstRow starts past the last
    // row and lastRow above the first, so with no used position lastRow stays -1 and no chip body
    // is drawn.
    const std::array<int, 40> pins = SocketPlacement(zifno_);
    int firstRow = 20, lastRow = -1, pin1Row = -1;
    for (int k = 1; k <= 40; ++k) {
      if (!pins[k - 1]) continue;
      firstRow = std::min(firstRow, RowOf(k));
      lastRow = std::max(lastRow, RowOf(k));
      if (pins[k - 1] == 1) pin1Row = RowOf(k);
    }
    if (lastRow < 0) return;
    // The body sits between the pin columns, 22 pixels in from each (x 162 to 228), and runs from
    // 8 pixels above the first used row to 8 below the last.
    const QRectF body(kLeftX + 22, kTop + firstRow * kPitch - 8, kRightX - kLeftX - 44,
                      (lastRow - firstRow) * kPitch + 16);
    p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1));
    p.setBrush(QColor(0x2C, 0x2C, 0x2C));
    p.drawRect(body);
    // The notch at the end where pin 1 is.
    const bool notchTop = pin1Row == firstRow;
    p.setBrush(QColor(0xF2, 0xE8, 0xCC));
    const QPointF notch(body.center().x(), notchTop ? body.top() : body.bottom());
    p.drawPie(QRectF(notch.x() - 6, notch.y() - 6, 12, 12), notchTop ? 180 * 16 : 0, 180 * 16);
    // The part's name along a long body, across a short one, in the largest
    // size that fits.
    const bool along = body.height() > 2 * body.width();
    const double room = (along ? body.height() : body.width()) - 14;
    f.setBold(true);
    // Stops at the first size from 11 down whose width fits; if none fits, size 7 is kept and the
    // text is cut with an ellipsis when drawn.
    for (int size = 11; size >= 7; --size) {
      f.setPixelSize(size);
      if (QFontMetricsF(f).horizontalAdvance(chipName_) <= room) break;
    }
    p.setFont(f);
    p.setPen(Qt::white);
    p.save();
    // Drawing around the body's centre lets one centred rectangle serve both directions; after the
    // 90° turn, width and height swap, hence area.
    p.translate(body.center());
    if (along) p.rotate(90);
    const QSizeF area = along ? QSizeF(body.height(), body.width()) : body.size();
    p.drawText(QRectF(QPointF(-area.width() / 2, -area.height() / 2), area), Qt::AlignCenter,
               QFontMetricsF(f).elidedText(chipName_, Qt::ElideRight, room));
    p.restore();
  });
  panel_->setObjectName("Panel1");
  panel_->setGeometry(0, 0, kClientWidth, kClientHeight);
  QFont labelFont = font();
  labelFont.setPixelSize(11);
  labelFont.setBold(true);
  for (int k = 1; k <= 40; ++k) {
    auto* shape = new PinShape(QString("Shape%1").arg(k), panel_, false, kPad);
    shape->move(Centre(k) - QPoint(kPad / 2, kPad / 2));
    // These shapes only show the placement: arrow cursor and no press handler.
    shape->setCursor(Qt::ArrowCursor);
    shape->SetState(PinShape::kEmpty);
    shapes_[k - 1] = shape;
    auto* label = new QLabel(panel_);
    label->setObjectName(QString("Label%1").arg(k));
    label->setFont(labelFont);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, kRed);
    label->setPalette(lp);
    label->setAlignment((k <= 20 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    // Beside the shape, outside the socket; its top aligned with the shape's.
    const QPoint c = Centre(k);
    // Left labels take x 54 to 90 and right ones x 300 to 336, outside the grey position numbers
    // drawn 22 to 44 pixels from each pin.
    label->setGeometry(k <= 20 ? c.x() - 86 : c.x() + 50, c.y() - kPad / 2, 36, kPad);
    labels_[k - 1] = label;
  }
  // Hidden until ShowSocket; while hidden, the window paints the wiring instead.
  panel_->hide();
}

void TForm1::ApplyLanguage(bool chinese) { setWindowTitle(QString::fromUtf8(Tr(kPictureTitle, chinese))); }

// A position the placement uses gets an active shape and a label with its chip pin; every other
// position goes empty with a blank label. Both update calls are needed: one repaints the panel
// with the new chip body, the other the window behind it.
void TForm1::ShowSocket(int zifno, const QString& chipName) {
  socketShown_ = true;
  zifno_ = zifno;
  chipName_ = chipName;
  const std::array<int, 40> pins = SocketPlacement(zifno);
  for (int k = 1; k <= 40; ++k) {
    shapes_[k - 1]->SetState(pins[k - 1] ? PinShape::kActive : PinShape::kEmpty);
    labels_[k - 1]->setText(pins[k - 1] ? QString::number(pins[k - 1]) : QString());
  }
  panel_->show();
  panel_->update();
  update();
}

// Only the pin names change here; the panel is hidden, and the window repaints through DrawWiring.
void TForm1::ShowIsp(const std::string& chipName) {
  socketShown_ = false;
  targetPins_ = TargetPins(chipName);
  panel_->hide();
  update();
}

void TForm1::paintEvent(QPaintEvent*) {
  // While shown, the socket panel covers the whole client area, so nothing is drawn under it.
  if (socketShown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  DrawWiring(p);
}

void TForm1::DrawWiring(QPainter& p) {
  // Puts point (165, 50) of the drawing at the window's centre; all coordinates below are relative
  // to that.
  p.translate(width() / 2 - 165, height() / 2 - 50);
  const QPen blue(kBlue, 1.5);
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  // Each label switches the pen to red, so every line drawn after a label must set the blue pen
  // again.
  auto text = [&p](const QRectF& r, int align, const QString& s) {
    p.setPen(kRed);
    p.drawText(r, align, s);
  };
  auto rowY = [](int row) { return 10.0 + row * 20.0; };
  static const char* const kOdd[5] = {"MOSI", "XTAL", "RESET", "SCK", "MISO"};
  static const char* const kEven[5] = {"VCC", "NC", "NC", "NC", "GND"};

  // The connector: even pins on the far column, odd pins facing the target.
  QFont bold = f;
  bold.setBold(true);
  p.setFont(bold);
  text(QRectF(36, -26, 48, 16), Qt::AlignCenter, "ISP");
  p.setFont(f);
  p.setPen(blue);
  p.setBrush(Qt::NoBrush);
  // The key is a small step on the left edge between y 40 and 60, around the middle of the five
  // rows at y 10 to 90.
  p.drawRect(QRectF(36, -4, 48, 108));
  p.drawLine(QPointF(36, 40), QPointF(32, 40));  // the key
  p.drawLine(QPointF(32, 40), QPointF(32, 60));
  p.drawLine(QPointF(32, 60), QPointF(36, 60));
  for (int row = 0; row < 5; ++row) {
    const double y = rowY(row);
    p.setPen(blue);
    p.setBrush(kBlue);
    // Pin 1, on the top row of the column facing the target, is drawn as a square; every other pad
    // is a circle.
    if (row == 0) p.drawRect(QRectF(68, y - 4, 8, 8));  // pin 1
    else p.drawEllipse(QPointF(72, y), 4, 4);
    p.drawEllipse(QPointF(48, y), 4, 4);
    p.setBrush(Qt::NoBrush);
    text(QRectF(-6, y - 8, 34, 16), Qt::AlignRight | Qt::AlignVCenter, kEven[row]);
    text(QRectF(88, y - 8, 42, 16), Qt::AlignLeft | Qt::AlignVCenter, kOdd[row]);
    // The wire; the programmer's clock on the XTAL row.
    p.setPen(blue);
    // The XTAL wire runs flat to x 152, then makes three 16-pixel square-wave cycles to x 200,
    // then runs flat to the target's edge at 222.
    if (row == 1) {
      QPainterPath wave(QPointF(132, y));
      double x = 152;
      wave.lineTo(x, y);
      for (int k = 0; k < 3; ++k) {
        wave.lineTo(x, y - 6);
        wave.lineTo(x + 8, y - 6);
        wave.lineTo(x + 8, y + 6);
        wave.lineTo(x + 16, y + 6);
        x += 16;
      }
      wave.lineTo(x, y);
      wave.lineTo(222, y);
      p.drawPath(wave);
    } else {
      p.drawLine(QPointF(132, y), QPointF(222, y));
    }
    p.drawEllipse(QPointF(132, y), 2, 2);
  }

  // The target.
  p.setFont(bold);
  text(QRectF(222, -32, 118, 16), Qt::AlignCenter, "TARGET MCU");
  p.setFont(f);
  p.setPen(blue);
  p.drawRect(QRectF(222, -14, 118, 128));
  static const char* const kFar[3] = {"VCC", "AVCC", "GND"};
  // Names come from targetPins_, which ShowIsp fills; rows past its end stay blank.
  for (int row = 0; row < 5; ++row) {
    text(QRectF(228, rowY(row) - 8, 50, 16), Qt::AlignLeft | Qt::AlignVCenter,
         row < targetPins_.size() ? targetPins_[row] : QString());
  }
  // Supply and ground sit on the far side, on rows 0, 2 and 4, each with a short stub out to x
  // 352.
  for (int k = 0; k < 3; ++k) {
    const double y = rowY(k * 2);
    p.setPen(blue);
    p.drawLine(QPointF(340, y), QPointF(352, y));
    text(QRectF(290, y - 8, 46, 16), Qt::AlignRight | Qt::AlignVCenter, kFar[k]);
  }
}

// Tries four spots in order: right of the main frame, left of it, and those two pushed onto the
// screen. The first that lies wholly on screen and misses keepClear wins; an empty screen rect
// fits anything and turns clamping off. For example, with a frame spanning x 100-899, a 1280-wide
// screen and a 393-wide picture, right (904) and left (-297) overflow, and the clamped right spot
// is x 887.
QPoint ChipPicturePlace(const QRect& mainFrame, const QSize& picture, const QRect& screen, const QRect& keepClear) {
  constexpr int kGap = 4;
  auto fits = [&](const QPoint& at) { return screen.isEmpty() || screen.contains(QRect(at, picture)); };
  // Kept on the screen where the picture is smaller than it.
  auto onScreen = [&](QPoint at) {
    if (screen.isEmpty()) return at;
    // QRect::right() is left + width - 1, hence the +1. std::max keeps the upper bound at least
    // the lower one, so a picture wider than the screen is pinned to its left edge.
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - picture.width())));
    at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - picture.height())));
    return at;
  };
  const QPoint right(mainFrame.right() + 1 + kGap, mainFrame.top());
  const QPoint left(mainFrame.left() - kGap - picture.width(), mainFrame.top());
  for (QPoint at : {right, left, onScreen(right), onScreen(left)})
    if (fits(at) && !QRect(at, picture).intersects(keepClear)) return at;
  // When every candidate overlaps the group, the picture goes right of the group, pushed onto the
  // screen; if that still overlaps, it goes below the group, returned without further checks.
  const QPoint besideGroup = onScreen(QPoint(keepClear.right() + 1 + kGap, keepClear.top()));
  if (!QRect(besideGroup, picture).intersects(keepClear)) return besideGroup;
  return onScreen(QPoint(keepClear.left(), keepClear.bottom() + 1 + kGap));
}

void ToggleChipPicture(TProgram& window, TForm1& picture) {
  if (picture.isVisible()) {
    picture.close();
    return;
  }
  // keepClear is the chip-selection group in global coordinates. When the window has no such
  // group, it is an empty rect, which overlaps nothing and so blocks no candidate.
  const QWidget* group = window.findChild<QWidget*>("GroupBox5");
  const QRect keepClear = group ? QRect(group->mapToGlobal(QPoint(0, 0)), group->size()) : QRect();
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  // The frame of a window not shown yet: its client area and the usual title bar.
  QSize size = picture.frameGeometry().size();
  // The frame isn't known before the window exists or while its frame size equals its client size,
  // so 2 pixels of border and 32 of title bar are added as an estimate.
  if (!picture.testAttribute(Qt::WA_WState_Created) || size == picture.size()) size += QSize(2, 32);
  picture.move(ChipPicturePlace(window.frameGeometry(), size, screen ? screen->availableGeometry() : QRect(), keepClear));
  const auto* model = window.findChild<QToolButton*>("ToolButton15");
  const ProgrammingContext& ctx = window.Context();
  const TChipInfoHead* chip = ctx.ChipSelected ? ctx.CurrentChip : nullptr;
  const std::string name = chip ? chip->Name : std::string();
  // An image property of 1 on the model button selects the socket view; any other value, or a
  // missing button, selects the ISP view. With no chip selected, the socket view gets ZIFNO 0 and
  // marks no position, and the ISP view shows MOSI and MISO.
  if (model && model->property("image").toInt() == 1)
    picture.ShowSocket(chip ? chip->ZIFNO : 0, QString::fromStdString(name));
  else picture.ShowIsp(name);
  // Moved before show, so the window appears at the chosen spot; raise brings it in front of the
  // main window.
  picture.show();
  picture.raise();
}

}  // namespace quorvel::ui
