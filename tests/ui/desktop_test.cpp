// What users of a desktop window expect of it, against the simulated
// programmers: the user's guide on the Readme page, files dropped on the
// window, File > Recent, the production panel, the Chinese captions and the
// tool tips of the buttons that show no word.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QtTest>
#include <fstream>
#include <memory>

#include "box_answerer.h"
#include "core/serial_calib.h"
#include "files/project_file.h"
#include "ui/file_dialogs.h"
#include "ui/main_window.h"
#include "ui/production_controls.h"
#include "ui/production_panel.h"
#include "ui/recent_files.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

void WriteText(const QString& path, const std::string& text) { std::ofstream(path.toStdString()) << text; }

QString Log(TProgram& w) { return w.findChild<QTextEdit*>("RichEdit1")->toPlainText(); }

std::vector<uint8_t> FlashHead(TProgram& w, size_t n) {
  const auto flash = w.Context().FlashBuffer();
  return {flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<uint8_t> EepromHead(TProgram& w, size_t n) {
  const auto eeprom = w.Context().EepromBuffer();
  return {eeprom.begin(), eeprom.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A drag of `paths` entering the window and dropped on it, as the desktop sends them.
bool DropOn(TProgram& w, const QStringList& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime.setUrls(urls);
  const QPoint at(w.width() / 2, w.height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  return drop.isAccepted();
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int windows_ = 0;

  WindowOptions Options(const QString& simulate, const QString& simChip, const QString& chip, bool chinese = false) {
    WindowOptions o;
    o.settings = (dir_.path() + QString("/window%1.ini").arg(++windows_)).toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = simulate.toStdString();
    o.simChip = simChip.toStdString();
    o.simState = (dir_.path() + "/" + simChip + ".state").toStdString();
    o.chip = chip.toStdString();
    o.chinese = chinese;
    return o;
  }

  static std::unique_ptr<TProgram> Start(const WindowOptions& o) {
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  std::unique_ptr<TProgram> Open(const QString& chip = "ATmega8", bool chinese = false) {
    return Start(Options("hid", chip, chip, chinese));
  }

  static Outcome RunAuto(TProgram& w) {
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    w.Auto1Click();
    if (!w.Busy()) return w.LastOutcome();
    if (!finished.wait(60000)) return Outcome::Busy;
    return w.LastOutcome();
  }

 private slots:
  // The Readme page shows the guide of the interface language, found beside
  // the program in the build tree (no --data).
  void theGuideIsFoundFromTheBuildTree_data() {
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QStringList>("headings");
    QTest::newRow("English") << false
                             << QStringList{"Quorvel - user's guide", "FIRST STEPS WITH THE SIMULATED PROGRAMMER",
                                            "REAL PROGRAMMERS AND PERMISSIONS", "PRODUCTION RUNS"};
    QTest::newRow("Chinese") << true
                             << QStringList{"Quorvel 使用说明", "用模拟编程器开始", "真实的编程器和访问权限",
                                            "批量生产"};
  }
  void theGuideIsFoundFromTheBuildTree() {
    QFETCH(bool, chinese);
    QFETCH(QStringList, headings);
    WindowOptions o = Options("hid", "ATmega8", "ATmega8", chinese);
    o.dataDir.clear();
    auto w = Start(o);
    auto* page = qobject_cast<QPlainTextEdit*>(w->Pages()->widget(4));
    QVERIFY(page);
    const QString guide = page->toPlainText();
    QVERIFY2(guide.startsWith(headings.first()), qPrintable(guide.left(80)));
    for (const QString& heading : headings) QVERIFY2(guide.contains(heading), qPrintable(heading));
  }

  // Each kind of file dropped loads where its name says; others are said in
  // the log and load nothing.
  void droppedFilesLoadByTheirKind() {
    const QString hex = dir_.path() + "/app.hex", srec = dir_.path() + "/app.srec", bin = dir_.path() + "/app.bin",
                  eep = dir_.path() + "/data.eep", prj = dir_.path() + "/run.prj", txt = dir_.path() + "/notes.txt";
    WriteText(hex, ":0400000001020304F2\n:00000001FF\n");
    WriteText(srec, "S1070000112233444E\nS9030000FC\n");
    WriteText(bin, "\x05\x06\x07\x08\x09\x0A");
    WriteText(eep, ":03000000AABBCCCC\n:00000001FF\n");
    WriteText(txt, "not firmware");
    auto w = Open();
    BoxAnswerer boxes;
    // A project holding the HEX file's data.
    w->LoadFlash(hex);
    QCOMPARE(SaveProject(w->Context(), prj.toStdString(), false), SaveResult::Saved);

    QVERIFY(DropOn(*w, {srec}));
    QTRY_COMPARE(FlashHead(*w, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    QVERIFY(DropOn(*w, {bin}));
    QTRY_COMPARE(w->Context().FlashDataLength, 6);
    QCOMPARE(FlashHead(*w, 2), (std::vector<uint8_t>{5, 6}));
    QVERIFY(DropOn(*w, {eep}));
    QTRY_COMPARE(EepromHead(*w, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    QCOMPARE(w->Context().FlashDataLength, 6);  // the Flash buffer stays
    QVERIFY(DropOn(*w, {prj}));
    QTRY_COMPARE(FlashHead(*w, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    QCOMPARE(w->Context().FlashDataLength, 4);
    // Several at once, each by its kind, in the order dropped.
    QVERIFY(DropOn(*w, {srec, eep, txt, dir_.path()}));
    QTRY_VERIFY(Log(*w).contains("Not loaded: " + txt));
    QTRY_VERIFY(Log(*w).contains("Not loaded: " + dir_.path() + " is not a file"));
    QCOMPARE(FlashHead(*w, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    // A drag without files is not taken.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter);
    QVERIFY(!enter.isAccepted());
  }

  // The list keeps ten, the newest first, one entry a file.
  void recentKeepsTenNewestFirst() {
    RecentList list;
    for (int n = 1; n <= 12; ++n) list.Note(QString("/fw/%1.hex").arg(n), FileKind::Flash);
    list.Note("/fw/5.hex", FileKind::Eeprom);
    list.Note("/fw/x/../12.hex", FileKind::Flash);
    QStringList paths;
    for (const RecentEntry& e : list.Entries()) paths << e.path;
    QCOMPARE(paths, (QStringList{"/fw/12.hex", "/fw/5.hex", "/fw/11.hex", "/fw/10.hex", "/fw/9.hex", "/fw/8.hex",
                                 "/fw/7.hex", "/fw/6.hex", "/fw/4.hex", "/fw/3.hex"}));
    QCOMPARE(list.Entries()[1].kind, FileKind::Eeprom);
    // Through the settings file and back, in the same order.
    RecentList back;
    back.Load(list.Stored());
    QCOMPARE(back.Stored().size(), size_t{10});
    QCOMPARE(back.Entries()[1].path, QString("/fw/5.hex"));
    QCOMPARE(back.Entries()[1].kind, FileKind::Eeprom);
  }

  // What was opened comes back in the next session's File > Recent, and opens the same way.
  void recentFilesOutliveTheWindow() {
    const QString hex = dir_.path() + "/recent.hex", eep = dir_.path() + "/recent.eep";
    WriteText(hex, ":0400000001020304F2\n:00000001FF\n");
    WriteText(eep, ":03000000AABBCCCC\n:00000001FF\n");
    const WindowOptions o = Options("hid", "ATmega8", "ATmega8");
    {
      auto w = Start(o);
      BoxAnswerer boxes;
      w->LoadFlash(hex);
      w->LoadEeprom(eep);
      w->LoadFlash(dir_.path() + "/missing.hex");  // never there: not listed
      w->close();
    }
    auto w = Start(o);
    BoxAnswerer boxes;
    auto* menu = w->findChild<QMenu*>("Recent1");
    QVERIFY(menu);
    emit menu->aboutToShow();
    QAction* first = menu->findChild<QAction*>("Recent01");
    QAction* second = menu->findChild<QAction*>("Recent02");
    QVERIFY(first && second && !menu->findChild<QAction*>("Recent03"));
    QVERIFY2(first->text().contains("recent.eep") && first->text().contains("[EEPROM]"), qPrintable(first->text()));
    QVERIFY(second->text().contains("recent.hex"));
    w->LoadEeprom(hex);  // something else in the EEPROM buffer first
    first->trigger();
    QCOMPARE(EepromHead(*w, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  }

  // The panel counts every device Auto reached, shows the last result and
  // the serial number the next device gets.
  void productionPanelCountsTheDevices() {
    const QString hex = dir_.path() + "/production.hex";
    WriteText(hex, ":0400000001020304F2\n:00000001FF\n");
    // An ATmega8 in the socket; the window's chip is chosen below.
    auto w = Start(Options("hid", "ATmega8", "ATmega8"));
    BoxAnswerer boxes;
    auto* panel = w->findChild<ProductionPanel*>("ProductionPanel");
    QVERIFY(panel);
    QCOMPARE(panel->LastResult(), QString());
    w->LoadFlash(hex);
    QVERIFY(SetSerial(w->Context(), 0x100, BufferTab::Flash, "1000", false).changed);
    panel->ShowNextSerial();
    QCOMPARE(w->findChild<QLabel*>("ProductionNextSerial")->text(), QString("1000"));

    QCOMPARE(RunAuto(*w), Outcome::Done);
    QCOMPARE(RunAuto(*w), Outcome::Done);
    QCOMPARE(panel->Passes(), 2);
    QCOMPARE(panel->LastResult(), QString("PASS"));
    QCOMPARE(w->findChild<QLabel*>("ProductionDetail")->text(), QString("serial 1001"));
    QCOMPARE(w->findChild<QLabel*>("ProductionNextSerial")->text(), QString("1002"));

    // The wrong chip in the socket: the signature step fails (No to going on).
    w->findChild<QCheckBox*>("SignatBox")->setChecked(true);
    QVERIFY(w->SelectChip("ATmega16"));
    w->LoadFlash(hex);
    QVERIFY(RunAuto(*w) != Outcome::Done);
    QCOMPARE(panel->Devices(), 3);
    QCOMPARE(panel->Failures(), 1);
    QCOMPARE(panel->LastResult(), QString("FAIL"));
    QCOMPARE(w->findChild<QLabel*>("ProductionDetail")->text(), QString("signature"));
    QCOMPARE(w->findChild<QLabel*>("ProductionYield")->text(), QString("66.7 %"));

    // Writing the programmer's offline image programs no device.
    w->findChild<QCheckBox*>("SignatBox")->setChecked(false);
    QVERIFY(w->SelectChip("ATmega8"));
    w->LoadFlash(hex);
    w->findChild<ImageControls*>("ImageControls")->ImageBoxClick(true);
    QCOMPARE(RunAuto(*w), Outcome::Done);
    QCOMPARE(panel->Devices(), 3);

    w->findChild<QPushButton*>("ProductionReset")->click();
    QCOMPARE(panel->Devices(), 0);
    QCOMPARE(w->findChild<QLabel*>("ProductionYield")->text(), QString("—"));
  }

  // Controls that come and go move nothing else; buttons keep about their
  // width in a wide window.
  void layoutsHoldStill() {
    auto w = Open();
    w->resize(1800, 900);
    QApplication::processEvents();
    // The PROGRAM page's Options box and the CONFIG page's buttons.
    const std::pair<int, const char*> others[] = {{0, "ClkBox"}, {0, "SpeedBox"}, {0, "EraseBotton"},
                                                  {0, "Reload"}, {3, "BitBtn5"},  {3, "saveoptions"}};
    auto places = [&] {
      QList<QRect> out;
      for (const auto& [page, name] : others) {
        w->Pages()->setCurrentIndex(page);
        QApplication::processEvents();
        auto* widget = w->findChild<QWidget*>(name);
        out << QRect(widget->mapTo(w.get(), QPoint(0, 0)), widget->size());
      }
      return out;
    };
    const QList<QRect> before = places();
    w->findChild<ImageControls*>("ImageControls")->ImageBoxClick(true);
    w->findChild<QWidget*>("UpdateFireware")->setVisible(true);
    w->findChild<QLabel*>("Label5")->setText("12345678");
    QCOMPARE(places(), before);
    w->Pages()->setCurrentIndex(0);
    QApplication::processEvents();
    for (QPushButton* button : w->findChildren<QPushButton*>())
      if (button->window() == w.get() && button->isVisible())
        QVERIFY2(button->width() <= 300, qPrintable(button->objectName()));
  }

  // The Chinese window leaves none of the PROGRAM and CONFIG captions in
  // English; buttons that show an icon or a sign say what they do.
  void chineseCaptionsAndToolTips() {
    auto w = Open("ATmega8", true);
    const std::pair<const char*, const char*> titles[] = {{"GroupBox5", "选择芯片"},
                                                          {"GroupBoxProgrammer", "编程器"},
                                                          {"GroupBoxState", "编程状态"},
                                                          {"GroupBoxOptions", "选项"},
                                                          {"ProductionPanel", "生产"}};
    for (const auto& [name, title] : titles) QCOMPARE(w->findChild<QGroupBox*>(name)->title(), QString::fromUtf8(title));
    QCOMPARE(w->findChild<QPushButton*>("ReadSign")->text(), QString::fromUtf8("读出"));
    const QStringList english = {"Signature:", "Speed", "Prewritten fuse:", "Wiring", "inverted", "Port address"};
    for (QLabel* label : w->findChildren<QLabel*>())
      QVERIFY2(!english.contains(label->text()), qPrintable(label->text()));
    for (QCheckBox* box : w->findChildren<QCheckBox*>())
      QVERIFY2(!english.contains(box->text()), qPrintable(box->objectName()));
    for (const char* list : {"PWiring", "SWiring"})
      QVERIFY(!w->findChild<QComboBox*>(list)->itemText(0).isEmpty());
    for (QToolButton* button : w->findChildren<QToolButton*>()) {
      const bool sign = !button->icon().isNull() || button->text() == "..." || button->text() == QString::fromUtf8("…") ||
                        button->text().size() <= 4;
      // Qt's own buttons (the menu bar's overflow, the tab bar's arrows) are not ours.
      if (sign && !button->defaultAction() && !button->objectName().isEmpty() &&
          !button->objectName().startsWith("qt_") && !qobject_cast<QTabBar*>(button->parentWidget()))
        QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName()));
    }
  }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
