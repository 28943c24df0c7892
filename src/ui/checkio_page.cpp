/*
 * Builds the CHECKIO page from two drawn canvases, a 40-position socket with extra shapes in its
 * middle and an ISP header, and lays a clickable PinShape over each pin. ShowOffered enables what
 * the programmer in use supports, but only after Attach and while no operation runs. A pin click
 * or the AUTO sweep hands a pin command to the window's StartOperation. The worker part fills a
 * shared result or posts sweep steps, and the GUI part colours the shapes from them.
 * OperationFinished and every showEvent re-run ShowOffered, so the enabled pins follow a
 * programmer that changed meanwhile.
 */
#include "ui/checkio_page.h"

#include <chrono>
#include <thread>

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "core/context.h"
#include "ui/captions.h"
#include "ui/main_window.h"
#include "ui/pin_shape.h"

namespace quorvel::ui {
namespace {

// Applied through ApplyCaptions with this page as root, so these names are looked up only among
// the page's own children.
constexpr Caption kCheckioCaptions[] = {
    {"SocketGroup", {"Socket (high-voltage programmer)", "插座 (高压编程器)"}},
    {"IspGroup", {"ISP connector (ISP programmer)", "ISP 接口 (ISP 编程器)"}},
    {"SpeedButton1", {"AUTO", "AUTO"}},
    {"CheckioHint",
     {"Click a pin to drive it and read it back; click a red pin again to release it.\n"
      "AUTO drives every socket pin in turn, 0.4 s each (Stop or Esc ends it).",
      "点击引脚即驱动并读回该引脚; 再次点击红色引脚即释放。\n"
      "AUTO 依次驱动插座的每个引脚, 每个 0.4 秒 (停止或 Esc 结束)。"}},
    {"CheckioLegend",
     {"<span style=\"color:#e02020\">&#9679;</span> active &nbsp;&nbsp; "
      "<span style=\"color:#2040d0\">&#9679;</span> inactive",
      "<span style=\"color:#e02020\">&#9679;</span> 有效 &nbsp;&nbsp; "
      "<span style=\"color:#2040d0\">&#9679;</span> 无效"}},
};

// The socket picture: 20 rows at a 20-pixel pitch between the two pin columns.
constexpr int kSocketWidth = 250, kSocketHeight = 480;
// The left column is at x 58, the right at x 192, and the first row at y 58; kPad is the shape's
// size, halved below to centre each shape on its pin.
constexpr int kRowTop = 58, kPitch = 20, kLeftX = 58, kRightX = 192, kPad = 14;

// Row 0 is the top. SocketPinCentre counts down the left column and back up the right: pin 1 is at
// (58, 58), pin 20 at (58, 438), pin 21 at (192, 438) and pin 40 at (192, 58).
int RowY(int row) { return kRowTop + row * kPitch; }
// Socket pin n (1..40): row and side, as a DIP socket numbers its pins.
QPoint SocketPinCentre(int n) { return n <= 20 ? QPoint(kLeftX, RowY(n - 1)) : QPoint(kRightX, RowY(40 - n)); }

// Paints only the fixed socket; the pin colours come from the PinShape widgets laid over this
// canvas.
void DrawSocket(QPainter& p) {
  const QRectF body(30, 34, 190, 436);
  // The lever along the top edge, its handle to the right.
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
  p.setBrush(QColor(0xC8, 0xC8, 0xC8));
  p.drawRoundedRect(QRectF(40, 12, 170, 10), 4, 4);
  p.setBrush(QColor(0x30, 0x30, 0x30));
  p.drawEllipse(QPointF(218, 17), 9, 9);
  // The body and the channel between the pin rows.
  p.setPen(QPen(QColor(0x55, 0x4A, 0x30), 1.5));
  p.setBrush(QColor(0xF2, 0xE8, 0xCC));
  p.drawRoundedRect(body, 8, 8);
  p.setPen(QPen(QColor(0xC8, 0xB8, 0x90), 1));
  p.setBrush(QColor(0xE6, 0xD9, 0xB5));
  p.drawRoundedRect(QRectF(84, 46, 82, 412), 5, 5);
  // Pin numbers outside the body.
  QFont f = p.font();
  f.setPixelSize(10);
  p.setFont(f);
  // The numbers stand on the page itself: the desktop palette's text colour.
  p.setPen(QApplication::palette().color(QPalette::WindowText));
  // Left numbers end at x 26 and right ones start at x 224, both outside the body, which spans x
  // 30 to 220.
  for (int n = 1; n <= 40; ++n) {
    const QPoint c = SocketPinCentre(n);
    const QRect text = n <= 20 ? QRect(0, c.y() - 7, 26, 14) : QRect(224, c.y() - 7, 26, 14);
    p.drawText(text, (n <= 20 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, QString::number(n));
  }
  // The four pins inside the outline are numbered beside them.
  for (int k = 0; k < 4; ++k)
    p.drawText(QRect(96, RowY(1 + k * 2) - 7, 18, 14), Qt::AlignRight | Qt::AlignVCenter, QString::number(41 + k));
  // Pin 1 corner mark.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x55, 0x4A, 0x30));
  // A filled triangle in the body's top-left corner, next to pin 1 at the top of the left column.
  QPainterPath mark;
  mark.moveTo(36, 40);
  mark.lineTo(50, 40);
  mark.lineTo(36, 54);
  mark.closeSubpath();
  p.drawPath(mark);
}

// The ISP connector: two columns of five pads on a black header.
constexpr int kIspWidth = 250, kIspHeight = 160;
// The header is 74 pixels wide from x 88, so the pad columns at 108 and 142 sit inside it, 26
// pixels apart both across and down.
constexpr int kIspTop = 26, kIspPitch = 26, kIspLeftX = 108, kIspRightX = 142, kIspPad = 20;

// Both label lists need at least five entries; the loop reads rows 0 to 4 without checking.
void DrawIsp(QPainter& p, const QStringList& leftLabels, const QStringList& rightLabels) {
  const QRectF header(88, 8, 74, 5 * kIspPitch + 10);
  p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1));
  p.setBrush(QColor(0x38, 0x38, 0x38));
  p.drawRoundedRect(header, 4, 4);
  // The key of the shrouded header.
  p.setBrush(QColor(0xF0, 0xF0, 0xF0));
  p.drawRect(QRectF(86, header.center().y() - 12, 6, 24));
  QFont f = p.font();
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(QApplication::palette().color(QPalette::WindowText));
  for (int row = 0; row < 5; ++row) {
    const int y = kIspTop + row * kIspPitch;
    p.drawText(QRect(0, y - 9, 80, 18), Qt::AlignRight | Qt::AlignVCenter, leftLabels[row]);
    p.drawText(QRect(170, y - 9, 80, 18), Qt::AlignLeft | Qt::AlignVCenter, rightLabels[row]);
  }
}

}  // namespace

