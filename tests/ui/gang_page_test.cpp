// The Gang page against two simulated USBasps, each with its own chip state
// file: a tile per programmer, Auto on all at once, a failing programmer
// beside a passing one, and Stop all.
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "box_answerer.h"
#include "ui/gang_page.h"
#include "ui/main_window.h"
#include "ui/production_record.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// The Flash of a simulated chip's state file ("flash <size> <stored>\n" and the bytes).
std::vector<uint8_t> StateFlash(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t size = 0, stored = 0;
    if (std::sscanf(line.c_str(), "flash %zu %zu", &size, &stored) != 2) continue;
    std::vector<uint8_t> bytes(size, 0xFF);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(stored));
    return bytes;
  }
  return {};
}

QString TileText(TProgram& w, const char* id, const char* label) {
  auto* tile = w.findChild<QWidget*>(QString("GangTile:") + id);
  auto* text = tile ? tile->findChild<QLabel*>(label) : nullptr;
  return text ? text->text() : QString("(no %1 on %2)").arg(label, id);
}

}  // namespace

class GangPageTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString firmware_;

  // A window on two simulated USBasps (the second with `secondFlag`) with
  // Erase, Write Flash and Verify Flash checked and the firmware loaded.
  std::unique_ptr<TProgram> Open(const QString& secondFlag) {
    QFile::remove(dir_.path() + "/a.state");
    QFile::remove(dir_.path() + "/b.state");
    const QString device = "1,16c0,05dc,www.fischl.de,USBasp,state=" + dir_.path();
    qputenv("QUORVEL_SIM_DEVICES", (device + "/a.state;" + device + "/b.state" + secondFlag).toUtf8());
    WindowOptions o;
    o.settings = (dir_.path() + "/window.ini").toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "usbasp";
    o.chip = o.simChip = "ATmega328P";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    w->LoadFlash(firmware_);
    for (const char* box : {"EraseBox", "ProgFlBox", "VerifyFlBox"}) w->findChild<QCheckBox*>(box)->setChecked(true);
    return w;
  }

 private slots:
  void initTestCase() {
    firmware_ = dir_.path() + "/fw.bin";
    const std::vector<uint8_t> image = Pattern(6000);
    std::ofstream(firmware_.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  void cleanup() { qunsetenv("QUORVEL_SIM_DEVICES"); qunsetenv("QUORVEL_SIM_LATENCY_US"); }

  void autoOnAllPassesOneAndFailsTheOther() {
    BoxAnswerer boxes;
    auto w = Open(",fault=transfer:40");
    auto* page = w->findChild<GangPage*>("GangPage");
    QVERIFY(page);
    page->FindProgrammers();
    QCOMPARE(page->Tiles(), 2);
    QSignalSpy finished(page, &GangPage::GangFinished);
    QVERIFY(page->AutoOnAll());
    QVERIFY(!page->AutoOnAll());  // one gang at a time
    QVERIFY(finished.wait(120000));
    QCOMPARE(TileText(*w, "usb:001:002", "GangResult"), QString("PASS"));
    QCOMPARE(TileText(*w, "usb:001:003", "GangResult"), QString("FAIL"));
    QCOMPARE(TileText(*w, "usb:001:002", "GangCount"), QString("Passed: 1"));
    QCOMPARE(TileText(*w, "usb:001:003", "GangCount"), QString("Passed: 0"));
    // No box of the tiles reached the operator.
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    const std::vector<uint8_t> image = Pattern(6000);
    const std::vector<uint8_t> flash = StateFlash(dir_.path() + "/a.state");
    QVERIFY(flash.size() >= image.size());
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
  }

  void stopAllStopsEveryProgrammer() {
    // Long enough that the Auto is still running when Stop all comes.
    qputenv("QUORVEL_SIM_LATENCY_US", "20000");
    BoxAnswerer boxes;
    auto w = Open("");
    auto* page = w->findChild<GangPage*>("GangPage");
    page->FindProgrammers();
    QSignalSpy finished(page, &GangPage::GangFinished);
    QVERIFY(page->AutoOnAll());
    QTimer::singleShot(300, page, &GangPage::StopAll);
    QVERIFY(finished.wait(120000));
    QCOMPARE(TileText(*w, "usb:001:002", "GangResult"), QString("STOP"));
    QCOMPARE(TileText(*w, "usb:001:003", "GangResult"), QString("STOP"));
  }

  // The window's production record hands out serial numbers the gang's own
  // counter would not know: no gang while one is chosen.
  void noGangWhileTheWindowKeepsARecord() {
    BoxAnswerer boxes;
    auto w = Open("");
    auto* page = w->findChild<GangPage*>("GangPage");
    page->FindProgrammers();
    QVERIFY(w->ProductionRecord()->Choose(dir_.path() + "/record.sqlite", true));
    QVERIFY(!page->AutoOnAll());
    QVERIFY(!page->Running());
    QVERIFY(w->findChild<QLabel*>("GangNote")->text().contains("production record"));
    QVERIFY(w->ProductionRecord()->Choose(QString(), false));
    QSignalSpy finished(page, &GangPage::GangFinished);
    QVERIFY(page->AutoOnAll());
    QVERIFY(finished.wait(120000));
  }
};

QTEST_MAIN(GangPageTest)
#include "gang_page_test.moc"
