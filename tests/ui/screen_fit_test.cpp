// The window on a small screen at a large scale: a private X server (Xvfb)
// of 1366x768 at QT_SCALE_FACTOR=1.5 leaves 910x512 logical pixels. The
// window, whatever size its settings remember, and the fuse and lock dialog
// lie inside the screen, and the window can be made smaller than 640x480.
#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/fuse_dialog.h"
#include "ui/main_window.h"

using namespace quorvel;
using namespace quorvel::ui;

class ScreenFitTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int windows_ = 0;

  std::unique_ptr<TProgram> Open(const QString& stored) {
    const QString ini = dir_.path() + QString("/fit%1.ini").arg(++windows_);
    if (!stored.isEmpty()) {
      QFile file(ini);
      if (file.open(QIODevice::WriteOnly)) file.write(stored.toUtf8());
    }
    WindowOptions o;
    o.settings = ini.toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "hid";
    o.simChip = "ATmega8";
    o.simState = (dir_.path() + "/chip.state").toStdString();
    o.chip = "ATmega8";
    o.chinese = false;
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  static QString Text(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  }

 private slots:
  void theScreenIsSmall() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY2(screen.width() <= 911 && screen.height() <= 512, qPrintable(Text(screen)));
  }

  void theWindowFitsWhateverItsSettingsSay_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("first start") << QString();
    QTest::newRow("a large screen's window")
        << "[Environment]\nFormTop=40\nFormLeft=60\nFormHeight=1250\nFormWidth=1790\n";
    QTest::newRow("off to the right") << "[Environment]\nFormTop=300\nFormLeft=700\nFormHeight=480\nFormWidth=640\n";
  }
  void theWindowFitsWhateverItsSettingsSay() {
    QFETCH(QString, stored);
    auto w = Open(stored);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QRect area = w->screen()->availableGeometry();
    QTRY_VERIFY2(area.contains(w->frameGeometry()), qPrintable(Text(w->frameGeometry()) + " in " + Text(area)));
    // Every page, shown in turn, keeps it there.
    for (int page = 0; page < w->Pages()->count(); ++page) {
      w->Pages()->setCurrentIndex(page);
      QTest::qWait(20);
      QVERIFY2(area.contains(w->frameGeometry()), qPrintable(QString("page %1: ").arg(page) + Text(w->frameGeometry())));
    }
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    QVERIFY2(least.width() <= 640 && least.height() <= 480,
             qPrintable(QString("minimum %1x%2").arg(least.width()).arg(least.height())));
    w->resize(640, 480);
    QTRY_COMPARE(w->size(), QSize(640, 480));
  }

  void theFuseDialogFits() {
    auto w = Open(QString());
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QRect area = w->screen()->availableGeometry();
    QRect frame;
    QTimer::singleShot(300, w.get(), [&] {
      frame = w->FuseDialog()->frameGeometry();
      w->FuseDialog()->close();
    });
    w->FuseDialog()->Open(FuseDialogMode::All);
    QVERIFY2(area.contains(frame), qPrintable(Text(frame) + " in " + Text(area)));
  }
};

// A display of its own before Qt starts: Xvfb picks a free number and
// writes it to the pipe.
int main(int argc, char** argv) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The number comes in more than one write; the pipe stays open until the
  // end (a write to a closed pipe ends the server).
  char number[16] = {};
  size_t got = 0;
  while (got < sizeof number - 1 && read(fds[0], number + got, 1) == 1 && number[got] != '\n') ++got;
  if (got == 0) {
    std::fprintf(stderr, "screen_fit: Xvfb did not start (scripts/install-deps.sh)\n");
    return 1;
  }
  qputenv("DISPLAY", QByteArray(":") + QByteArray(number).trimmed());
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_SCALE_FACTOR", "1.5");
  int status = 0;
  {
    QApplication app(argc, argv);
    ScreenFitTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  close(fds[0]);
  return status;
}

#include "screen_fit_test.moc"
