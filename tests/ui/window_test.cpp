// The window against the simulated programmers: chip selection, commands run
// on the worker through the window's handlers, boxes answered from the test,
// Stop, a second command refused, closing during an operation, captions.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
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

#include "box_answerer.h"
#include "sim/sim_device_watch.h"
#include "ui/buffer_page.h"
#include "ui/captions.h"
#include "ui/hex_editor.h"
#include "ui/main_window.h"
#include "ui/settings.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// Byte i is (i * 7 + 3) truncated to 8 bits, so 0 gives 3, 1 gives 10 and 37 gives 262, which
// becomes 6. The sequence repeats every 256 bytes and is the same at the start of every size, so
// Pattern(8) matches the first eight bytes of Pattern(120000).
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// The temporary stream is opened in binary mode, truncating any existing file, and is closed when
// the statement ends, so the file is complete before a window loads it. Open or write errors are
// not reported.
void WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The Flash bytes the simulated chip's state file keeps ("flash <size> <stored>\n" and the bytes).
std::vector<uint8_t> StateFlash(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 only tests for the prefix, so lines that merely contain "flash " later
    // on are skipped.
    if (line.rfind("flash ", 0) != 0) continue;
    size_t size = 0, stored = 0;
    // If the line does not parse, size and stored stay 0 and the result is an empty vector.
    std::sscanf(line.c_str(), "flash %zu %zu", &size, &stored);
    // Bytes past the stored count keep 0xFF. For example, size 8192 with 3000 stored leaves bytes
    // 3000 to 8191 at 0xFF, which writeAndVerifyFlashReachTheChip checks at chip[3000].
    std::vector<uint8_t> bytes(size, 0xFF);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(stored));
    return bytes;
  }
  // With no flash line the result is empty, so the callers' size checks fail instead of comparing
  // against nothing.
  return {};
}

// A menu caption as it reads: "&File" and "文件(&F)" without their access key.
QString WithoutAccessKey(QString text) {
  // Static, so the pattern is compiled once. It drops a trailing "(&X)" for any single character,
  // then every remaining '&'. So "&File" reads "File" and "文件(&F)" reads "文件".
  static const QRegularExpression suffix("\\(&.\\)$");
  return text.remove(suffix).remove('&');
}

// The first block of the RichEdit1 log. The tests expect the latest result here: the start line
// after Open, and "successfully" or "Operation cancelled (" after a command.
QString TopLogLine(TProgram& w) { return w.findChild<QTextEdit*>("RichEdit1")->document()->firstBlock().text(); }

}  // namespace

