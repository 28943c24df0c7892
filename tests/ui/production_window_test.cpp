// The window's production side against the simulated programmers: the
// serial and calibration items of the editor's menu, the file watch and the
// change-triggered Auto, image mode, project files and the file dialogs.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <fstream>
#include <memory>

#include "box_answerer.h"
#include "ui/file_dialogs.h"
#include "ui/file_watch.h"
#include "ui/main_window.h"
#include "ui/serial_menu.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// Fills a buffer with a repeating byte ramp where byte i is the low 8 bits of i * 7 + seed, so
// different seeds give different contents of the same length; for example, with seed 3, byte 0xFF
// is 1788 mod 256 = 0xFC.
std::vector<uint8_t> Pattern(size_t size, int seed = 3) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// Writes the bytes raw to the path, replacing any file already there; the stream is a temporary,
// so the file is closed and flushed before the function returns.
void WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One memory of the simulated chip's state file ("flash <size> <stored>\n"
// or "eeprom ..." and the bytes).
std::vector<uint8_t> StateMemory(const QString& path, const std::string& memory) {
  // Opened in binary mode because the bytes that follow each header line are raw and may hold
  // newlines.
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t size = 0, stored = 0;
    // Only a line whose start matches the memory's name followed by two numbers counts as a
    // header; other lines are skipped.
    if (std::sscanf(line.c_str(), (memory + " %zu %zu").c_str(), &size, &stored) != 2) continue;
    // The memory is filled with 0xFF up to its full size, and only the stored count is read over
    // it. An ATmega8 flash header with 8192 bytes therefore yields 8192 bytes even if fewer were
    // stored.
    std::vector<uint8_t> bytes(size, 0xFF);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(stored));
    return bytes;
  }
  // Returns an empty vector when no header for that memory is found, for example when the state
  // file does not exist.
  return {};
}

// Log returns the whole log text, for counting how often a message appears.
QString Log(TProgram& w) { return w.findChild<QTextEdit*>("RichEdit1")->toPlainText(); }
// The tests read the log's first block as the message of the operation that just ended.
QString TopLogLine(TProgram& w) { return w.findChild<QTextEdit*>("RichEdit1")->document()->firstBlock().text(); }

// Ticks or clears a named check box. If the box is missing, QVERIFY2 records the failure and
// returns only from this helper, so the calling test runs on.
void Check(TProgram& w, const char* box, bool on) {
  auto* check = w.findChild<QCheckBox*>(box);
  QVERIFY2(check, box);
  check->setChecked(on);
}

}  // namespace