// The page starts in English and the window applies its language later. Until ShowOffered runs
// after Attach, socketOffered_ and ispOffered_ stay false, so pin clicks do nothing. The
// OperationFinished hook refreshes only a visible page; a hidden one catches up in showEvent.
CheckioPage::CheckioPage(TProgram& window, QWidget* parent) : QWidget(parent), window_(window) {
  auto* row = new QHBoxLayout;
  row->addWidget(BuildSocket(), 0, Qt::AlignTop);
  auto* right = new QVBoxLayout;
  right->addWidget(BuildIsp());
  auto* legend = new QLabel(this);
  legend->setObjectName("CheckioLegend");
  legend->setTextFormat(Qt::RichText);
  right->addWidget(legend);
  auto* hint = new QLabel(this);
  hint->setObjectName("CheckioHint");
  hint->setWordWrap(true);
  right->addWidget(hint);
  right->addStretch(1);
  row->addLayout(right, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(row);
  outer->addStretch(1);
  connect(&window_, &TProgram::OperationFinished, this, [this] {
    if (isVisible()) ShowOffered();
  });
  ApplyLanguage(false);
}

QWidget* CheckioPage::BuildSocket() {
  socketGroup_ = new QGroupBox(this);
  socketGroup_->setObjectName("SocketGroup");
  auto* layout = new QVBoxLayout(socketGroup_);
  auto* canvas = new Canvas(socketGroup_, DrawSocket);
  canvas->setFixedSize(kSocketWidth, kSocketHeight);
  layout->addWidget(canvas);
  // Shapes past 40 have no DIP position. They go in the middle at x 125 on every other row from
  // row 1: shape 41 at y 78, then 42, 43 and 44 at rows 3, 5 and 7, beside the numbers DrawSocket
  // writes at x 96.
  for (int n = 1; n <= kSocketShapes; ++n) {
    auto* shape = new PinShape(QString("Shape%1").arg(n), canvas, false, kPad);
    const QPoint c = n <= 40 ? SocketPinCentre(n) : QPoint(125, RowY(1 + (n - 41) * 2));
    shape->move(c - QPoint(kPad / 2, kPad / 2));
    connect(shape, &PinShape::Pressed, this, [this, n] { SocketPinClick(n); });
    shapes_[n - 1] = shape;
  }
  auto_ = new QToolButton(canvas);
  auto_->setObjectName("SpeedButton1");
  auto_->setCheckable(true);
  auto_->setFixedSize(64, 30);
  // 32 and 15 are half the button's width and height, so it is centred on x 125, the canvas's
  // middle, at row 11 (y 278), below the middle shapes.
  auto_->move(125 - 32, RowY(11) - 15);
  QFont bold = auto_->font();
  bold.setBold(true);
  auto_->setFont(bold);
  // The button is checkable, so a click flips its checked state before SweepClick runs; SweepClick
  // then sets the state it wants.
  connect(auto_, &QToolButton::clicked, this, [this] { SweepClick(); });
  return socketGroup_;
}

QWidget* CheckioPage::BuildIsp() {
  ispGroup_ = new QGroupBox(this);
  ispGroup_->setObjectName("IspGroup");
  auto* layout = new QVBoxLayout(ispGroup_);
  // Left column top to bottom, then the right column: the shape's number is
  // the line it sends (7-10 send nothing).
  static const int kLeft[5] = {3, 1, 2, 5, 4};
  static const int kRight[5] = {6, 7, 8, 9, 10};
  auto* canvas = new Canvas(ispGroup_, [](QPainter& p) {
    DrawIsp(p, {"MOSI", "XTAL", "RESET", "SCK", "MISO"}, {"VTG", "NC", "NC", "NC", "GND"});
  });
  canvas->setFixedSize(kIspWidth, kIspHeight);
  layout->addWidget(canvas, 0, Qt::AlignHCenter);
  // Each number 1 to 10 appears once across kLeft and kRight, so every isp_ slot gets exactly one
  // shape. With the drawn labels, ISP3 sits on MOSI, ISP1 on XTAL, ISP2 on RESET, ISP5 on SCK,
  // ISP4 on MISO and ISP6 on VTG.
  for (int row = 0; row < 5; ++row) {
    for (int side = 0; side < 2; ++side) {
      const int m = side == 0 ? kLeft[row] : kRight[row];
      auto* shape = new PinShape(QString("ISP%1").arg(m), canvas, m == 3, kIspPad);
      shape->move((side == 0 ? kIspLeftX : kIspRightX) - kIspPad / 2, kIspTop + row * kIspPitch - kIspPad / 2);
      if (m <= kIspLines) {
        shape->SetMark(QString::number(m));
        connect(shape, &PinShape::Pressed, this, [this, m] { IspLineClick(m); });
      } else {
        // Shapes above kIspLines show as empty, can't be pressed and keep the plain cursor;
        // ShowOffered enables only shapes 1 to kIspLines, so these stay off.
        shape->SetState(PinShape::kEmpty);
        shape->setEnabled(false);
        shape->setCursor(Qt::ArrowCursor);
      }
      isp_[m - 1] = shape;
    }
  }
  return ispGroup_;
}

void CheckioPage::ApplyLanguage(bool chinese) { ApplyCaptions(this, kCheckioCaptions, chinese); }

void CheckioPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowOffered();
}

