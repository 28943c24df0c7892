/*
 * Makes the main window take drops of local files. An event filter on the window accepts a drag or
 * drop only when it carries at least one local file URL. A drop's URLs go to Drop through a queued
 * call, so loading runs after the drop event has been handled. Drop loads each local file as the
 * kind its name gives and writes one red log line for each file it refuses.
 */
#include "ui/file_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include "core/operator_port.h"
#include "core/texts.h"
#include "ui/file_dialogs.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

constexpr Text kNotLoaded{"Not loaded: %1 (drop .hex, .srec, .bin or .elf files for the Flash, .eep for the EEPROM, "
                          ".prj for a project)",
                          "没有调入: %1 (Flash 请拖入 .hex、.srec、.bin 或 .elf 文件, EEPROM 请拖入 .eep 文件, "
                          "工程请拖入 .prj 文件)"};
constexpr Text kNotAFile{"Not loaded: %1 is not a file", "没有调入: %1 不是文件"};
constexpr Text kBusy{"Not loaded: %1 (an operation is running)", "没有调入: %1 (正在执行操作)"};

// A null mime, or one without URLs, gives false, and the window then leaves the drag alone.
bool HasLocalFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return true;
  return false;
}

}  // namespace

FileDrop::FileDrop(TProgram& window) : QObject(&window), window_(window) {
  setObjectName("FileDrop");
  window.setAcceptDrops(true);
  window.installEventFilter(this);
}

// Busy is asked again for each file, so every file after one that left an operation running is
// refused with kBusy.
int FileDrop::Drop(const QList<QUrl>& urls) {
  const bool chinese = window_.Chinese();
  auto say = [&](const Text& text, const QString& path) {
    window_.Port().InsertLogLine(QString::fromUtf8(Tr(text, chinese)).arg(path).toStdString(), LogColour::Red);
  };
  int loaded = 0;
  // A URL that is not a local file is skipped without a log line and is not counted. For example,
  // dropping a.hex, a folder and b.txt returns 1 and logs two red lines.
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (window_.Busy()) {
      say(kBusy, path);
      continue;
    }
    if (!QFileInfo(path).isFile()) {
      say(kNotAFile, path);
      continue;
    }
    const std::optional<FileKind> kind = KindOfName(path);
    if (!kind) {
      say(kNotLoaded, path);
      continue;
    }
    OpenAs(window_, path, *kind);
    ++loaded;
  }
  return loaded;
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // DragEnter delivers a QDragEnterEvent, which is a QDragMoveEvent, so one cast serves both
      // cases; returning false passes the event on to the window.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!HasLocalFile(drag->mimeData())) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!HasLocalFile(drop->mimeData())) return false;
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // Loading may ask (a project's questions): not inside the drag's own loop.
      const QList<QUrl> urls = drop->mimeData()->urls();
      // The lambda captures the URLs by value because the drop event is gone by the time the
      // queued call runs.
      QMetaObject::invokeMethod(this, [this, urls] { Drop(urls); }, Qt::QueuedConnection);
      return true;
    }
    default: return QObject::eventFilter(watched, event);
  }
}

}  // namespace quorvel::ui
