// The programmer's controls of the window against the simulated TQ-417 /
// TQ-418 and a simulated cable: identification with its log line and title,
// the mode and family buttons, target power, 3.3 V, the hardware serial
// number, and the firmware update through the simulated boot loader.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <memory>

#include "box_answerer.h"
#include "sim/hid_firmware.h"
#include "ui/main_window.h"
#include "ui/programmer_controls.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

void WriteFile(const QString& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Splits the log into lines with blank lines dropped, so index 0 is the top non-empty line; the
// update test below expects the version read back after an update there, so the newest entry comes
// first.
QStringList Log(TProgram& w) {
  return w.findChild<QTextEdit*>("RichEdit1")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// Each slot opens its own window; dir_ lives for the whole test, so files written in it, including
// the simulated programmer's state, carry from one slot to the next.
class IdentityTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Counts opened windows; it is incremented before use, so the first window gets window1.ini and
  // no two windows share a settings file.
  int windows_ = 0;

  // Builds the options, starts the window and shows it; lang "zh" is the only value that turns on
  // the Chinese texts, and any other value gives English.
  std::unique_ptr<TProgram> Open(const QString& simulate, const char* lang = "en") {
    WindowOptions o;
    o.settings = (dir_.path() + QString("/window%1.ini").arg(++windows_)).toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = simulate.toStdString();
    o.simChip = "ATmega8";
    // One programmer for the whole test: its firmware lives beside this state.
    o.simState = (dir_.path() + "/" + simulate + ".state").toStdString();
    o.chip = "ATmega8";
    o.chinese = std::string(lang) == "zh";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    // A failed start is only warned about, so the slot goes on and its own checks report what is
    // wrong.
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  // Clicks `name` and waits for the operation it starts.
  static bool Click(TProgram& w, const char* name) {
    // The spy is made before the click so that a finish emitted during the click itself is still
    // counted.
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    w.findChild<QAbstractButton*>(name)->click();
    // A window that is not busy after the click has already finished, or never started, so there
    // is nothing to wait for; otherwise this waits up to 30 s and gives false on a timeout.
    return !w.Busy() || finished.wait(30000);
  }
  static bool Update(TProgram& w, const QString& path) {
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    // False here means the update never started, so the method returns at once instead of waiting
    // 30 s for a signal that will not come.
    if (!w.Programmer().UpdateFirmware(path)) return false;
    return finished.wait(30000);
  }
  static QString Text(TProgram& w, const char* name) { return w.findChild<QAbstractButton*>(name)->text(); }
  static bool Enabled(TProgram& w, const char* name) { return w.findChild<QWidget*>(name)->isEnabled(); }

 private slots:
  void identifiesTheIspModel() {
    auto w = Open("hid");
    // Exactly one identification line; the open "(" leaves the rest of the line unchecked.
    QVERIFY(Log(*w).filter("TQ-417 ISP Programmer Ver:1.3 (").size() == 1);
    QCOMPARE(Text(*w, "ToolButton15"), QString("ISP"));
    QVERIFY(Enabled(*w, "ToolButton15"));
    // The HID programmer's family picture, not the USBasp's.
    QCOMPARE(w->findChild<QToolButton*>("ToolButton17")->property("image").toInt(), 2);
    QCOMPARE(Text(*w, "ToolButton17"), QString("USB"));
    QVERIFY(Enabled(*w, "PowerOn") && Enabled(*w, "PowerSelect"));
    // One version, the project's, and no padding whatever the programmer.
    QCOMPARE(w->windowTitle(), QString("Quorvel " QUORVEL_VERSION " - simulated programmer"));
    // Identified again: never two equal lines on top of each other.
    w->IdentifyProgrammer();
    const QStringList log = Log(*w);
    // Compares the top two lines; with fewer than two lines it passes at once.
    QVERIFY(log.size() < 2 || log[0] != log[1]);
  }

  void powerSupplyAndSerialNumberShowTheReply() {
    auto w = Open("hid");
    QVERIFY(Click(*w, "PowerOn"));
    // Label5 shows the programmer's reply: "5000" after switching power on, then "3300" after
    // PowerSelect, then the reply to BitBtn5 in the same label.
    QCOMPARE(w->findChild<QLabel*>("Label5")->text(), QString("5000"));
    QVERIFY(w->findChild<QCheckBox*>("PowerOn")->isChecked());
    QVERIFY(Click(*w, "PowerSelect"));
    QCOMPARE(w->findChild<QLabel*>("Label5")->text(), QString("3300"));
    QVERIFY(Click(*w, "BitBtn5"));
    QCOMPARE(w->findChild<QLabel*>("Label5")->text(), QString("10001"));
  }

  void theHvModelSwitchesModes() {
    auto w = Open("hv");
    QVERIFY(Log(*w).filter("TQ-418 HV Programmer Ver:1.3 (").size() == 1);
    QCOMPARE(Text(*w, "ToolButton15"), QString("HV"));
    // The HV model starts in HV mode, where the power check box is disabled; each click on
    // ToolButton15 switches the mode and waits for it.
    QVERIFY(!Enabled(*w, "PowerOn"));
    QVERIFY(Click(*w, "ToolButton15"));
    QCOMPARE(Text(*w, "ToolButton15"), QString("ISP"));
    QVERIFY(Enabled(*w, "PowerOn"));
    // In ISP mode the context's highVoltage option is 0.
    QCOMPARE(w->Context().Options.highVoltage, 0);
    QVERIFY(Click(*w, "ToolButton15"));
    QCOMPARE(Text(*w, "ToolButton15"), QString("HV"));
    QVERIFY(!Enabled(*w, "PowerOn"));
  }

  void withoutAUsbProgrammerTheFamilyCycles() {
    auto w = Open("lpt");
    // With an LPT cable the mode button is disabled.
    QVERIFY(!Enabled(*w, "ToolButton15"));
    auto* family = w->findChild<QToolButton*>("ToolButton17");
    QCOMPARE(family->property("image").toInt(), 4);
    const struct {
      int image;
      const char* text;
    } cycle[] = {{5, "COM"}, {2, "USB"}, {3, "USBasp"}, {4, "LPT"}};
    // Four clicks go once round the cycle and end on the starting family, image 4 with "LPT"; the
    // title stays the same at every step.
    for (const auto& step : cycle) {
      family->click();
      QCOMPARE(family->property("image").toInt(), step.image);
      QCOMPARE(family->text(), QString(step.text));
      QCOMPARE(w->windowTitle(), QString("Quorvel " QUORVEL_VERSION " - simulated programmer"));
    }
    // The full cycle ends where it began, so the cable in the context is still the parallel one.
    QVERIFY(w->Context().Cable.kind == CableKind::Parallel);
  }

  void firmwareUpdateWritesTheNewVersion() {
    BoxAnswerer boxes;
    auto w = Open("hid");
    const QString file = dir_.path() + "/fw.bin";
    // The image written here leads the simulated programmer to report Ver:1.9 once updated, as the
    // log checks below expect.
    WriteFile(file, sim::SimulatedFirmwareImage(9, 300));
    QVERIFY(Update(*w, file));
    QCOMPARE(w->LastOutcome(), Outcome::Done);
    // No message box was shown during the first update.
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    QVERIFY(Enabled(*w, "UpdateFireware"));
    // Offered because the HID programmer is attached; the gauge stays full
    // and the log has the update and the version read back after it.
    QVERIFY(!w->findChild<QWidget*>("UpdateFireware")->isHidden());
    auto* gauge = w->findChild<QProgressBar*>("CGauge2");
    QCOMPARE(gauge->value(), gauge->maximum());
    QVERIFY2(Log(*w)[0].startsWith("TQ-417 ISP Programmer Ver:1.9 ("), qPrintable(Log(*w).join('|')));
    QCOMPARE(Log(*w).filter("Firmware updated (").size(), 1);
    QCOMPARE(Log(*w).filter("Updating the programmer's firmware from fw.bin (").size(), 1);
    // Identifying once more still gives Ver:1.9, so the new firmware stays in the simulated
    // programmer and is not only a log line.
    w->IdentifyProgrammer();
    QVERIFY2(Log(*w)[0].startsWith("TQ-417 ISP Programmer Ver:1.9 ("), qPrintable(Log(*w)[0]));

    const QString big = dir_.path() + "/big.bin";
    // An image this large is turned away for its size; Update still returns true because the
    // operation runs and finishes with a box.
    WriteFile(big, std::vector<uint8_t>(28673, 0x55));
    QVERIFY(Update(*w, big));
    // This is the only box of the whole slot, which also confirms once more that the successful
    // update showed none.
    QCOMPARE(boxes.texts, QStringList{"Flash Size Over,Can't Update firmware."});
  }

  void firmwareUpdateSaysWhenNothingAppears() {
    BoxAnswerer boxes;
    // An LPT cable with Chinese texts: no HID programmer and no boot loader appear, so the update
    // ends with a box in Chinese.
    auto w = Open("lpt", "zh");
    const QString file = dir_.path() + "/fw.bin";
    WriteFile(file, sim::SimulatedFirmwareImage(9, 300));
    QVERIFY(Update(*w, file));
    QCOMPARE(boxes.texts, QStringList{QString::fromUtf8("10 秒内没有发现编程器或其引导程序.")});
    // The update button is enabled again after the failed attempt.
    QVERIFY(Enabled(*w, "UpdateFireware"));
  }
};

QTEST_MAIN(IdentityTest)
#include "identity_test.moc"
