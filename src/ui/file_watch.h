// The file monitor of the loaded Flash and EEPROM files and the 100 ms tick
// that starts Auto after a watched file changed ("Changed Down").
//
// Every loaded file joins the list and stays in it. A save is a burst of
// change notices: its first notice logs "Flash data has changed" / "Eeprom
// data has changed" once (when the path is the current file) and raises the
// context's reload flag. The tick starts the run only once the burst is over:
// no notice for kQuietMs and the file's size the same on two ticks in a row.
// It then reads the file itself first: one that cannot be read is said once
// in the log and Auto does not start; one whose bytes are those the last run
// loaded starts nothing. The reload never shows a box (the tick would run
// again inside its event loop): what it would have said goes to the log.
// Editors that save by writing a temporary file and renaming it over the old
// one replace the watched file: the watch is armed again on the new file, and
// the folder is watched while the file is missing so that its return counts
// as a change.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace quorvel::ui {

class TProgram;

class FileWatch final : public QObject {
  Q_OBJECT

 public:
  // How long a changed file must stay untouched before it is reloaded.
  static constexpr int kQuietMs = 250;

  explicit FileWatch(TProgram& window);

  // Puts a loaded file under watch (once) and activates the monitor.
  void Watch(const QString& path);
  // While inactive, changes are not reported (a load is on its way).
  void SetActive(bool active) { active_ = active; }
  bool Active() const { return active_; }
  const QStringList& Files() const { return files_; }

  // Timer2Timer: one tick of the 100 ms timer.
  void Timer2Timer();

 signals:
  // The change-triggered run was started (after the reload, with Auto running).
  void ChangedRunStarted();

 private:
  void OnFileChanged(const QString& path);
  void OnDirectoryChanged(const QString& dir);
  void Arm(const QString& path);
  // FileMonitor1NotifyChange; held back while an operation owns the context.
  void Notify(const QString& path);
  void TakePending();
  // The tick's reload and run, once the files are quiet.
  void ReloadAndRun();
  // Reads `path` whole; false with the reason when it cannot.
  static bool ReadWhole(const QString& path, QByteArray& bytes, QString& reason);

  TProgram& window_;
  QFileSystemWatcher* watcher_;
  QTimer* timer2_;
  QStringList files_;
  QSet<QString> pending_;
  // Since the last change notice: a burst's first notice logs, the run waits
  // for kQuietMs without one.
  QElapsedTimer sinceChange_;
  // The changed files' sizes at the last tick (-2: not looked at yet).
  qint64 flashSize_ = -2, eepromSize_ = -2;
  // The Flash file's bytes as the last change-triggered run loaded them.
  QByteArray lastRunFlash_;
  QString lastRunPath_;
  bool active_ = false;
  bool inTick_ = false;
};

}  // namespace quorvel::ui