// QtTest runs each private slot as a test, and a slot's _data twin feeds it rows. dir_ holds every
// settings file, image and simulated state file for the whole run.
class WindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Shared by Open and commandKeysAreDistinct to make file names unique; the third window opened
  // without a named file uses window3.ini.
  int windows_ = 0;

  // Builds WindowOptions, constructs the window, calls Start and shows it. A failed Start only
  // logs a warning, so the later checks are what fail.
  std::unique_ptr<TProgram> Open(const QString& simulate, const QString& simChip, const QString& chip,
                                 const char* lang = "en", QString settings = QString()) {
    WindowOptions o;
    // Each window its own settings file unless the test shares one.
    if (settings.isEmpty()) settings = dir_.path() + QString("/window%1.ini").arg(++windows_);
    o.settings = settings.toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = simulate.toStdString();
    o.simChip = simChip.toStdString();
    // The state file is named after the simulated chip, so every window simulating ATmega8 shares
    // ATmega8.state. StateFlash reads it after the window is gone.
    o.simState = (dir_.path() + "/" + simChip + ".state").toStdString();
    o.chip = chip.toStdString();
    // Only exactly "zh" selects Chinese; any other value gives English.
    o.chinese = std::string(lang) == "zh";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  // Runs one command through its menu item and waits for its end.
  static Outcome Run(TProgram& w, const char* action, int timeoutMs = 60000) {
    // The spy is created before the trigger so that a finish emitted during the trigger is still
    // caught.
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    w.findChild<QAction*>(action)->trigger();
    // If the action started no worker operation (it was refused or finished at once), the outcome
    // is already final and waiting would only time out.
    if (!w.Busy()) return w.LastOutcome();
    // A timeout is reported as Outcome::Busy, which no test expects, so a hang fails the
    // comparison rather than blocking the run.
    if (!finished.wait(timeoutMs)) return Outcome::Busy;
    return w.LastOutcome();
  }

 private slots:
  // FlashFileSize reads "Flash:loaded/capacity": 0 loaded of 8192 here, and 3000 of 8192 after a
  // 3000-byte file in the next test.
  void chipSelectionUpdatesLabelsAndCommands() {
    auto w = Open("hid", "ATmega8", "ATmega8");
    QVERIFY(w->windowTitle().contains("simulated"));
    QVERIFY(TopLogLine(*w).startsWith("Simulated programmer (hid), chip ATmega8"));
    QCOMPARE(w->findChild<QLabel*>("Signature")->text(), QString("1E : 93 : 07"));
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:0/8192"));
    QVERIFY(w->findChild<QAction*>("ReadEeprom1")->isEnabled());
    // The side panel must hold exactly one button for Read EEPROM while the chosen part has
    // EEPROM.
    const int buttons =
        w->findChild<QWidget*>("CategoryButtons1")->findChildren<QToolButton*>("ReadEeprom1Click").size();
    QCOMPARE(buttons, 1);

    // An 8051 part: no EEPROM, so its commands and the side panel's buttons go.
    QVERIFY(w->SelectChip("AT89S52"));
    QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentText(), QString("AT89S52"));
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:0/8192"));
    QVERIFY(!w->findChild<QAction*>("ReadEeprom1")->isEnabled());
    QVERIFY(w->findChild<QAction*>("WriteFlash1")->isEnabled());
    QCOMPARE(w->findChild<QWidget*>("CategoryButtons1")->findChildren<QToolButton*>("ReadEeprom1Click").size(), 0);
    QCOMPARE(w->findChild<QWidget*>("CategoryButtons1")->findChildren<QToolButton*>("WriteFlash1Click").size(), 1);
    // An unknown name is refused and the combo box keeps the previous part.
    QVERIFY(!w->SelectChip("NoSuchChip"));
    QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentText(), QString("AT89S52"));
  }

  // The window is destroyed at the end of the inner block before the state file is read, so the
  // check sees the chip as the window left it.
  void writeAndVerifyFlashReachTheChip() {
    const QString file = dir_.path() + "/app.bin";
    const std::vector<uint8_t> image = Pattern(3000);
    WriteFile(file, image);
    {
      auto w = Open("hid", "ATmega8", "ATmega8");
      // boxes.texts collects the message boxes shown; the check below requires that none appeared
      // during the write.
      BoxAnswerer boxes;
      w->LoadFlash(file);
      QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:3000/8192"));
      QCOMPARE(Run(*w, "WriteFlash1"), Outcome::Done);
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
      QVERIFY(TopLogLine(*w).contains("successfully"));
      // Eight characters, such as "00:00:01".
      QCOMPARE(w->findChild<QLabel*>("StatusPanel3")->text().size(), 8);  // the elapsed time, hh:mm:ss
      QCOMPARE(Run(*w, "VerifyFlash1"), Outcome::Done);
      QVERIFY(w->findChild<QAction*>("WriteFlash1")->isEnabled());
    }
    const std::vector<uint8_t> chip = StateFlash(dir_.path() + "/ATmega8.state");
    // The state holds the part's whole 8192-byte Flash: the image at the start, followed by the
    // erased value.
    QCOMPARE(chip.size(), size_t{8192});
    QVERIFY(std::equal(image.begin(), image.end(), chip.begin()));
    QCOMPARE(chip[3000], uint8_t{0xFF});
  }

  // The Start button runs the checked chain rather than a single menu action, so the test waits on
  // its own spy instead of calling Run.
  void autoRunsTheCheckedChain() {
    const QString file = dir_.path() + "/auto.bin";
    const std::vector<uint8_t> image = Pattern(2000);
    WriteFile(file, image);
    {
      auto w = Open("hid", "ATmega8", "ATmega8");
      BoxAnswerer boxes;
      w->LoadFlash(file);
      auto* start = w->findChild<QPushButton*>("StartButton");
      QVERIFY(start->isEnabled());
      QSignalSpy finished(w.get(), &TProgram::OperationFinished);
      start->click();
      QVERIFY(finished.wait(60000));
      QCOMPARE(w->LastOutcome(), Outcome::Done);
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
      QVERIFY2(TopLogLine(*w).contains("Successfully done"), qPrintable(TopLogLine(*w)));
    }
    const std::vector<uint8_t> chip = StateFlash(dir_.path() + "/ATmega8.state");
    // The state covers the whole Flash, so only its first 2000 bytes are compared with the image.
    QVERIFY(chip.size() >= image.size() && std::equal(image.begin(), image.end(), chip.begin()));
  }

  // The simulated parallel cable answers only when the CONFIG page's pins match its wiring, so a
  // wrong MOSI pin must make the read fail.
  void theParallelCableAsTheConfigPageWiresIt() {
    // The simulated cable is wired as the settings' CONFIG page says at start
    // (the defaults); the page's pins reach the operation.
    auto w = Open("lpt", "ATmega8", "ATmega8");
    BoxAnswerer boxes;
    QCOMPARE(Run(*w, "ReadSignature1"), Outcome::Done);
    w->findChild<QComboBox*>("Pmosi")->setCurrentIndex(1);  // not where the cable's MOSI is
    // A failed read shows a box, which is checked below.
    QVERIFY(Run(*w, "ReadSignature1") != Outcome::Done);
    QVERIFY(!boxes.texts.isEmpty());
    // Index 5 matches the cable again, as the successful read that follows shows.
    w->findChild<QComboBox*>("Pmosi")->setCurrentIndex(5);
    QCOMPARE(Run(*w, "ReadSignature1"), Outcome::Done);

    // A named wiring fills its group's fields; the default one fits the cable again.
    auto* wiring = w->findChild<QComboBox*>("PWiring");
    // Greater than 0: stk200 is listed but is not the first entry.
    QVERIFY(wiring->findText("stk200") > 0);
    QCOMPARE(wiring->findText("ponyser"), -1);  // a serial wiring
    // textActivated is the signal a user's choice emits. Emitting it directly drives the window's
    // handler, which setCurrentText alone would not.
    emit wiring->textActivated("dapa");
    QCOMPARE(w->findChild<QComboBox*>("Preset")->currentIndex(), 10);  // pin 16
    QCOMPARE(w->findChild<QComboBox*>("Psck")->currentIndex(), 8);     // pin 1
    QCOMPARE(w->findChild<QLineEdit*>("PportBegin")->text(), QString("0x02"));
    // The dapa pins do not match the simulated cable, so the read fails until "default" is chosen
    // again.
    QVERIFY(Run(*w, "ReadSignature1") != Outcome::Done);
    emit wiring->textActivated("default");
    QCOMPARE(Run(*w, "ReadSignature1"), Outcome::Done);
    emit w->findChild<QComboBox*>("SWiring")->textActivated("ponyser");
    QCOMPARE(w->findChild<QComboBox*>("Sreset")->currentIndex(), 2);  // TXD
    QVERIFY(w->findChild<QCheckBox*>("SinvReset")->isChecked());
  }

  // The latency variable is set only around Open, so the programmer created there is slow enough
  // that the write is still running when the device is unplugged.
  void aDeviceArrivalIdentifiesAgain() {
    qputenv("QUORVEL_SIM_LATENCY_US", "1000");
    const QString file = dir_.path() + "/watch.bin";
    WriteFile(file, Pattern(20000));
    auto w = Open("usbasp", "ATmega2560", "ATmega2560");
    qunsetenv("QUORVEL_SIM_LATENCY_US");
    const QString log = w->findChild<QTextEdit*>("RichEdit1")->toPlainText();
    // Starting the window identifies the programmer once and logs it once.
    QCOMPARE(log.count("Programmer: USBasp"), 1);
    QCOMPARE(w->Identifications(), 1);
    // The window takes ownership; the raw pointer stays usable for Plug and Unplug while w lives.
    auto owned = std::make_unique<sim::SimDeviceWatch>();
    sim::SimDeviceWatch* watch = owned.get();
    w->WatchDevices(std::move(owned));
    watch->Plug(0x16C0, 0x05DC, "usb:001:009");
    // QTRY_COMPARE keeps the event loop running until the arrival has been handled.
    QTRY_COMPARE(w->Identifications(), 2);
    // The same programmer: no second line.
    QCOMPARE(w->findChild<QTextEdit*>("RichEdit1")->toPlainText().count("Programmer: "), 1);
    // During an operation the station is the worker's: identified after it.
    w->LoadFlash(file);
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    QVERIFY(w->StartCommand(chipdb::CommandId::WriteFlash));
    // While the worker owns the programmer, an unplug does not trigger identification. The count
    // stays 2 after 50 ms and reaches 3 only after the write ends.
    watch->Unplug(0x16C0, 0x05DC, "usb:001:009");
    QTest::qWait(50);
    QCOMPARE(w->Identifications(), 2);
    QVERIFY(finished.wait(60000));
    QCOMPARE(w->Identifications(), 3);
  }

  void signatureQuestionAnsweredFromTheTest_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
  }
  // A socket ATmega16 against a chosen ATmega8 raises the mismatch question. A "yes" answer lets
  // the read finish as Done; a "no" answer fails it and logs "Read Signature failed (".
  void signatureQuestionAnsweredFromTheTest() {
    QFETCH(bool, yes);
    // An ATmega16 in the socket while the window has an ATmega8 chosen.
    auto w = Open("hid", "ATmega16", "ATmega8");
    BoxAnswerer boxes;
    // Queued before Run, so the box is answered as soon as it opens.
    boxes.answers << yes;
    const Outcome outcome = Run(*w, "ReadSignature1");
    QVERIFY(!boxes.texts.isEmpty());
    QVERIFY2(boxes.texts.first().contains("doesn't match"), qPrintable(boxes.texts.join("; ")));
    QCOMPARE(outcome == Outcome::Done, yes);
    // Enter must not go on with the wrong chip.
    QCOMPARE(boxes.noDefaults, QList<bool>{true});
    // The label beside the part's name keeps the part's signature; the log
    // names the one read.
    QCOMPARE(w->findChild<QLabel*>("Signature")->text(), QString("1E : 93 : 07"));
    const QString log = w->findChild<QTextEdit*>("RichEdit1")->toPlainText();
    QVERIFY2(log.contains("Signature read: 1E : 94 : 03 (ATmega8 has 1E : 93 : 07)"), qPrintable(log));
    QCOMPARE(log.contains("Read Signature failed ("), !yes);
  }

  // 120000 bytes at the latency set around Open give a write long enough to stop part-way through.
  void stopDuringALongWriteReleasesTheTarget() {
    qputenv("QUORVEL_SIM_LATENCY_US", "1000");
    const QString file = dir_.path() + "/big.bin";
    WriteFile(file, Pattern(120000));
    auto w = Open("usbasp", "ATmega2560", "ATmega2560");
    qunsetenv("QUORVEL_SIM_LATENCY_US");
    BoxAnswerer boxes;
    w->LoadFlash(file);
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    // Called directly instead of through Run, which would block until the write finishes.
    w->WriteFlash1Click();
    QVERIFY(w->Busy());
    auto* progress = w->findChild<QProgressBar*>("Progress");
    // Waiting for the first progress makes sure Escape arrives mid-write, not before the worker
    // starts.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 30000);
    // Every command control is off, Stop is on.
    QVERIFY(!w->findChild<QAction*>("ReadSignature1")->isEnabled());
    QVERIFY(!w->findChild<QComboBox*>("ComboBox1")->isEnabled());
    QVERIFY(w->findChild<QPushButton*>("StopButton")->isEnabled());
    // Meanwhile the BUFFER page shows the data being written, read-only.
    w->Pages()->setCurrentWidget(w->Buffer());
    HexEditor* editor = w->Buffer()->Editor();
    QVERIFY(editor->DataSize() >= 120000);
    char shown[8] = {};
    // With Pattern, the first eight bytes are 3, 10, 17, 24, 31, 38, 45 and 52.
    editor->ReadBuffer(shown, 0, 8);
    QVERIFY(std::equal(shown, shown + 8, Pattern(8).begin(), [](char a, uint8_t b) { return uint8_t(a) == b; }));
    // A typed digit would change a byte in an editable buffer; Modified staying false shows the
    // buffer is read-only during the operation.
    QTest::keyClick(editor, Qt::Key_0);
    QVERIFY(!editor->Modified());
    w->Pages()->setCurrentIndex(0);
    // Escape is sent to the window with the first page current. The Cancelled outcome below shows
    // that it acts as Stop.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(finished.wait(30000));
    QCOMPARE(w->LastOutcome(), Outcome::Cancelled);
    QVERIFY2(boxes.texts.contains("Operation cancelled"), qPrintable(boxes.texts.join("; ")));
    // Said in the log as well as in the box.
    QVERIFY2(TopLogLine(*w).startsWith("Operation cancelled ("), qPrintable(TopLogLine(*w)));
    // Stop is disabled again once the operation has ended.
    QVERIFY(!w->findChild<QPushButton*>("StopButton")->isEnabled());
    // The target was released: the next command works.
    QCOMPARE(Run(*w, "ReadSignature1"), Outcome::Done);
  }

  // The latency keeps the write running while a second command is tried.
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
    // The refusal returns false at once and sets LastOutcome to Busy. Only the write emits
    // OperationFinished, hence the count of 1.
    QVERIFY(!w->StartCommand(chipdb::CommandId::EraseChip));
    QCOMPARE(w->LastOutcome(), Outcome::Busy);
    QVERIFY(finished.wait(60000));
    QCOMPARE(w->LastOutcome(), Outcome::Done);
    QCOMPARE(finished.size(), 1);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    // Verify still passes, so the refused erase never touched the chip.
    QCOMPARE(Run(*w, "VerifyFlash1"), Outcome::Done);  // nothing erased it
  }

  // close() asks first: "no" keeps the window and the write; "yes" returns only after the
  // operation has stopped, so Busy is false right after it.
  void closingDuringAnOperationAsksThenStops() {
    qputenv("QUORVEL_SIM_LATENCY_US", "1000");
    const QString file = dir_.path() + "/close.bin";
    WriteFile(file, Pattern(120000));
    auto w = Open("usbasp", "ATmega2560", "ATmega2560");
    qunsetenv("QUORVEL_SIM_LATENCY_US");
    w->LoadFlash(file);
    w->WriteFlash1Click();
    QTRY_VERIFY_WITH_TIMEOUT(w->findChild<QProgressBar*>("Progress")->value() > 0, 30000);
    // Created after the progress wait, so the only boxes counted are the two close questions.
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

  void settingsSurviveARestart() {
    const QString ini = dir_.path() + "/quorvel.ini";
    const QString file = dir_.path() + "/keep.bin";
    WriteFile(file, Pattern(100));
    {
      // No chip is passed, so the part comes from the settings file: the default on the first
      // start and AT89S52 on the second.
      auto w = Open("hid", "ATmega8", "", "en", ini);
      // A first start: the defaults.
      QVERIFY(w->findChild<QCheckBox*>("EraseBox")->isChecked());
      QVERIFY(!w->findChild<QCheckBox*>("LockBox")->isChecked());
      QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentIndex(), 0);
      QCOMPARE(w->findChild<QLineEdit*>("PrintAdr")->text(), QString("0x378"));
      QCOMPARE(w->findChild<QKeySequenceEdit*>("HotKey5")->keySequence(), QKeySequence("Shift+F3"));
      QVERIFY(w->SelectChip("AT89S52"));
      w->findChild<QCheckBox*>("LockBox")->setChecked(true);
      w->findChild<QCheckBox*>("Reload")->setChecked(true);
      w->findChild<QComboBox*>("Pmiso")->setCurrentIndex(0);
      w->findChild<QKeySequenceEdit*>("HotKey3")->setKeySequence(QKeySequence("Ctrl+Shift+R"));
      w->LoadFlash(file);
      QVERIFY(w->close());
    }
    QFile saved(ini);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    saved.close();
    // Combo index 0 is stored as 3, so the stored value is not the combo index. It reads back as
    // "State Port bit3 (Pin15)".
    QVERIFY(text.contains("Pmiso = 3"));
    QVERIFY(text.contains("HotKey3 = 24658"));  // Ctrl 0x4000 + Shift 0x2000 + 'R'
    // Sections are written in a fixed order, checked here by their positions.
    QVERIFY(text.indexOf("[Programmer]") < text.indexOf("[Setting]"));
    QVERIFY(text.indexOf("[Serial Port Programmer]") < text.indexOf("[Environment]"));
    // A hand-written key and a comment stay.
    QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A leading comment and a second [Programmer] section with a key the window does not know; the
    // next save must keep both.
    saved.write(("; kept\n" + text + "\n[Programmer]\nCompanyName = Example Works\n").toUtf8());
    saved.close();
    {
      auto w = Open("hid", "ATmega8", "", "en", ini);
      QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentText(), QString("AT89S52"));
      QVERIFY(w->findChild<QCheckBox*>("LockBox")->isChecked());
      QCOMPARE(w->findChild<QComboBox*>("Pmiso")->currentText(), QString("State Port bit3 (Pin15)"));
      QCOMPARE(w->findChild<QAction*>("ReadSignature1")->shortcut(), QKeySequence("Ctrl+Shift+R"));
      // Reload was checked, so the 100-byte file loaded before closing is loaded again at start.
      QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:100/8192"));  // reloaded
      QVERIFY(w->close());
    }
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString again = QString::fromUtf8(saved.readAll());
    QVERIFY(again.contains("CompanyName = Example Works"));
    QVERIFY(again.contains("; kept"));
  }

  void commandKeysAreDistinct_data() {
    QTest::addColumn<QString>("stored");  // the settings file's [Programmer] keys; empty: no file
    QTest::addColumn<QString>("clash");   // the one log line about a clash; empty: none
    // The defaults as stored: F7 F8 F2 F3 Shift+F3 F4 Shift+F4 F6 Shift+F6 F9 Shift+F9 F5.
    const QList<int> defaults = {118, 119, 113, 114, 0x2000 | 114, 115, 0x2000 | 115, 117, 0x2000 | 117,
                                 120, 0x2000 | 120, 116};
    // Writes HotKey1 to HotKeyN, numbered from 1, under [Programmer].
    auto file = [](const QList<int>& keys) {
      QString text = "[Programmer]\n";
      for (int n = 0; n < keys.size(); ++n) text += QString("HotKey%1=%2\n").arg(n + 1).arg(keys[n]);
      return text;
    };
    QTest::newRow("no settings file") << QString() << QString();
    // Twelve copies of Ctrl+E, which is 16453 in shortcutValuesBothWays. No clash is logged for
    // these, and Ctrl+E is then on no command.
    QTest::newRow("the twelve Ctrl+E of old files") << file(QList<int>(12, 16453)) << QString();
    QList<int> twice = defaults;
    // Index 2 holds F2 (113), Read Signature's key. Index 5 is Write Flash's HotKey6, normally F4.
    twice[5] = twice[2];  // Write Flash on Read Signature's F2
    QTest::newRow("one key, two commands")
        << file(twice) << "The hot key F2 was given to Read Signature, Write Flash: it stays with Read Signature";
  }
  void commandKeysAreDistinct() {
    QFETCH(QString, stored);
    QFETCH(QString, clash);
    // Shares the counter with Open so each row gets its own file.
    const QString ini = dir_.path() + QString("/keys%1.ini").arg(++windows_);
    // An empty row writes no file, so the window starts from its defaults.
    if (!stored.isEmpty()) {
      QFile file(ini);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(stored.toUtf8());
    }
    {
      auto w = Open("hid", "ATmega8", "ATmega8", "en", ini);
      const QString log = w->findChild<QTextEdit*>("RichEdit1")->toPlainText();
      QCOMPARE(log.count("The hot key"), clash.isEmpty() ? 0 : 1);
      if (!clash.isEmpty()) QVERIFY2(log.contains(clash), qPrintable(log));
      // Each key reaches one command; none takes an editing or file key.
      QMap<QKeySequence, QString> owners;
      for (QAction* action : w->findChild<QMenu*>("Command1")->actions()) {
        if (action->shortcut().isEmpty()) continue;
        QVERIFY2(!owners.contains(action->shortcut()), qPrintable(action->objectName()));
        owners[action->shortcut()] = action->objectName();
      }
      // Twelve keys, or eleven when the clash left Write Flash without one.
      QCOMPARE(owners.size(), clash.isEmpty() ? 12 : 11);
      for (const char* taken : {"Ctrl+O", "Ctrl+S", "Ctrl+Q", "Ctrl+Z", "Ctrl+Y", "Ctrl+X", "Ctrl+C", "Ctrl+V",
                                "Ctrl+F", "Ctrl+G", "Ctrl+E"})
        QVERIFY2(!owners.contains(QKeySequence(taken)), taken);
      QCOMPARE(w->findChild<QAction*>("Auto1")->shortcut(), QKeySequence("F5"));
      QCOMPARE(w->findChild<QAction*>("ReadSignature1")->shortcut(), QKeySequence("F2"));
      // F5 runs Auto from the window.
      QSignalSpy finished(w.get(), &TProgram::OperationFinished);
      // The window must be active for the F5 key press to reach its shortcut.
      w->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(w.get()));
      QTest::keyClick(w.get(), Qt::Key_F5);
      QVERIFY(finished.wait(60000));
      QVERIFY(w->close());
    }
    // Written back in the same numbers, as distinct as they were settled.
    QSettings saved(ini, QSettings::IniFormat);
    QSet<int> keys;
    // Each saved HotKey1 to HotKey12 is read back as an integer. Twelve different values must
    // result, one of them 116 (F5).
    for (int n = 1; n <= 12; ++n) keys << saved.value(QString("Programmer/HotKey%1").arg(n)).toInt();
    QCOMPARE(keys.size(), 12);
    QVERIFY(keys.contains(116));  // F5
  }

  // Alt+F must make File1 the active popup. Escape then closes it, so it does not stay open into
  // the next test.
  void menusOpenWithAltAndTheirLetter() {
    auto w = Open("hid", "ATmega8", "ATmega8");
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(w->findChild<QMenu*>("File1")));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  }

  void aDamagedSettingsFileIsKeptAside() {
    const QString ini = dir_.path() + "/damaged.ini";
    QFile bad(ini);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // A readable key followed by a line of stray bytes makes the whole file unreadable to the
    // window.
    bad.write(QByteArray("[Programmer]\nCpuType = 3\n\xC3\x28\xFF\n"));
    bad.close();
    auto w = Open("hid", "ATmega8", "", "en", ini);
    QVERIFY(QFile::exists(ini + ".bad"));
    // The file's CpuType of 3 is ignored; the window starts from the default index 0.
    QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentIndex(), 0);  // the default, not 3
    const QString log = w->findChild<QTextEdit*>("RichEdit1")->toPlainText();
    QCOMPARE(log.count("could not be read"), 1);
    QVERIFY(w->close());
    // The damaged file was kept as ini + ".bad", and closing writes a new file at the original
    // path.
    QVERIFY(QFile::exists(ini));  // a fresh file with the window's state
  }

  // A stored size far beyond any screen is brought onto the screen before the
  // window is shown (it used to crash painting offscreen).
  void aHugeStoredWindowFitsTheScreen() {
    const QString ini = dir_.path() + "/huge.ini";
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Environment]\nFormWidth = 100000\nFormHeight = 100000\nFormTop = -7000\nFormLeft = 90000\n");
    file.close();
    auto w = Open("hid", "ATmega8", "", "en", ini);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The screen's size (the window's layout may still ask a little more),
    // far from the stored one, and its corner on the screen.
    const QRect screen = w->screen()->availableGeometry();
    const QString shown = QString("%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
    // Twice the larger of the screen size and 1000: a 1920-pixel-wide screen allows up to 3839,
    // far below the stored 100000.
    QVERIFY2(w->width() < 2 * std::max(screen.width(), 1000), qPrintable(shown));
    QVERIFY2(w->height() < 2 * std::max(screen.height(), 1000), qPrintable(shown));
    QVERIFY2(screen.contains(w->geometry().topLeft()), qPrintable(shown));
    QVERIFY(w->close());
  }

  // Each row pairs a stored value with key text, with Ctrl 0x4000, Shift 0x2000 and Alt 0x8000
  // added to the key. For example, 0x6052 is 0x4000 + 0x2000 + 'R' (0x52).
  void shortcutValuesBothWays_data() {
    QTest::addColumn<int>("windows");
    QTest::addColumn<QString>("keys");
    QTest::newRow("ctrl-e") << 16453 << "Ctrl+E";
    QTest::newRow("ctrl-shift-r") << 0x6052 << "Ctrl+Shift+R";
    QTest::newRow("alt-f5") << (0x8000 | 0x74) << "Alt+F5";
    QTest::newRow("shift-del") << (0x2000 | 0x2E) << "Shift+Del";
    QTest::newRow("digit") << (0x4000 | '7') << "Ctrl+7";
  }
  void shortcutValuesBothWays() {
    QFETCH(int, windows);
    QFETCH(QString, keys);
    QCOMPARE(QKeySequence(QtKeyFromShortcut(windows)), QKeySequence(keys));
    // toCombined gives the key together with its modifiers for the sequence's first key, which
    // must convert back to the same stored value.
    QCOMPARE(ShortcutFromQtKey(QKeySequence(keys)[0].toCombined()), windows);
  }

  // Only zh_CN selects Chinese; zh_TW and others do not. A set LC_ALL wins over LANG, so en_US in
  // LC_ALL keeps English even with LANG=zh_CN.
  void languageFromTheLocale_data() {
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("mainland") << ""
                              << "zh_CN.UTF-8" << true;
    QTest::newRow("taiwan") << ""
                            << "zh_TW.UTF-8" << false;
    QTest::newRow("german") << ""
                            << "de_DE.UTF-8" << false;
    QTest::newRow("lc-all-first") << "en_US.UTF-8"
                                  << "zh_CN.UTF-8" << false;
    QTest::newRow("unset") << ""
                           << "" << false;
  }
  void languageFromTheLocale() {
    QFETCH(QString, lcAll);
    QFETCH(QString, lang);
    QFETCH(bool, chinese);
    // The environment is saved here and restored before QCOMPARE, because a failing QCOMPARE
    // returns early and would leave the variables changed for later tests.
    const QByteArray oldAll = qgetenv("LC_ALL"), oldMessages = qgetenv("LC_MESSAGES"), oldLang = qgetenv("LANG");
    qputenv("LC_ALL", lcAll.toUtf8());
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", lang.toUtf8());
    const bool result = ChineseFromLocale();
    qputenv("LC_ALL", oldAll);
    qputenv("LC_MESSAGES", oldMessages);
    qputenv("LANG", oldLang);
    QCOMPARE(result, chinese);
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
    // Each caption row names an object. Its visible text is read by type: a tab's label first,
    // then an action's text, a menu's title, a button's, group box's or label's text. It is
    // compared, without access keys, with Tr of the row for the chosen language.
    for (const Caption& row : CaptionTable()) {
      QObject* object = w->findChild<QObject*>(row.object);
      QVERIFY2(object, row.object);
      QString shown;
      // A page is looked up among the tabs first, because its caption is on the tab, not on the
      // widget itself.
      if (auto* page = qobject_cast<QWidget*>(object); page && tabs->indexOf(page) >= 0)
        shown = tabs->tabText(tabs->indexOf(page));
      else if (auto* a = qobject_cast<QAction*>(object)) shown = WithoutAccessKey(a->text());
      else if (auto* m = qobject_cast<QMenu*>(object)) shown = WithoutAccessKey(m->title());
      else if (auto* b = qobject_cast<QAbstractButton*>(object)) shown = b->text();
      else if (auto* g = qobject_cast<QGroupBox*>(object)) shown = g->title();
      else if (auto* l = qobject_cast<QLabel*>(object)) shown = l->text();
      QCOMPARE(shown, WithoutAccessKey(QString::fromUtf8(Tr(row.text, chinese))));
    }
    // The side panel's Command buttons carry the part's captions.
    auto* write = w->findChild<QWidget*>("CategoryButtons1")->findChild<QToolButton*>("WriteFlash1Click");
    // The side-panel button is checked separately because its text comes from the part's captions
    // rather than the caption table.
    QCOMPARE(write->text(), chinese ? QString::fromUtf8("写入 Flash") : QString("Write Flash"));
  }
};

// QTEST_MAIN creates the QApplication and runs every private slot in order. The .moc include
// supplies the Q_OBJECT code for a class defined in this .cpp file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
