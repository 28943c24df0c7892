// The window's production record on the simulated programmer: every device
// of the window's Auto in the SQLite record with a serial number of its own
// (and quorvel-cli's report of it), the record remembered with the project,
// a record that cannot be opened refusing Auto before anything is sent, and a
// record lost while a device is programmed.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "box_answerer.h"
#include "core/serial_calib.h"
#include "station/record/database_record.h"
#include "ui/file_dialogs.h"
#include "ui/main_window.h"
#include "ui/production_record.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// Writes the string in binary mode, replacing any earlier file at that path.
void WriteFile(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// Reads the whole file in binary; a missing file gives an empty string.
std::string ReadFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The simulated chip's Flash as its state file keeps it; empty without one.
std::string StateFlash(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t size = 0, stored = 0;
    // A header line "flash SIZE STORED" is followed by STORED raw bytes, so "flash 8192 700" reads
    // the next 700 bytes; other lines are skipped and only the first flash block is returned.
    if (std::sscanf(line.c_str(), "flash %zu %zu", &size, &stored) != 2) continue;
    std::string bytes(stored, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(stored));
    return bytes;
  }
  return {};
}

struct Recorded {
  std::vector<station::RecordedRun> runs;
  std::vector<station::RecordedDevice> devices;
};

// Opens the record and reads its runs, then its devices; on any error it warns and returns what it
// got so far, so short vectors make the size checks fail.
Recorded Read(const QString& path) {
  Recorded r;
  std::string error;
  auto record = station::DatabaseRecord::Open(path.toStdString(), error);
  if (!record) qWarning("%s", error.c_str());
  else if (!station::ReadRuns(record->Connection(), r.runs, error) ||
           !station::ReadDevices(record->Connection(), r.devices, error))
    qWarning("%s", error.c_str());
  return r;
}

QString Log(TProgram& w) { return w.findChild<QTextEdit*>("RichEdit1")->toPlainText(); }

}  // namespace

class ProductionRecordTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString Path(const char* name) const { return dir_.path() + "/" + name; }

  // Every window shares the settings and chip state files; db is optional, and all devices go
  // under lot L1.
  std::unique_ptr<TProgram> Open(const std::string& db = {}) {
    WindowOptions o;
    o.settings = Path("window.ini").toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "hid";
    o.simChip = "ATmega8";
    o.simState = Path("chip.state").toStdString();
    o.chip = "ATmega8";
    o.chinese = false;
    o.db = db;
    o.lot = "L1";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    // These four boxes make each Auto read the signature, erase, program Flash and verify it.
    w->findChild<QCheckBox*>("SignatBox")->setChecked(true);
    w->findChild<QCheckBox*>("EraseBox")->setChecked(true);
    w->findChild<QCheckBox*>("ProgFlBox")->setChecked(true);
    w->findChild<QCheckBox*>("VerifyFlBox")->setChecked(true);
    return w;
  }

  // A window not busy after the click was refused or finished at once, so its outcome is returned
  // as it stands; Outcome::Busy is returned when the 60 s wait runs out.
  static Outcome RunAuto(TProgram& w) {
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    w.Auto1Click();
    if (!w.Busy()) return w.LastOutcome();
    if (!finished.wait(60000)) return Outcome::Busy;
    return w.LastOutcome();
  }

  static QString PanelRecord(TProgram& w) { return w.findChild<QLabel*>("ProductionRecord")->text(); }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The unsent-record file goes below the test's folder.
    qputenv("XDG_STATE_HOME", dir_.path().toLocal8Bit() + "/state");
  }

  void everyDeviceIsRecordedWithASerialOfItsOwn() {
    const QString record = Path("rec.sqlite"), firmware = Path("fw.bin"), project = Path("board.prj");
    WriteFile(firmware, std::string(700, '\x5A'));
    BoxAnswerer boxes;
    {
      auto w = Open();
      // A new window without db shows no record.
      QCOMPARE(PanelRecord(*w), QString("none"));
      w->LoadFlash(firmware);
      // Puts serial "1000" at 0x100 in the Flash buffer; the later devices are expected to count
      // up from it.
      QVERIFY(SetSerial(w->Context(), 0x100, BufferTab::Flash, "1000", false).changed);
      // The hook answers the save dialog with the project's path; the project is saved before the
      // record is chosen, yet the reopened project below still names the record.
      SetFileDialog([&](QWidget*, const FileDialogRequest&) { return project; });
      w->findChild<QAction*>("SaveProject1")->trigger();
      // A new file chosen in the dialog becomes the project's record.
      SetFileDialog([&](QWidget*, const FileDialogRequest& request) {
        // Only a save request gets a path; any other dialog gets an empty string.
        return request.save ? QFileInfo(record).absoluteFilePath() : QString();
      });
      w->findChild<QAction*>("RecordFile1")->trigger();
      // Clears the hook so later dialogs are not answered by lambdas that hold references to this
      // scope's locals.
      SetFileDialog({});
      QCOMPARE(w->ProductionRecord()->Target(), record);
      QCOMPARE(PanelRecord(*w), QString("rec.sqlite"));
      // Three Autos with the same image give one run and three devices.
      for (int i = 0; i < 3; ++i) QCOMPARE(RunAuto(*w), Outcome::Done);
      // Another image: a new run's entry before its first device.
      WriteFile(firmware, std::string(900, '\x33'));
      w->LoadFlash(firmware);
      QCOMPARE(RunAuto(*w), Outcome::Done);
      QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
      // The window is closed and destroyed at the end of the scope before the record is read back.
      w->close();
    }
    const Recorded r = Read(record);
    // One run per image, each with its own Flash hash.
    QCOMPARE(r.runs.size(), size_t{2});
    QCOMPARE(r.runs[0].info.lot, std::string("L1"));
    QVERIFY(!r.runs[0].info.flashSha256.empty());
    QVERIFY(r.runs[0].info.flashSha256 != r.runs[1].info.flashSha256);
    // Four devices whose serials went up by one from 1000, each ok with the ATmega8 signature and
    // a programmer id other than "none".
    QCOMPARE(r.devices.size(), size_t{4});
    std::set<std::string> serials;
    for (const station::RecordedDevice& d : r.devices) {
      serials.insert(d.device.serial);
      QCOMPARE(station::ResultName(d.device.result), "ok");
      QCOMPARE(d.device.signature, std::string("1E 93 07"));
      QVERIFY(!d.device.programmerId.empty() && d.device.programmerId != "none");
    }
    QVERIFY(serials == (std::set<std::string>{"1000", "1001", "1002", "1003"}));
    // The fourth device belongs to the second run, the one started by the new image.
    QCOMPARE(r.devices[3].runId, r.runs[1].id);

    // quorvel-cli reads the same record.
    const QString command = "'" QUORVEL_BIN_DIR "/quorvel-cli' production report --db '" + record + "'";
    std::FILE* pipe = ::popen(command.toLocal8Bit().constData(), "r");
    QVERIFY(pipe);
    std::string report;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) report.append(buffer, n);
    QCOMPARE(::pclose(pipe), 0);
    // Accepts a line that starts with "L1 " either at the very start of the report or after a
    // newline.
    QVERIFY2(report.find("L1 ") == 0 || report.find("\nL1 ") != std::string::npos, report.c_str());
    // The fixed-width row expected for the four ok devices; a change in the columns' widths fails
    // this check.
    QVERIFY2(report.find("      4     4      0         0 100.0%") != std::string::npos, report.c_str());

    // The project brings its record back in a new window (which starts without one).
    auto w = Open();
    QCOMPARE(PanelRecord(*w), QString("none"));
    // Opening the project sets the window's record again and shows its file name.
    QVERIFY(OpenProjectFile(*w, project));
    QCOMPARE(w->ProductionRecord()->Target(), record);
    QCOMPARE(PanelRecord(*w), QString("rec.sqlite"));
  }

  void aRecordThatCannotBeOpenedRefusesAutoBeforeAnythingIsSent() {
    const QString broken = Path("broken.sqlite"), firmware = Path("fw2.bin");
    // 2048 '#' bytes are not an SQLite database, so the record cannot be opened.
    WriteFile(broken, std::string(2048, '#'));
    WriteFile(firmware, std::string(500, '\x11'));
    // Removed so that the Flash check below sees only what this slot could have written.
    QFile::remove(Path("chip.state"));
    BoxAnswerer boxes;
    {
      auto w = Open(broken.toStdString());
      w->LoadFlash(firmware);
      QVERIFY2(w->ProductionRecord()->Shown().endsWith("broken.sqlite (cannot be opened)"),
               qPrintable(w->ProductionRecord()->Shown()));
      // No operationStarted signal means nothing was sent to the programmer.
      QSignalSpy started(&w->Controller(), &StationController::operationStarted);
      w->Auto1Click();
      QVERIFY(!w->Busy());
      QCOMPARE(started.size(), 0);
      QCOMPARE(boxes.texts.size(), 1);
      QVERIFY2(boxes.texts[0].startsWith("Auto refused, no chip was programmed: cannot use"),
               qPrintable(boxes.texts[0]));
      QVERIFY2(Log(*w).contains("Auto refused"), qPrintable(Log(*w)));
    }
    // The broken file is left exactly as it was written.
    QCOMPARE(ReadFile(broken), std::string(2048, '#'));
    // An empty result, which is what a missing state file gives, also passes the check below.
    const std::string flash = StateFlash(Path("chip.state"));
    QVERIFY2(flash.find('\x11') == std::string::npos, "the chip was written");
  }

  // The record goes away after the first device: the second is finished and
  // kept in the unsent-record file, and the third Auto is refused.
  void aLostRecordKeepsTheDeviceOnHandAndRefusesTheNextAuto() {
    const QString record = Path("lost.sqlite"), firmware = Path("fw3.bin");
    WriteFile(firmware, std::string(300, '\x44'));
    BoxAnswerer boxes;
    auto w = Open(record.toStdString());
    w->LoadFlash(firmware);
    // Serial 500 goes to the first device, so the second device gets 501.
    QVERIFY(SetSerial(w->Context(), 0x100, BufferTab::Flash, "500", false).changed);
    QCOMPARE(RunAuto(*w), Outcome::Done);
    {
      std::string error;
      // Renaming the devices table makes the next device write fail while the file itself stays in
      // place.
      auto sql = station::OpenSqlite(record.toStdString(), error);
      QVERIFY2(sql, error.c_str());
      QVERIFY2(sql->Execute("ALTER TABLE devices RENAME TO devices_gone", {}, error), error.c_str());
    }
    // The second device still ends as Done; a single box names the unsent-record file under
    // XDG_STATE_HOME as the place where its record went.
    QCOMPARE(RunAuto(*w), Outcome::Done);
    QCOMPARE(boxes.texts.size(), 1);
    const QString fallback = dir_.path() + "/state/quorvel/unsent-record.sqlite";
    QVERIFY2(boxes.texts[0].contains("device with serial 501 (ok) recorded in " + fallback + " instead"),
             qPrintable(boxes.texts[0]));
    // The panel now marks the record as lost.
    QVERIFY2(w->ProductionRecord()->Shown().endsWith("lost.sqlite (lost)"), qPrintable(w->ProductionRecord()->Shown()));
    const Recorded kept = Read(fallback);
    // The unsent-record file holds only the second device.
    QCOMPARE(kept.devices.size(), size_t{1});
    QCOMPARE(kept.devices[0].device.serial, std::string("501"));

    QSignalSpy started(&w->Controller(), &StationController::operationStarted);
    // The third Auto is refused before anything starts, and a second box says the record was lost.
    w->Auto1Click();
    QVERIFY(!w->Busy());
    QCOMPARE(started.size(), 0);
    QCOMPARE(boxes.texts.size(), 2);
    QVERIFY2(boxes.texts[1].contains("was lost"), qPrintable(boxes.texts[1]));
  }
};

QTEST_MAIN(ProductionRecordTest)
#include "production_record_test.moc"