void CheckioPage::Attach() {
  attached_ = true;
  ShowOffered();
}

void CheckioPage::ShowOffered() {
  // The station is not asked while an operation runs or before Attach; the previous enabled state
  // stays until a later call.
  if (window_.Busy() || !attached_) return;
  bool pinTests = false;
  if (const auto entry = window_.Station().InUse()) pinTests = entry->capabilities.pinTests;
  // Both buses also need the pinTests capability; with no programmer in use pinTests stays false,
  // and every pin and AUTO is disabled.
  socketOffered_ = pinTests && PinBusOffered(window_.Context(), PinBus::Socket);
  ispOffered_ = pinTests && PinBusOffered(window_.Context(), PinBus::Isp);
  for (PinShape* shape : shapes_) shape->setEnabled(socketOffered_);
  for (int m = 1; m <= kIspLines; ++m) isp_[m - 1]->setEnabled(ispOffered_);
  // AUTO needs only the capability, not PinBusOffered for the socket.
  auto_->setEnabled(pinTests);
}

void CheckioPage::SocketPinClick(int n) {
  // The offered flag is checked again so that a direct call, not only a press on an enabled shape,
  // is refused when the bus isn't offered.
  if (socketOffered_) PinClick(PinBus::Socket, Shape(n), n);
}

