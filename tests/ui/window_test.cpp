// The window against the simulated programmers: chip selection, commands run
// on the worker through the window's handlers, boxes answered from the test,
// Stop, a second command refused, closing during an operation, captions.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <memory>

#include "ui/captions.h"
#include "ui/main_window.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// Answers every modal box as it appears: the next queued answer for a
// question (No when none is queued), OK for a message. Keeps the texts.
class BoxAnswerer : public QObject {
 public:
  BoxAnswerer() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->property("answered").toBool()) return;
      box->setProperty("answered", true);
      texts << box->text();
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (!button) {
        const bool yes = !answers.isEmpty() && answers.takeFirst();
        button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
      }
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    });
    timer_.start();
  }
  QList<bool> answers;
  QStringList texts;

 private:
  QTimer timer_;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

void WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The Flash bytes the simulated chip's state file keeps ("flash <size> <stored>\n" and the bytes).
std::vector<uint8_t> StateFlash(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flash ", 0) != 0) continue;
    size_t size = 0, stored = 0;
    std::sscanf(line.c_str(), "flash %zu %zu", &size, &stored);
    std::vector<uint8_t> bytes(size, 0xFF);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(stored));
    return bytes;
  }
  return {};
}

QString TopLogLine(TProgram& w) {
  return w.findChild<QTextEdit*>("RichEdit1")->document()->firstBlock().text();
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  std::unique_ptr<TProgram> Open(const QString& simulate, const QString& simChip, const QString& chip,
                                 const char* lang = "en") {
    WindowOptions o;
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = simulate.toStdString();
    o.simChip = simChip.toStdString();
    o.simState = (dir_.path() + "/" + simChip + ".state").toStdString();
    o.chip = chip.toStdString();
    o.chinese = std::string(lang) == "zh";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  // Runs one command through its menu item and waits for its end.
  static Outcome Run(TProgram& w, const char* action, int timeoutMs = 60000) {
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    w.findChild<QAction*>(action)->trigger();
    if (!w.Busy()) return w.LastOutcome();
    if (!finished.wait(timeoutMs)) return Outcome::Busy;
    return w.LastOutcome();
  }

 private slots:
  void chipSelectionUpdatesLabelsAndCommands() {
    auto w = Open("hid", "ATmega8", "ATmega8");
    QVERIFY(w->windowTitle().contains("simulated"));
    QVERIFY(TopLogLine(*w).startsWith("Simulated programmer (hid), chip ATmega8"));
    QCOMPARE(w->findChild<QLabel*>("Signature")->text(), QString("1E : 93 : 07"));
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:0/8192"));
    QVERIFY(w->findChild<QAction*>("ReadEeprom1")->isEnabled());
    const int buttons = w->findChild<QWidget*>("CategoryButtons1")->findChildren<QToolButton*>("ReadEeprom1Click").size();
    QCOMPARE(buttons, 1);

    // An 8051 part: no EEPROM, so its commands and the side panel's buttons go.
    QVERIFY(w->SelectChip("AT89S52"));
    QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentText(), QString("AT89S52"));
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:0/8192"));
    QVERIFY(!w->findChild<QAction*>("ReadEeprom1")->isEnabled());
    QVERIFY(w->findChild<QAction*>("WriteFlash1")->isEnabled());
    QCOMPARE(w->findChild<QWidget*>("CategoryButtons1")->findChildren<QToolButton*>("ReadEeprom1Click").size(), 0);
    QCOMPARE(w->findChild<QWidget*>("CategoryButtons1")->findChildren<QToolButton*>("WriteFlash1Click").size(), 1);
    QVERIFY(!w->SelectChip("NoSuchChip"));
    QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentText(), QString("AT89S52"));
  }

  void writeAndVerifyFlashReachTheChip() {
    const QString file = dir_.path() + "/app.bin";
    const std::vector<uint8_t> image = Pattern(3000);
    WriteFile(file, image);
    {
      auto w = Open("hid", "ATmega8", "ATmega8");
      BoxAnswerer boxes;
      w->LoadFlash(file);
      QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:3000/8192"));
      QCOMPARE(Run(*w, "WriteFlash1"), Outcome::Done);
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
      QVERIFY(TopLogLine(*w).contains("succesfully"));
      QCOMPARE(w->findChild<QLabel*>("StatusPanel3")->text().size(), 8);  // the elapsed time, hh:mm:ss
      QCOMPARE(Run(*w, "VerifyFlash1"), Outcome::Done);
      QVERIFY(w->findChild<QAction*>("WriteFlash1")->isEnabled());
    }
    const std::vector<uint8_t> chip = StateFlash(dir_.path() + "/ATmega8.state");
    QCOMPARE(chip.size(), size_t{8192});
    QVERIFY(std::equal(image.begin(), image.end(), chip.begin()));
    QCOMPARE(chip[3000], uint8_t{0xFF});
  }

  void signatureQuestionAnsweredFromTheTest_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
  }
  void signatureQuestionAnsweredFromTheTest() {
    QFETCH(bool, yes);
    // An ATmega16 in the socket while the window has an ATmega8 chosen.
    auto w = Open("hid", "ATmega16", "ATmega8");
    BoxAnswerer boxes;
    boxes.answers << yes;
    const Outcome outcome = Run(*w, "ReadSignature1");
    QVERIFY(!boxes.texts.isEmpty());
    QVERIFY2(boxes.texts.first().contains("doesn't match"), qPrintable(boxes.texts.join("; ")));
    QCOMPARE(outcome == Outcome::Done, yes);
    QCOMPARE(w->findChild<QLabel*>("Signature")->text(), QString("1E : 94 : 03"));
  }

  void stopDuringALongWriteReleasesTheTarget() {
    qputenv("QUORVEL_SIM_LATENCY_US", "1000");
    const QString file = dir_.path() + "/big.bin";
    WriteFile(file, Pattern(120000));
    auto w = Open("usbasp", "ATmega2560", "ATmega2560");
    qunsetenv("QUORVEL_SIM_LATENCY_US");
    BoxAnswerer boxes;
    w->LoadFlash(file);
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    w->WriteFlash1Click();
    QVERIFY(w->Busy());
    auto* progress = w->findChild<QProgressBar*>("Progress");
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 30000);
    // Every command control is off, Stop is on.
    QVERIFY(!w->findChild<QAction*>("ReadSignature1")->isEnabled());
    QVERIFY(!w->findChild<QComboBox*>("ComboBox1")->isEnabled());
    QVERIFY(w->findChild<QPushButton*>("StopButton")->isEnabled());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(finished.wait(30000));
    QCOMPARE(w->LastOutcome(), Outcome::Cancelled);
    QVERIFY2(boxes.texts.contains("Operation cancelled"), qPrintable(boxes.texts.join("; ")));
    QVERIFY(!TopLogLine(*w).contains("succesfully"));
    QVERIFY(!w->findChild<QPushButton*>("StopButton")->isEnabled());
    // The target was released: the next command works.
    QCOMPARE(Run(*w, "ReadSignature1"), Outcome::Done);
  }

  void aSecondCommandIsRefusedWhileOneRuns() {
    qputenv("QUORVEL_SIM_LATENCY_US", "1000");
    const QString file = dir_.path() + "/mid.bin";
    WriteFile(file, Pattern(20000));
    auto w = Open("usbasp", "ATmega2560", "ATmega2560");
    qunsetenv("QUORVEL_SIM_LATENCY_US");
    BoxAnswerer boxes;
    w->LoadFlash(file);
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    QVERIFY(w->StartCommand(chipdb::CommandId::WriteFlash));
    QVERIFY(!w->StartCommand(chipdb::CommandId::EraseChip));
    QCOMPARE(w->LastOutcome(), Outcome::Busy);
    QVERIFY(finished.wait(60000));
    QCOMPARE(w->LastOutcome(), Outcome::Done);
    QCOMPARE(finished.size(), 1);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    QCOMPARE(Run(*w, "VerifyFlash1"), Outcome::Done);  // nothing erased it
  }

  void closingDuringAnOperationAsksThenStops() {
    qputenv("QUORVEL_SIM_LATENCY_US", "1000");
    const QString file = dir_.path() + "/close.bin";
    WriteFile(file, Pattern(120000));
    auto w = Open("usbasp", "ATmega2560", "ATmega2560");
    qunsetenv("QUORVEL_SIM_LATENCY_US");
    w->LoadFlash(file);
    w->WriteFlash1Click();
    QTRY_VERIFY_WITH_TIMEOUT(w->findChild<QProgressBar*>("Progress")->value() > 0, 30000);
    BoxAnswerer boxes;
    boxes.answers << false;
    QVERIFY(!w->close());  // No: the window stays and the write goes on
    QVERIFY(w->Busy());
    boxes.answers << true;
    QVERIFY(w->close());
    QVERIFY(!w->Busy());
    QCOMPARE(w->LastOutcome(), Outcome::Cancelled);
    QCOMPARE(boxes.texts.size(), 2);  // the two questions; the cancel box stays away
  }

  void captionsInBothLanguages_data() {
    QTest::addColumn<bool>("chinese");
    QTest::newRow("en") << false;
    QTest::newRow("zh") << true;
  }
  void captionsInBothLanguages() {
    QFETCH(bool, chinese);
    auto w = Open("hid", "ATmega8", "ATmega8", chinese ? "zh" : "en");
    auto* tabs = w->findChild<QTabWidget*>("Page");
    for (const Caption& row : CaptionTable()) {
      QObject* object = w->findChild<QObject*>(row.object);
      QVERIFY2(object, row.object);
      QString shown;
      if (auto* page = qobject_cast<QWidget*>(object); page && tabs->indexOf(page) >= 0)
        shown = tabs->tabText(tabs->indexOf(page));
      else if (auto* a = qobject_cast<QAction*>(object)) shown = a->text();
      else if (auto* m = qobject_cast<QMenu*>(object)) shown = m->title();
      else if (auto* b = qobject_cast<QAbstractButton*>(object)) shown = b->text();
      else if (auto* g = qobject_cast<QGroupBox*>(object)) shown = g->title();
      else if (auto* l = qobject_cast<QLabel*>(object)) shown = l->text();
      QCOMPARE(shown, QString::fromUtf8(Tr(row.text, chinese)));
    }
    // The side panel's Command buttons carry the part's captions.
    auto* write = w->findChild<QWidget*>("CategoryButtons1")->findChild<QToolButton*>("WriteFlash1Click");
    QCOMPARE(write->text(), chinese ? QString::fromUtf8("写入 Flash") : QString("Write Flash"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
