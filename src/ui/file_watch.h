// The file monitor of the loaded Flash and EEPROM files and the 100 ms tick
// that starts Auto after a watched file changed ("Changed Down").
//
// Every loaded file joins the list and stays in it. A change logs "Flash data
// has changed" / "Eeprom data has changed" when the path is the current file
// and raises its reload flag; the tick turns a raised flag into a seen one,
// and a seen flag, one quiet tick later, reloads the files and starts Auto.
// Editors that save by writing a temporary file and renaming it over the old
// one replace the watched file: the watch is armed again on the new file, and
// the folder is watched while the file is missing so that its return counts
// as a change.
#pragma once

#include <QElapsedTimer>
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

  TProgram& window_;
  QFileSystemWatcher* watcher_;
  QTimer* timer2_;
  QStringList files_;
  QSet<QString> pending_;
  // Since the last change was told: a run starts only after 100 quiet ms,
  // also when a late tick brings the next one closer than that.
  QElapsedTimer sinceChange_;
  bool active_ = false;
};

}  // namespace quorvel::ui