void CheckioPage::IspLineClick(int m) {
  if (ispOffered_) PinClick(PinBus::Isp, Isp(m), m);
}

void CheckioPage::PinClick(PinBus bus, PinShape* shape, int number) {
  if (window_.Busy()) return;
  // A red pin is released by sending 0; any other pin is driven by sending its own number, so a
  // press on blue pin 5 sends 5.
  const bool release = shape->Active();
  const auto value = static_cast<uint8_t>(release ? 0 : number);
  // The result is shared between the worker part, which fills it, and the completion, which reads
  // it, so it lives until both are done. The QPointer lets the completion notice a shape deleted
  // meanwhile.
  auto result = std::make_shared<PinResult>();
  QPointer<PinShape> target(shape);
  window_.StartOperation([bus, value, result](ProgrammingContext& ctx) { return PinTest(ctx, bus, value, *result); },
                         [bus, number, release, result, target](Outcome) {
                           // An absent programmer changes nothing; above pin 40 the
                           // reply is not shown.
                           if (!target || !result->found) return;
                           // Socket pins above kSocketReplyPins show what was just sent, red after
                           // a drive and blue after a release, whatever the reply says. ISP lines
                           // and lower socket pins show the reply itself.
                           bool red = !release;
                           if (bus == PinBus::Isp || number <= kSocketReplyPins) red = result->active;
                           target->SetState(red ? PinShape::kActive : PinShape::kInactive);
                         });
}

void CheckioPage::SweepClick() {
  // A press while sweeping only asks the worker to stop. The click has just unchecked the button,
  // so it is checked again and stays so until the completion clears sweeping_ and unchecks it.
  if (sweeping_) {
    window_.StopOperation();
    auto_->setChecked(true);
    return;
  }
  // Read once here, so SetSweepStepMs during a sweep affects only the next one.
  const auto stepTime = std::chrono::milliseconds(sweepStepMs_);
  const bool started = window_.StartOperation(
      [this, stepTime](ProgrammingContext& ctx) {
        // The operator follows the sweep with the eyes: each pin keeps its
        // time on the wall clock, also where the programmer's clock passes
        // at once (the simulated ones).
        std::chrono::steady_clock::time_point driven;
        // driven lives in the outer lambda, which runs through the whole SocketSweep, so the
        // reference in the step callback stays valid. Each kAnswered step waits until stepTime has
        // passed since its kDriving step, in 5 ms naps, and ends early on a stop request: with 400
        // ms per pin and a reply after 30 ms, it sleeps about 370 ms.
        return SocketSweep(ctx, [this, stepTime, &ctx, &driven](const SweepStep& step) {
          if (step.phase == SweepStep::kDriving) driven = std::chrono::steady_clock::now();
          if (step.phase == SweepStep::kAnswered)
            while (std::chrono::steady_clock::now() - driven < stepTime && !ctx.StopRequested())
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // On the worker: the page paints on the GUI thread.
          QMetaObject::invokeMethod(
              this, [this, step] { ShowSweepStep(step); }, Qt::QueuedConnection);
        });
      },
      [this](Outcome) {
        sweeping_ = false;
        auto_->setChecked(false);
      });
  // When StartOperation returns false, no sweep is recorded and the button goes back to unchecked.
  sweeping_ = started;
  auto_->setChecked(started);
}

void CheckioPage::ShowSweepStep(const SweepStep& step) {
  const int n = step.pin;
  // Pin numbers outside 1..kSocketShapes are ignored, so a release step for pin 45 clears only pin
  // 44.
  auto set = [this](int pin, PinShape::PinState state) {
    if (pin >= 1 && pin <= kSocketShapes) Shape(pin)->SetState(state);
  };
  switch (step.phase) {
    case SweepStep::kDriving: set(n, PinShape::kActive); break;
    case SweepStep::kAnswered:
      // Pins above kSocketReplyPins keep the red set at kDriving. An answered step also turns the
      // previous pin blue; pin 1 has none.
      if (n <= kSocketReplyPins) set(n, step.active ? PinShape::kActive : PinShape::kInactive);
      if (n > 1) set(n - 1, PinShape::kInactive);
      break;
    case SweepStep::kReleased:
      set(n, PinShape::kInactive);
      set(n - 1, PinShape::kInactive);
      break;
  }
  // Emitted after the shapes change, so a listener sees the painted state; the phase goes out as
  // its int value.
  emit SweepStepShown(n, step.phase);
}

}  // namespace quorvel::ui