// Each test opens windows on the simulated programmer and checks the effect on the window's
// widgets, its log and the state file of the simulated chip.
class ProductionWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int windows_ = 0;

  std::unique_ptr<TProgram> Open(const QString& simulate, const QString& chip, bool chinese = false) {
    WindowOptions o;
    // Each window gets its own settings file, numbered by the counter, so no window starts from
    // choices stored by an earlier one.
    o.settings = (dir_.path() + QString("/window%1.ini").arg(++windows_)).toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = simulate.toStdString();
    o.simChip = chip.toStdString();
    // The chip state file is named after the chip. A later window for the same chip, and
    // StateMemory after a window is closed, see what earlier runs wrote.
    o.simState = (dir_.path() + "/" + chip + ".state").toStdString();
    o.chip = chip.toStdString();
    o.chinese = chinese;
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    // A failed start only logs a warning; the test goes on and fails on its own checks.
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  QString State(const QString& chip) const { return dir_.path() + "/" + chip + ".state"; }

  // Runs Auto and waits for its outcome. The spy is made before the click so that a finish
  // signalled during the click is not missed. When the window is not busy after the click, the
  // outcome is already final. A wait longer than 60 s returns Outcome::Busy, which no test
  // expects.
  static Outcome RunAuto(TProgram& w) {
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    w.Auto1Click();
    if (!w.Busy()) return w.LastOutcome();
    if (!finished.wait(60000)) return Outcome::Busy;
    return w.LastOutcome();
  }

 private slots:
  void serialAndCalibrationFromTheMenuReachTheChip() {
    const QString file = dir_.path() + "/serial.bin";
    WriteFile(file, Pattern(2000));
    {
      auto w = Open("hid", "ATmega8");
      BoxAnswerer boxes;
      w->LoadFlash(file);
      // The editor's cursor and tab as the BUFFER page would give them.
      int32_t cursor = 0x100;
      BufferTab tab = BufferTab::Flash;
      QMenu popup(w.get());
      // The cursor and tab getters capture the locals by reference, so each trigger below sees the
      // values they hold at that moment.
      AddSerialCalibrationItems(*w, &popup, {[&] { return cursor; }, [&] { return tab; }, {}});
      // The menu is refreshed only on aboutToShow, so the test emits it before reading item
      // states, as opening the menu would.
      emit popup.aboutToShow();
      QVERIFY(popup.findChild<QMenu*>("Calibration1")->isEnabled());  // ATmega8 has four calibration bytes
      QVERIFY(popup.findChild<QAction*>("NoSerial1")->isChecked());

      // The queued answer is taken by the input box that LittleEndian1 opens.
      boxes.inputs << "1000";
      popup.findChild<QAction*>("LittleEndian1")->trigger();
      // The prompt shows the cursor address, 0x100, where the serial is placed.
      QCOMPARE(boxes.prompts.value(0), QString("Current Address: 0x100\nInput Serial Number Please."));
      tab = BufferTab::Eeprom;
      cursor = 0x10;
      boxes.inputs << "4";
      // A calibration offset of 4 is placed at EEPROM address 0x10.
      popup.findChild<QAction*>("CalibOfset1")->trigger();
      // Cancelled and refused answers change nothing.
      popup.findChild<QAction*>("BigEndian1")->trigger();
      cursor = 8190;  // the four bytes would end outside the EEPROM buffer
      boxes.inputs << "7";
      popup.findChild<QAction*>("BigEndian1")->trigger();
      // Only the refused address produced a message; the cancelled prompt did not.
      QCOMPARE(boxes.texts.size(), 1);
      QVERIFY(boxes.texts[0].contains("outside the EEPROM buffer"));
      boxes.texts.clear();

      emit popup.aboutToShow();
      QCOMPARE(popup.findChild<QAction*>("NoSerial1")->text(), QString("Serial:1000 At:0x100"));
      QVERIFY(popup.findChild<QAction*>("LittleEndian1")->isChecked());
      QVERIFY(popup.findChild<QAction*>("FlashRom1")->isChecked());
      QVERIFY(!popup.findChild<QAction*>("BigEndian1")->isChecked());
      QCOMPARE(popup.findChild<QAction*>("NoCalibration0")->text(), QString("Calib Value:4 At:10"));
      QVERIFY(popup.findChild<QAction*>("EEPROM2")->isChecked());
      // The calibration byte at 0x10 makes the EEPROM data 0x10 + 1 = 17 bytes long out of the
      // chip's 512.
      QCOMPARE(w->findChild<QLabel*>("EEFileSize")->text(), QString("Eprom:17/512"));

      // EEPROM programming is switched on so that Auto also writes the calibration byte.
      Check(*w, "ProgEEBox", true);
      // Two runs: the second run's log line names serial 1001, one past the 1000 entered, and the
      // menu afterwards shows 1001.
      QCOMPARE(RunAuto(*w), Outcome::Done);
      QCOMPARE(RunAuto(*w), Outcome::Done);
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
      QVERIFY2(TopLogLine(*w).contains("Write SN:1001 At:0x100,Calibration1-102 At:0x10,"), qPrintable(TopLogLine(*w)));
      emit popup.aboutToShow();
      QCOMPARE(popup.findChild<QAction*>("NoSerial1")->text(), QString("Serial:1001  At:0x100"));
    }
    // Read after the window is destroyed, from the simulated chip's state file.
    const std::vector<uint8_t> flash = StateMemory(State("ATmega8"), "flash");
    const std::vector<uint8_t> eeprom = StateMemory(State("ATmega8"), "eeprom");
    QCOMPARE(flash.size(), size_t{8192});
    // The last serial written is 1001 = 0x0003E9, stored as E9 03 00 in little-endian order.
    QCOMPARE(flash[0x100], uint8_t{0xE9});  // 1001, least significant byte first
    QCOMPARE(flash[0x101], uint8_t{0x03});
    QCOMPARE(flash[0x102], uint8_t{0x00});
    // The byte just before the serial still holds the file's data, Pattern(2000)[0xFF] = 0xFC.
    QCOMPARE(flash[0x0FF], Pattern(2000)[0xFF]);
    QCOMPARE(eeprom.size(), size_t{512});
    // The chip's EEPROM at 0x10 is checked against the simulated chip's calibration byte 0 plus
    // the offset of 4.
    QCOMPARE(eeprom[0x10], uint8_t{0x96 + 4});  // calibration byte 0 of the simulated chip + the offset
  }
  void aFileReplacedByRenameStartsAutoOnce() {
    const QString file = dir_.path() + "/watched.bin";
    WriteFile(file, Pattern(1500, 1));
    // What editors do: write a temporary file, rename it over the old one.
    auto save = [&](int seed) {
      WriteFile(file + ".tmp", Pattern(1500, seed));
      // The rename replaces the watched file with a new one at the same path, which is the case
      // the watch has to follow.
      QCOMPARE(std::rename((file + ".tmp").toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
    };
    {
      auto w = Open("hid", "ATmega8");
      BoxAnswerer boxes;
      w->LoadFlash(file);
      // "ChangeExec" switches on the Auto run that a changed file triggers.
      Check(*w, "ChangeExec", true);
      // The spy counts how many changed-file runs the watch actually started.
      QSignalSpy started(w->Watcher(), &FileWatch::ChangedRunStarted);
      QSignalSpy finished(w.get(), &TProgram::OperationFinished);
      // Saved twice within one tick: one run, once the file has been quiet.
      save(5);
      // The second save comes 40 ms after the first, inside one quiet period.
      QTest::qWait(40);
      save(9);
      QElapsedTimer since;
      since.start();
      QVERIFY(started.wait(3000));
      const qint64 ms = since.elapsed();
      // The run may start no sooner than the quiet time after the last save, with 10 ms allowed
      // for timer jitter.
      QVERIFY2(ms >= FileWatch::kQuietMs - 10, qPrintable(QString("Auto started %1 ms after the change").arg(ms)));
      QVERIFY(w->Busy());
      QVERIFY(finished.wait(60000));
      QCOMPARE(w->LastOutcome(), Outcome::Done);
      QVERIFY(Log(*w).contains("Flash data has changed ("));
      // The buffer holds the second save's bytes (seed 9), not the first's.
      QVERIFY(std::equal(w->Context().FlashBuffer().begin(), w->Context().FlashBuffer().begin() + 1500,
                         Pattern(1500, 9).begin()));
      // The extra 300 ms gives a second, unwanted run time to appear.
      QTest::qWait(300);
      QCOMPARE(started.size(), 1);

      // The watch follows the new file: the next save runs again.
      save(11);
      QVERIFY(started.wait(3000));
      QVERIFY(finished.wait(60000));
      QCOMPARE(started.size(), 2);

      // Without "Changed Down" a change is only logged.
      Check(*w, "ChangeExec", false);
      // The count of change lines so far, so that only new lines are compared.
      const int lines = static_cast<int>(Log(*w).count("Flash data has changed"));
      save(13);
      QTest::qWait(400);
      QCOMPARE(started.size(), 2);
      QVERIFY(Log(*w).count("Flash data has changed") > lines);
      // A file that is no longer the Flash file is still watched, but its changes are ignored.
      WriteFile(dir_.path() + "/other.bin", Pattern(100));
      // The Flash file now points elsewhere, while watched.bin is still watched.
      w->LoadFlash(dir_.path() + "/other.bin");
      const qsizetype before = Log(*w).count("Flash data has changed");
      save(15);
      QTest::qWait(300);
      QCOMPARE(Log(*w).count("Flash data has changed"), before);
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    }
    const std::vector<uint8_t> chip = StateMemory(State("ATmega8"), "flash");
    // The chip holds the seed 11 save, the last one programmed. The saves with seeds 13 and 15
    // were never run.
    QVERIFY(chip.size() >= 1500 && std::equal(chip.begin(), chip.begin() + 1500, Pattern(1500, 11).begin()));
  }
  void aBurstOfHalfWrittenSavesRunsAutoOnce() {
    // Five saves 30 ms apart, each written in two halves with the window
    // looking in between (as `cp` of a large file does): one line, one run,
    // with the last save's bytes, and never a box.
    const QString file = dir_.path() + "/burst.bin";
    WriteFile(file, Pattern(3000, 1));
    auto w = Open("hid", "ATmega8");
    BoxAnswerer boxes;
    w->LoadFlash(file);
    Check(*w, "ChangeExec", true);
    QSignalSpy started(w->Watcher(), &FileWatch::ChangedRunStarted);
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    const qsizetype lines = Log(*w).count("Flash data has changed");
    for (int seed = 20; seed < 25; ++seed) {
      const std::vector<uint8_t> bytes = Pattern(3000, seed);
      // Each save truncates the file and rewrites it in two parts.
      std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
      // The flush makes the first 1000 bytes visible on disk while the rest is still missing.
      out.write(reinterpret_cast<const char*>(bytes.data()), 1000).flush();
      QTest::qWait(15);
      out.write(reinterpret_cast<const char*>(bytes.data()) + 1000, 2000);
      out.close();
      QTest::qWait(30);
    }
    QVERIFY(started.wait(5000));
    QVERIFY(finished.wait(60000));
    QCOMPARE(w->LastOutcome(), Outcome::Done);
    // Waits past another quiet period so that a second run would have time to start.
    QTest::qWait(FileWatch::kQuietMs + 400);
    QCOMPARE(started.size(), 1);
    QCOMPARE(Log(*w).count("Flash data has changed") - lines, 1);
    // Seed 24 is the last save of the loop.
    QVERIFY(std::equal(w->Context().FlashBuffer().begin(), w->Context().FlashBuffer().begin() + 3000,
                       Pattern(3000, 24).begin()));
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
  }

  void aChangedFileThatCannotBeReadIsSaidOnce() {
    const QString file = dir_.path() + "/watched.hex";
    // Each write truncates the file and replaces it with the given text.
    auto write = [&](const char* text) {
      QFile out(file);
      QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(text);
    };
    // A valid Intel HEX file: one data record holding bytes 01 02 03 04 at address 0, then the end
    // record.
    write(":0400000001020304F2\n:00000001FF\n");
    auto w = Open("hid", "ATmega8");
    BoxAnswerer boxes;
    w->LoadFlash(file);
    Check(*w, "ChangeExec", true);
    QSignalSpy started(w->Watcher(), &FileWatch::ChangedRunStarted);
    // The replacement does not parse as Intel HEX, so the changed file cannot be loaded.
    write("this is no Intel HEX\n");
    QTest::qWait(FileWatch::kQuietMs + 800);
    QCOMPARE(started.size(), 0);
    QVERIFY(!w->Busy());
    const QString log = Log(*w);
    // The failure is logged exactly once, even though the whole wait is longer than the quiet
    // period.
    QCOMPARE(log.count("Auto does not start"), 1);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    // Mended: the next save runs.
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    // The record now holds 05 06 07 08 at address 0; the test later checks that byte 0 is 5.
    write(":0400000005060708E2\n:00000001FF\n");
    QVERIFY(started.wait(3000));
    // The run may already have finished before the wait, in which case the count is already 1.
    QVERIFY(finished.size() == 1 || finished.wait(60000));
    QCOMPARE(w->Context().FlashBuffer()[0], uint8_t{5});
  }

  void imageModeWritesAndReadsTheOfflineImage() {
    const QString file = dir_.path() + "/image.bin";
    WriteFile(file, Pattern(3000));
    auto w = Open("hid", "ATmega8");
    BoxAnswerer boxes;
    w->LoadFlash(file);
    auto* start = w->findChild<QPushButton*>("StartButton");
    auto* erase = w->findChild<QPushButton*>("EraseBotton");
    auto* readImage = w->findChild<QPushButton*>("ReadImage");
    auto* imageBox = w->findChild<QCheckBox*>("ImageBox");
    // In chip mode the Read Image button is hidden.
    QVERIFY(readImage && readImage->isHidden());
    QVERIFY(imageBox->isEnabled());
    // The ImageBox click switches to image mode, which renames Start and Erase and shows the
    // image-only controls.
    imageBox->click();
    QCOMPARE(start->text(), QString("Write Image"));
    QCOMPARE(erase->text(), QString("Erase Image"));
    QVERIFY(!readImage->isHidden() && !w->findChild<QCheckBox*>("Total_cnt")->isHidden());

    // Same waiting pattern as RunAuto, for any button.
    auto run = [&](QPushButton* button) {
      QSignalSpy finished(w.get(), &TProgram::OperationFinished);
      button->click();
      if (w->Busy()) finished.wait(60000);
      return w->LastOutcome();
    };
    QCOMPARE(run(start), Outcome::Done);
    QVERIFY2(TopLogLine(*w).startsWith("Image data successfully written"), qPrintable(TopLogLine(*w)));
    // The download's working text does not outlive it.
    QCOMPARE(w->findChild<QLabel*>("StatusPanel1")->text(), QString("Ready"));
    // Zeroing the buffer first shows that Read Image really restores the 3000 bytes.
    std::fill_n(w->Context().FlashBuffer().begin(), 4096, uint8_t{0});
    QCOMPARE(run(readImage), Outcome::Done);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    QVERIFY(std::equal(w->Context().FlashBuffer().begin(), w->Context().FlashBuffer().begin() + 3000,
                       Pattern(3000).begin()));
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:3000"));

    // An image with a programming count cannot be read back.
    w->findChild<QCheckBox*>("Total_cnt")->setChecked(true);
    // A count of 5 is written into the image.
    w->findChild<QSpinBox*>("CSpinEdit1")->setValue(5);
    QCOMPARE(run(start), Outcome::Done);
    QVERIFY(run(readImage) != Outcome::Done);
    // The refused read shows exactly one box, "Image data Protection".
    QCOMPARE(boxes.texts, QStringList{"Image data Protection"});

    // Erase Image, then chip mode again.
    QCOMPARE(run(erase), Outcome::Done);
    QVERIFY2(TopLogLine(*w).startsWith("Image data successfully erased"), qPrintable(TopLogLine(*w)));
    imageBox->click();
    QCOMPARE(start->text(), QString("Auto"));
    QCOMPARE(erase->text(), QString("Erase"));
    QVERIFY(readImage->isHidden());

    // Write Image with an empty Flash buffer is refused, in a box and the
    // log; the double-click that empties the buffer asks first.
    imageBox->click();
    boxes.texts.clear();
    // The first double-click is answered No and the second Yes.
    boxes.answers << false << true;
    auto* flashLabel = w->findChild<QLabel*>("FlashFileSize");
    QTest::mouseDClick(flashLabel, Qt::LeftButton);
    QVERIFY(w->Context().FlashDataLength > 0);  // No: kept
    QTest::mouseDClick(flashLabel, Qt::LeftButton);
    QCOMPARE(w->Context().FlashDataLength, 0);
    QVERIFY2(TopLogLine(*w).startsWith("Flash buffer cleared ("), qPrintable(TopLogLine(*w)));
    // With the Flash buffer empty, Write Image refuses without starting, so the window is not
    // busy.
    start->click();
    QVERIFY(!w->Busy());
    QCOMPARE(boxes.texts, (QStringList{"Clear the Flash buffer?", "Clear the Flash buffer?",
                                       "The Flash buffer is empty: load the Flash file before Write Image"}));
    QVERIFY2(TopLogLine(*w).startsWith("The Flash buffer is empty"), qPrintable(TopLogLine(*w)));
  }
  void theFileDialogsAndTheOverwriteQuestion() {
    const QString hex = dir_.path() + "/dialog.hex";
    WriteFile(dir_.path() + "/dialog.bin", Pattern(1000));
    auto w = Open("hid", "ATmega8");
    BoxAnswerer boxes;
    QList<FileDialogRequest> asked;
    QString answer;
    // The dialog hook records every request and returns the current answer. An empty answer stands
    // for a cancelled dialog.
    SetFileDialog([&](QWidget*, const FileDialogRequest& request) {
      asked << request;
      return answer;
    });
    // Sets the dialog's answer, fires the action and returns the request it made.
    auto trigger = [&](const char* action, const QString& path) {
      answer = path;
      w->findChild<QAction*>(action)->trigger();
      return asked.last();
    };
    FileDialogRequest r = trigger("LoadFlash1", dir_.path() + "/dialog.bin");
    // The filter string alternates captions and patterns separated by "|"; index 2 selects the
    // second pair, Intel Hex.
    QCOMPARE(r.filterIndex, 2);
    QVERIFY(r.filter.startsWith("Binary (*.bin)|*.bin|Intel Hex(*.hex)|*.hex|"));
    QVERIFY(TopLogLine(*w).startsWith("Load Flash file " + dir_.path() + "/dialog.bin ("));
    // The cancelled EEPROM load leaves the EEPROM empty, at 0 of 512.
    QCOMPARE(trigger("LoadEeprom1", QString()).filterIndex, 4);  // cancelled: nothing loaded
    QCOMPARE(w->findChild<QLabel*>("EEFileSize")->text(), QString("Eprom:0/512"));

    // A name without an extension gets ".hex".
    r = trigger("SaveFlash1", dir_.path() + "/dialog");
    QCOMPARE(r.defaultExt, QString("hex"));
    // The filter shown first is the one whose extension is added.
    QCOMPARE(r.filter.split('|').value((r.filterIndex - 1) * 2 + 1), QString("*.hex"));
    QVERIFY(boxes.texts.isEmpty());
    // The file saved above with ".hex" added to its name.
    const qint64 size = QFileInfo(hex).size();
    QVERIFY(size > 2000);
    // The file exists now: No keeps it, Yes replaces it.
    w->findChild<QCheckBox*>("saveoptions")->setChecked(true);
    // No to the overwrite question.
    boxes.answers << false;
    trigger("SaveFlash1", hex);
    QCOMPARE(boxes.texts, QStringList{"File already exists\nOverwrite ?"});
    QCOMPARE(QFileInfo(hex).size(), size);
    boxes.answers << true;
    trigger("SaveFlash1", hex);
    QCOMPARE(boxes.texts.size(), 2);
    QVERIFY(QFileInfo(hex).size() > size);  // the whole chip now ("Save Size=Chip Size")
    trigger("SaveEeprom1", dir_.path() + "/eeprom.bin");
    // The EEPROM is saved at the ATmega8's full 512 bytes.
    QCOMPARE(QFileInfo(dir_.path() + "/eeprom.bin").size(), 512);
    SetFileDialog({});
  }

  void aSavedProjectOpensToTheSameChoices() {
    const QString project = dir_.path() + "/line";
    WriteFile(dir_.path() + "/prj.bin", Pattern(1000));
    WriteFile(dir_.path() + "/prj.eep", Pattern(64, 9));
    QString answer;
    SetFileDialog([&](QWidget*, const FileDialogRequest&) { return answer; });
    {
      auto w = Open("hid", "ATmega8");
      BoxAnswerer boxes;
      w->LoadFlash(dir_.path() + "/prj.bin");
      w->LoadEeprom(dir_.path() + "/prj.eep");
      Check(*w, "SignatBox", true);
      Check(*w, "EraseBox", false);
      Check(*w, "BlankBox", true);
      Check(*w, "LockBox", true);
      w->findChild<QSlider*>("SetSpeed")->setValue(3);
      QMenu popup(w.get());
      int32_t cursor = 0x1F0;
      BufferTab tab = BufferTab::Flash;
      AddSerialCalibrationItems(*w, &popup, {[&] { return cursor; }, [&] { return tab; }, {}});
      boxes.inputs << "1000";
      popup.findChild<QAction*>("BigEndian1")->trigger();
      cursor = 0x20;
      tab = BufferTab::Eeprom;
      boxes.inputs << "-3";
      // An offset of -3 is placed at EEPROM address 0x20.
      popup.findChild<QAction*>("CalibOfset2")->trigger();
      answer = project;
      w->findChild<QAction*>("SaveProject1")->trigger();
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    }
    // The project file holds the 1000 Flash bytes, the 64 EEPROM bytes and 79 further bytes.
    QCOMPARE(QFileInfo(project + ".prj").size(), 1000 + 64 + 79);

    // The window is opened for another chip, so the chip type the test checks below must come from
    // the project.
    auto w = Open("hid", "ATmega16");
    BoxAnswerer boxes;
    answer = project + ".prj";
    w->findChild<QAction*>("OpenProject1")->trigger();
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    QCOMPARE(w->findChild<QComboBox*>("ComboBox1")->currentText(), QString("ATmega8"));
    // ProgFlBox is expected to be on after opening, although the test never set it.
    for (const char* on : {"SignatBox", "BlankBox", "LockBox", "ProgFlBox"})
      QVERIFY2(w->findChild<QCheckBox*>(on)->isChecked(), on);
    QVERIFY(!w->findChild<QCheckBox*>("EraseBox")->isChecked());
    QCOMPARE(w->findChild<QSlider*>("SetSpeed")->value(), 3);
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:1000/8192"));
    QCOMPARE(w->findChild<QLabel*>("EEFileSize")->text(), QString("Eprom:64/512"));
    ProgrammingContext& ctx = w->Context();
    // The Flash data before the serial matches the loaded file.
    QVERIFY(std::equal(ctx.FlashBuffer().begin(), ctx.FlashBuffer().begin() + 0x1F0, Pattern(1000).begin()));
    // 1000 = 0x3E8 written most significant byte first from 0x1F0, so 0xE8 lands at 0x1F3.
    QCOMPARE(ctx.FlashBuffer()[0x1F3], uint8_t{0xE8});  // 1000, most significant byte first
    // -3 as an 8-bit two's-complement byte is 0xFD.
    QCOMPARE(ctx.EepromBuffer()[0x20], uint8_t{0xFD});
    QMenu popup(w.get());
    // Captureless getters are enough here, because the menu is only read, not triggered.
    AddSerialCalibrationItems(*w, &popup, {[] { return 0; }, [] { return BufferTab::Flash; }, {}});
    emit popup.aboutToShow();
    QCOMPARE(popup.findChild<QAction*>("NoSerial1")->text(), QString("Serial:1000 At:0x1F0"));
    QVERIFY(popup.findChild<QAction*>("BigEndian1")->isChecked());
    QCOMPARE(popup.findChild<QAction*>("NoCalibration1")->text(), QString("Calib Value:-3 At:0x20"));
    QVERIFY(popup.findChild<QAction*>("EEPROM3")->isChecked());
    SetFileDialog({});
  }
  void chineseCaptionsOfTheMenuAndImageMode() {
    // The last argument opens the window with the Chinese captions.
    auto w = Open("hid", "ATmega8", true);
    auto* popup = w->findChild<QMenu*>("PopupMenu1");
    QVERIFY(popup);
    // The window's own editor menu is refreshed before its captions are read.
    emit popup->aboutToShow();
    const std::pair<const char*, const char*> items[] = {{"LittleEndian1", "小端模式"}, {"BigEndian1", "大端模式"},
                                                         {"NoSerial1", "无系列号"},     {"FlashRom1", "Flash Rom"},
                                                         {"CalibOfset1", "时钟校正"},   {"NoCalibration3", "没有校正"},
                                                         {"EEPROM5", "EEPROM"}};
    for (const auto& [name, text] : items) QCOMPARE(popup->findChild<QAction*>(name)->text(), QString::fromUtf8(text));
    QCOMPARE(popup->findChild<QMenu*>("SetSerial1")->title(), QString::fromUtf8("设置系列号"));
    QCOMPARE(popup->findChild<QMenu*>("Calibration4")->title(), QString::fromUtf8("时钟校正 4"));
    // Image mode on, captions checked, then image mode off again to check that the chip-mode
    // caption is restored.
    w->findChild<QCheckBox*>("ImageBox")->click();
    QCOMPARE(w->findChild<QPushButton*>("StartButton")->text(), QString::fromUtf8("写入映像"));
    QCOMPARE(w->findChild<QPushButton*>("EraseBotton")->text(), QString::fromUtf8("擦除映像"));
    QCOMPARE(w->findChild<QPushButton*>("ReadImage")->text(), QString::fromUtf8("读出"));
    w->findChild<QCheckBox*>("ImageBox")->click();
    QCOMPARE(w->findChild<QPushButton*>("StartButton")->text(), QString::fromUtf8("自动"));
    QCOMPARE(w->findChild<QCheckBox*>("Reload")->text(), QString::fromUtf8("数据自动重载"));
  }
};

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(ProductionWindowTest)
#include "production_window_test.moc"
