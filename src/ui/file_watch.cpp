#include "ui/file_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "chipdb/data_folder.h"
#include "core/operator_port.h"
#include "files/buffer_files.h"
#include "ui/main_window.h"
#include "ui/qt_port.h"

namespace quorvel::ui {
namespace {

constexpr Text kFlashChanged{"Flash data has changed", "Flash 数据已改变"};
constexpr Text kEepromChanged{"Eeprom data has changed", "Eeprom 数据已改变"};
// %1 the file, %2 why.
constexpr Text kCannotRead{"Cannot read %1 (%2): Auto does not start", "无法读取 %1 (%2)：不启动自动编程"};
// %1 what the load said.
constexpr Text kReloadFailed{"%1: Auto does not start", "%1：不启动自动编程"};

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
  const bool flash = name == ctx.FlashFileName, eeprom = name == ctx.EepromFileName;
  if (!flash && !eeprom) return;
  // One save is several notices within a few milliseconds: its first one logs.
  const bool newBurst = !sinceChange_.isValid() || sinceChange_.elapsed() >= kQuietMs;
  sinceChange_.start();
  if (flash) {
    if (newBurst || !ctx.FlashReloadPending) ctx.Port().InsertLogLine(FormatLogLine(ctx.T(kFlashChanged)), LogColour::Blue);
    ctx.FlashReloadPending = 1;
  }
  if (eeprom) {
    if (newBurst || !ctx.EepromReloadPending) ctx.Port().InsertLogLine(FormatLogLine(ctx.T(kEepromChanged)), LogColour::Default);
    ctx.EepromReloadPending = 1;
  }
}

void FileWatch::TakePending() {
  const QSet<QString> pending = std::exchange(pending_, {});
  for (const QString& path : pending) {
    // The run's own reload may have read this very change already.
    QByteArray bytes;
    QString reason;
    if (path == lastRunPath_ && ReadWhole(path, bytes, reason) && bytes == lastRunFlash_) continue;
    Notify(path);
  }
}

bool FileWatch::ReadWhole(const QString& path, QByteArray& bytes, QString& reason) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    reason = file.errorString();
    return false;
  }
  bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    reason = file.errorString();
    return false;
  }
  return true;
}

void FileWatch::Timer2Timer() {
  // A run is never started over another one, and the flags belong to the
  // operation while one runs.
  if (inTick_ || !window_.ChangedDownChecked() || window_.Busy() || !window_.HasStation()) return;
  ProgrammingContext& ctx = window_.Context();
  if (!ctx.FlashReloadPending && !ctx.EepromReloadPending) return;
  if (sinceChange_.isValid() && sinceChange_.elapsed() < kQuietMs) return;
  // A writer that pauses without a notice: the size must hold still for a tick.
  auto size = [](const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.exists() ? info.size() : qint64{-1};
  };
  const qint64 flash = size(ctx.FlashFileName), eeprom = size(ctx.EepromFileName);
  if (flash != flashSize_ || eeprom != eepromSize_) {
    flashSize_ = flash;
    eepromSize_ = eeprom;
    return;
  }
  inTick_ = true;
  ReloadAndRun();
  inTick_ = false;
}

void FileWatch::ReloadAndRun() {
  ProgrammingContext& ctx = window_.Context();
  const bool flashChanged = ctx.FlashReloadPending != 0;
  ctx.FlashReloadPending = 0;
  ctx.EepromReloadPending = 0;
  flashSize_ = eepromSize_ = -2;
  const QString flashPath = QString::fromStdString(ctx.FlashFileName);
  const QString eepromPath = QString::fromStdString(ctx.EepromFileName);
  const bool withEeprom = !eepromPath.isEmpty() && QFileInfo::exists(eepromPath);
  auto refuse = [&ctx](const QString& what) {
    ctx.Port().InsertLogLine(FormatLogLine(what.toStdString()), LogColour::Red);
  };
  QByteArray flash, eeprom;
  QString reason;
  if (!ReadWhole(flashPath, flash, reason)) {
    refuse(QString::fromUtf8(ctx.T(kCannotRead)).arg(flashPath, reason));
    return;
  }
  if (withEeprom && !ReadWhole(eepromPath, eeprom, reason)) {
    refuse(QString::fromUtf8(ctx.T(kCannotRead)).arg(eepromPath, reason));
    return;
  }
  // Saved again with what the last run already wrote: nothing to do.
  if (flashChanged && !withEeprom && flashPath == lastRunPath_ && flash == lastRunFlash_) return;

  // The loads say their trouble in boxes: here it goes to the log instead.
  QtOperatorPort& port = window_.Port();
  QStringList said;
  const auto link = connect(&port, &QtOperatorPort::BoxAsked, this,
                            [&said](const QString&, const QString& text, int) { said << text.simplified(); });
  port.SetQuiet(true);
  LoadFlashFile(ctx, ctx.FlashFileName);
  if (withEeprom) LoadEepromFile(ctx, ctx.EepromFileName);
  port.SetQuiet(false);
  disconnect(link);
  window_.RefreshBufferLabels();
  if (!said.isEmpty()) {
    refuse(QString::fromUtf8(ctx.T(kReloadFailed)).arg(said.join("; ")));
    return;
  }
  lastRunPath_ = flashPath;
  lastRunFlash_ = flash;
  window_.Auto1Click();
  if (window_.Busy()) emit ChangedRunStarted();
}

}  // namespace quorvel::ui
