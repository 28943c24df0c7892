// The CHECKIO page and the chip picture against the simulated HID
// programmers: pins driven and read back, the sweep, pins wired dead, the
// model rules, the socket placement of every ZIFNO and the ISP wiring labels.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <set>

#include "box_answerer.h"
#include "core/context.h"
#include "core/pin_test.h"
#include "ui/checkio_page.h"
#include "ui/chip_picture.h"
#include "ui/main_window.h"
#include "ui/pin_shape.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {}  // namespace

class CheckioTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int windows_ = 0;

  // A window over the simulated ISP ("hid") or high-voltage ("hv") programmer;
  // `dead` wires pins dead as QUORVEL_SIM_DEAD_PINS says.
  std::unique_ptr<TProgram> Open(const char* simulate, const char* dead = "") {
    qputenv("QUORVEL_SIM_DEAD_PINS", dead);
    WindowOptions o;
    o.settings = (dir_.path() + QString("/window%1.ini").arg(++windows_)).toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = simulate;
    o.simChip = "ATmega8";
    o.simState = (dir_.path() + QString("/chip%1.state").arg(windows_)).toStdString();
    o.chip = "ATmega8";
    o.chinese = false;
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    w->Pages()->setCurrentIndex(2);
    return w;
  }

  // Clicks a pin; true when a pin test ran (and ended).
  static bool Click(TProgram& w, PinShape* shape) {
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    QTest::mouseClick(shape, Qt::LeftButton);
    if (!w.Busy() && finished.isEmpty()) return false;
    return finished.wait(5000) || !finished.isEmpty();
  }

 private slots:
  void SocketPinsOnTheHighVoltageModel() {
    auto w = Open("hv", "socket:13");
    CheckioPage& page = *w->Checkio();
    QVERIFY(page.Shape(1)->isEnabled());
    QVERIFY(!page.Isp(3)->isEnabled());
    struct Step {
      int pin;
      bool red;
    } steps[] = {
        {5, true},   {5, false},   // driven, then released
        {13, false},               // wired dead: reads inactive
        {41, true},  {41, false},  // above 40 no reply is shown; a red one is released
        {44, true},
    };
    for (const Step& s : steps) {
      QVERIFY2(Click(*w, page.Shape(s.pin)), qPrintable(QString::number(s.pin)));
      QCOMPARE(page.Shape(s.pin)->Active(), s.red);
    }
    // The high-voltage model has no ISP lines: a click there does nothing.
    QVERIFY(!Click(*w, page.Isp(3)));
    QVERIFY(!page.Isp(3)->Active());
  }

  void IspLinesOnTheIspModel() {
    auto w = Open("hid", "isp:2");
    CheckioPage& page = *w->Checkio();
    QVERIFY(page.Isp(3)->isEnabled());
    QVERIFY(!page.Isp(7)->isEnabled());
    QVERIFY(!page.Shape(1)->isEnabled());
    QVERIFY(Click(*w, page.Isp(3)));
    QVERIFY(page.Isp(3)->Active());
    QVERIFY(Click(*w, page.Isp(3)));
    QVERIFY(!page.Isp(3)->Active());
    QVERIFY(Click(*w, page.Isp(2)));  // dead
    QVERIFY(!page.Isp(2)->Active());
    QVERIFY(Click(*w, page.Isp(6)));  // VTG: the target supply is off
    QVERIFY(!page.Isp(6)->Active());
    // No socket on the ISP model.
    QVERIFY(!Click(*w, page.Shape(5)));
    QVERIFY(!page.Shape(5)->Active());
  }

  void SweepVisitsEveryPin() {
    for (const char* model : {"hv", "hid"}) {
      auto w = Open(model, "socket:13");
      CheckioPage& page = *w->Checkio();
      std::set<int> visited;
      std::map<int, bool> answered;
      connect(&page, &CheckioPage::SweepStepShown, &page, [&](int pin, int phase) {
        visited.insert(pin);
        if (phase == SweepStep::kAnswered && pin <= 40) answered[pin] = page.Shape(pin)->Active();
        if (phase == SweepStep::kDriving && pin <= 44) QVERIFY(page.Shape(pin)->Active());
      });
      page.SetSweepStepMs(2);  // the pacing has its own case below
      QSignalSpy finished(w.get(), &TProgram::OperationFinished);
      QTest::mouseClick(w->findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
      QVERIFY(page.Sweeping());
      QVERIFY(finished.wait(10000));
      QCOMPARE(finished.first().first().toInt(), static_cast<int>(Outcome::Done));
      QVERIFY(!page.Sweeping());
      QCOMPARE(static_cast<int>(visited.size()), 45);
      QCOMPARE(static_cast<int>(answered.size()), 40);
      const bool hv = std::string(model) == "hv";
      for (int pin = 1; pin <= 40; ++pin) QCOMPARE(answered[pin], hv && pin != 13);
      for (int pin = 1; pin <= 44; ++pin) QVERIFY(!page.Shape(pin)->Active());  // every pin released
    }
  }

  void SweepKeepsItsTimeOnTheSimulatedProgrammer() {
    // The simulated clock passes at once; the operator still sees each pin
    // for 0.4 s. Stop ends it long before its 18 s.
    auto w = Open("hv");
    BoxAnswerer boxes;
    CheckioPage& page = *w->Checkio();
    QElapsedTimer clock;
    QList<qint64> driven;
    connect(&page, &CheckioPage::SweepStepShown, &page, [&](int, int phase) {
      if (phase == SweepStep::kDriving) driven << clock.elapsed();
    });
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    clock.start();
    page.SweepClick();
    QTRY_VERIFY_WITH_TIMEOUT(driven.size() >= 3, 10000);
    w->StopOperation();
    QVERIFY(finished.wait(5000));
    QCOMPARE(w->LastOutcome(), Outcome::Cancelled);
    // Measured as the GUI thread paints, which may be late by a loaded machine's share.
    QVERIFY2(driven[2] - driven[0] >= 2 * 400 - 150, qPrintable(QString::number(driven[2] - driven[0])));
  }

  void SweepStops() {
    auto w = Open("hv");
    BoxAnswerer boxes;
    std::vector<SweepStep> steps;
    ProgrammingContext& ctx = w->Context();
    const Outcome outcome = SocketSweep(ctx, [&](const SweepStep& step) {
      steps.push_back(step);
      if (step.pin == 10 && step.phase == SweepStep::kDriving) ctx.RequestStop();
    });
    QCOMPARE(static_cast<int>(outcome), static_cast<int>(Outcome::Cancelled));
    QCOMPARE(steps.back().pin, 10);
    QCOMPARE(static_cast<int>(steps.back().phase), static_cast<int>(SweepStep::kReleased));
    QCOMPARE(static_cast<int>(steps.size()), 9 * 2 + 2);
    QTRY_COMPARE(boxes.texts.size(), 1);  // "Operation cancelled"
  }

  void SocketPlacementOfEveryZifno() {
    struct Case {
      int zifno, pins;
      std::vector<std::pair<int, int>> at;  // socket position, chip pin (0: empty)
    } cases[] = {
        {1, 8, {{1, 1}, {4, 4}, {5, 0}, {36, 0}, {37, 5}, {40, 8}}},
        {2, 14, {{5, 0}, {6, 1}, {12, 7}, {13, 0}, {28, 0}, {29, 8}, {35, 14}, {36, 0}}},
        {3, 20, {{1, 1}, {10, 10}, {11, 0}, {30, 0}, {31, 11}, {40, 20}}},
        {4, 20, {{9, 0}, {10, 11}, {19, 20}, {20, 0}, {21, 0}, {22, 1}, {31, 10}, {32, 0}}},
        {5, 28, {{1, 1}, {14, 14}, {15, 0}, {26, 0}, {27, 15}, {40, 28}}},
        {6, 40, {{1, 1}, {20, 20}, {21, 21}, {40, 40}}},
        {0, 0, {{1, 0}, {40, 0}}},
        {7, 0, {{1, 0}, {40, 0}}},
    };
    for (const Case& c : cases) {
      const std::array<int, 40> placement = SocketPlacement(c.zifno);
      std::set<int> pins;
      for (int pin : placement)
        if (pin) pins.insert(pin);
      QCOMPARE(static_cast<int>(pins.size()), c.pins);  // each chip pin once
      if (c.pins) QCOMPARE(*pins.rbegin(), c.pins);
      for (const auto& [position, pin] : c.at) QCOMPARE(placement[position - 1], pin);
    }
  }

  void ChipPictureWindow() {
    auto w = Open("hv");
    TForm1& picture = *w->ChipPicture();
    auto* toggle = w->findChild<QToolButton*>("SpeedButton2");
    QVERIFY(toggle);
    // High-voltage mode: ATmega8 (ZIFNO 5) in the socket.
    w->findChild<QToolButton*>("ToolButton15")->setProperty("image", 1);
    toggle->click();
    QVERIFY(picture.isVisible());
    QVERIFY(picture.SocketShown());
    QCOMPARE(picture.windowTitle(), QString("Chip picture"));
    // Never over the control that closes it, the selector or Read.
    auto* group = w->findChild<QGroupBox*>("GroupBox5");
    QVERIFY(!picture.frameGeometry().intersects(QRect(group->mapToGlobal(QPoint(0, 0)), group->size())));
    QCOMPARE(picture.Label(14)->text(), QString("14"));
    QCOMPARE(picture.Label(27)->text(), QString("15"));
    QCOMPARE(picture.Label(15)->text(), QString());
    QCOMPARE(picture.Shape(15)->State(), PinShape::kEmpty);
    QCOMPARE(picture.Shape(40)->State(), PinShape::kActive);
    toggle->click();
    QVERIFY(!picture.isVisible());

    // ISP mode: the wiring picture, PDI and PDO only for the four parts.
    w->findChild<QToolButton*>("ToolButton15")->setProperty("image", 0);
    toggle->click();
    QVERIFY(picture.isVisible());
    QVERIFY(!picture.SocketShown());
    QCOMPARE(picture.TargetPinLabels(), (QStringList{"MOSI", "XTAL1", "RESET", "SCK", "MISO"}));
    toggle->click();
    QVERIFY(w->SelectChip("ATmega1281"));
    toggle->click();
    QCOMPARE(picture.TargetPinLabels(), (QStringList{"PDI", "XTAL1", "RESET", "SCK", "PDO"}));
    QCOMPARE(TargetPins("atmega1281").first(), QString("MOSI"));  // the name is compared exactly
  }

  // Beside the main window where the screen has room, else clear of the
  // "Select Chip" group; on the screen either way.
  void ChipPicturePlaceKeepsTheSelectorFree_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1920, 1080);
    QTest::newRow("room on the right") << QRect(100, 50, 860, 640) << screen << QPoint(964, 50);
    QTest::newRow("room on the left only") << QRect(1000, 50, 860, 640) << screen << QPoint(596, 50);
    QTest::newRow("a maximised window") << screen << screen << QPoint(1920 - 400, 0);
    QTest::newRow("a screen smaller than the window")
        << QRect(0, 0, 860, 640) << QRect(0, 0, 800, 600) << QPoint(170, 60 + 90 + 4);  // below the group
  }
  void ChipPicturePlaceKeepsTheSelectorFree() {
    QFETCH(QRect, window);
    QFETCH(QRect, screen);
    QFETCH(QPoint, expected);
    const QSize picture(400, 430);
    // The "Select Chip" group: top left of the window, under the menu.
    const QRect group(window.left() + 170, window.top() + 60, 300, 90);
    const QPoint at = ChipPicturePlace(window, picture, screen, group);
    QCOMPARE(at, expected);
    QVERIFY(!QRect(at, picture).intersects(group));
    QVERIFY(screen.contains(QRect(at, picture)));
  }
};

QTEST_MAIN(CheckioTest)
#include "checkio_test.moc"
