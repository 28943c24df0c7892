// Operator mode: only locked projects open, a changed file refuses the next
// chip naming the file, and Auto runs the project on the simulated programmer.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <memory>

#include "files/project_file.h"
#include "station/record/database_record.h"
#include "station/record/project_lock.h"
#include "ui/main_window.h"
#include "ui/operator_window.h"

using namespace quorvel;
using namespace quorvel::ui;

// Each slot first builds and saves a project with a throwaway station, then opens a second station
// that the operator window drives.
class OperatorTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  // An empty db gives a station with no record and no lot; any other value records into that file
  // under lot L7.
  std::unique_ptr<TProgram> Station(const std::string& db = {}) {
    WindowOptions o;
    o.db = db;
    o.lot = db.empty() ? "" : "L7";
    o.settings = (dir_.path() + "/window.ini").toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "hid";
    o.simChip = "ATmega8";
    // All stations of one test share this chip state and the settings file, so the saved project
    // and the chip's contents carry over between windows.
    o.simState = (dir_.path() + "/chip.state").toStdString();
    o.chip = "ATmega8";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    // The station is never shown; only the operator window uses it.
    return w;
  }

  // A project that erases and writes 600 bytes into an ATmega8.
  QString Project() {
    const QString firmware = dir_.path() + "/fw.bin", project = dir_.path() + "/board.prj";
    // The firmware is 600 bytes of 0x5A, which the project loads into Flash.
    std::ofstream(firmware.toStdString(), std::ios::binary) << std::string(600, '\x5A');
    // This station exists only to save the project and is destroyed when the method returns.
    auto w = Station();
    w->LoadFlash(firmware);
    ProgrammingContext& ctx = w->Context();
    // The saved project's Auto erases the chip and programs Flash.
    ctx.AutoChecked.EraseBox = ctx.AutoChecked.ProgFlBox = true;
    if (SaveProject(ctx, project.toStdString(), false) != SaveResult::Saved) qWarning("project not saved");
    return project;
  }

  static QString Log(OperatorWindow& w) { return w.findChild<QPlainTextEdit*>("OperatorLog")->toPlainText(); }

 private slots:
  void runsOnlyALockedUnchangedProject() {
    const QString project = Project();
    auto station = Station();
    {
      // Scoped so that the unlocked window is gone before the project is locked.
      OperatorWindow unlocked(*station, project);
      QString error;
      // Opening fails for an unlocked project, the error names the reason, and Auto stays
      // disabled.
      QVERIFY(!unlocked.Open(error));
      QVERIFY2(error.contains("is not locked"), qPrintable(error));
      QVERIFY(!unlocked.findChild<QPushButton*>("OperatorAuto")->isEnabled());
    }
    std::string why;
    QVERIFY2(station::LockProject(project.toStdString(), {}, why), why.c_str());

    OperatorWindow w(*station, project);
    QString error;
    QVERIFY2(w.Open(error), qPrintable(error));
    // Opening a locked project selects its chip in the station's context.
    QCOMPARE(station->Context().CurrentChip->Name, std::string("ATmega8"));
    QSignalSpy finished(station.get(), &TProgram::OperationFinished);
    QVERIFY(w.StartAuto());
    QVERIFY(finished.wait(60000));
    QCOMPARE(w.Good(), 1);
    QCOMPARE(w.findChild<QLabel*>("OperatorCounts")->text(), QString("1 good, 0 failed"));
    QVERIFY2(Log(w).contains("Successfully done"), qPrintable(Log(w)));

    // The project changes on the disk while the window is open.
    std::ofstream(project.toStdString(), std::ios::binary | std::ios::app) << "x";
    // StartAuto refuses at once, so there is no operation to wait for; the log names the file and
    // the Auto button is disabled.
    QVERIFY(!w.StartAuto());
    QVERIFY2(Log(w).contains("board.prj has changed since the project was locked"), qPrintable(Log(w)));
    QVERIFY(!w.findChild<QPushButton*>("OperatorAuto")->isEnabled());
    // The refused chip is counted neither as good nor as failed, so the total stays at the one
    // earlier run.
    QCOMPARE(w.Good() + w.Failed(), 1);
  }

  // quorvel --operator PROJECT --db FILE --lot L7: every device in the record.
  void recordsEveryDeviceInTheDatabaseGiven() {
    const QString project = Project(), db = dir_.path() + "/line.sqlite";
    std::string why;
    QVERIFY2(station::LockProject(project.toStdString(), {}, why), why.c_str());
    auto station = Station(db.toStdString());
    OperatorWindow w(*station, project);
    QString error;
    QVERIFY2(w.Open(error), qPrintable(error));
    // The record label shows the full database path as given.
    QCOMPARE(w.findChild<QLabel*>("OperatorRecord")->text(), db);
    for (int i = 0; i < 2; ++i) {
      // A new spy for each run, so each wait is for that run's own finish.
      QSignalSpy finished(station.get(), &TProgram::OperationFinished);
      QVERIFY(w.StartAuto());
      QVERIFY(finished.wait(60000));
    }
    QCOMPARE(w.Good(), 2);
    auto record = station::DatabaseRecord::Open(db.toStdString(), why);
    QVERIFY2(record, why.c_str());
    std::vector<station::RecordedDevice> devices;
    QVERIFY2(station::ReadDevices(record->Connection(), devices, why), why.c_str());
    // Two devices, one per Auto; the second carries the station's lot L7.
    QCOMPARE(devices.size(), size_t{2});
    QCOMPARE(devices[1].lot, std::string("L7"));
    QCOMPARE(station::ResultName(devices[1].device.result), "ok");
  }
};

QTEST_MAIN(OperatorTest)
#include "operator_test.moc"
