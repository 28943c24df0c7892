#include "ui/file_watch.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "chipdb/data_folder.h"
#include "core/operator_port.h"
#include "files/buffer_files.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

constexpr Text kFlashChanged{"Flash data has changed", "Flash 数据已改变"};
constexpr Text kEepromChanged{"Eeprom data has changed", "Eeprom 数据已改变"};

}  // namespace

FileWatch::FileWatch(TProgram& window)
    : QObject(&window), window_(window), watcher_(new QFileSystemWatcher(this)), timer2_(new QTimer(this)) {
  setObjectName("FileMonitor1");
  timer2_->setObjectName("Timer2");
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &FileWatch::OnFileChanged);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FileWatch::OnDirectoryChanged);
  connect(timer2_, &QTimer::timeout, this, &FileWatch::Timer2Timer);
  // Changes seen during an operation are told once it ended.
  connect(&window_, &TProgram::OperationFinished, this, &FileWatch::TakePending);
  timer2_->start(100);
}

void FileWatch::Watch(const QString& path) {
  if (path.isEmpty()) return;
  if (!files_.contains(path)) files_ << path;
  Arm(path);
  active_ = true;
}

void FileWatch::Arm(const QString& path) {
  if (QFileInfo::exists(path)) {
    if (!watcher_->files().contains(path)) watcher_->addPath(path);
  } else {
    // Gone for a moment (an editor renames its new copy over it): its folder
    // says when it is back.
    const QString dir = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(dir) && !watcher_->directories().contains(dir)) watcher_->addPath(dir);
  }
}

void FileWatch::OnFileChanged(const QString& path) {
  // A file replaced by a rename has left the watcher: watch the new one.
  Arm(path);
  Notify(path);
}

void FileWatch::OnDirectoryChanged(const QString& dir) {
  bool stillMissing = false;
  for (const QString& path : files_) {
    if (QFileInfo(path).absolutePath() != dir) continue;
    if (watcher_->files().contains(path)) continue;
    if (!QFileInfo::exists(path)) {
      stillMissing = true;
      continue;
    }
    Arm(path);
    Notify(path);
  }
  // Folders are watched only while one of their files is missing.
  if (!stillMissing) watcher_->removePath(dir);
}

void FileWatch::Notify(const QString& path) {
  if (!active_ || !window_.HasStation()) return;
  if (window_.Busy()) {
    pending_.insert(path);
    return;
  }
  ProgrammingContext& ctx = window_.Context();
  const std::string name = path.toStdString();
  if (name == ctx.FlashFileName || name == ctx.EepromFileName) sinceChange_.start();
  if (name == ctx.FlashFileName) {
    ctx.Port().InsertLogLine(FormatLogLine(ctx.T(kFlashChanged)), LogColour::Blue);
    ctx.FlashReloadPending = 1;
  }
  if (name == ctx.EepromFileName) {
    ctx.Port().InsertLogLine(FormatLogLine(ctx.T(kEepromChanged)), LogColour::Default);
    ctx.EepromReloadPending = 1;
  }
}

void FileWatch::TakePending() {
  const QSet<QString> pending = std::exchange(pending_, {});
  for (const QString& path : pending) Notify(path);
}

void FileWatch::Timer2Timer() {
  auto* changeExec = window_.findChild<QCheckBox*>("ChangeExec");
  // The flags belong to the operation while one runs; a run is never started
  // over another one.
  if (!changeExec || !changeExec->isChecked() || window_.Busy() || !window_.HasStation()) return;
  ProgrammingContext& ctx = window_.Context();
  // Timer ticks keep their phase: after one that came late, the next may
  // follow within a few milliseconds. The run waits for 100 quiet ms.
  const bool quiet = !sinceChange_.isValid() || sinceChange_.elapsed() >= 100;
  if ((ctx.FlashReloadPending == 2 || ctx.EepromReloadPending == 2) && quiet && chipdb::FileExists(ctx.FlashFileName)) {
    ctx.FlashReloadPending = 0;
    ctx.EepromReloadPending = 0;
    LoadFlashFile(ctx, ctx.FlashFileName);
    if (chipdb::FileExists(ctx.EepromFileName)) LoadEepromFile(ctx, ctx.EepromFileName);
    window_.RefreshBufferLabels();
    window_.Auto1Click();
    if (window_.Busy()) emit ChangedRunStarted();
    return;  // the flags are 0 now
  }
  if (ctx.FlashReloadPending == 1) ctx.FlashReloadPending = 2;
  if (ctx.EepromReloadPending == 1) ctx.EepromReloadPending = 2;
}

}  // namespace quorvel::ui
