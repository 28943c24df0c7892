// Global hotkeys on a private X server (Xvfb): a grabbed key pressed through
// another client runs its command, whatever the lock keys; a key another
// client holds, or a second command on the same key, fails with the message;
// without an X server nothing is grabbed.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "ui/global_hotkeys.h"
#include "ui/main_window.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

constexpr int kCtrlShiftR = 0x4000 | 0x2000 | 'R';

// Presses and releases a key with modifiers as a user at the X server would
// (through the XTEST extension of a connection of its own).
void Press(const QByteArray& display, unsigned long keysym, std::initializer_list<unsigned long> modifiers) {
  Display* d = XOpenDisplay(display.constData());
  QVERIFY(d);
  for (unsigned long m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), True, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), False, 0);
  for (unsigned long m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), False, 0);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace

class HotkeysTest : public QObject {
  Q_OBJECT

  QProcess xvfb_;
  QByteArray display_;
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    // Xvfb picks a free display itself and says which on its standard output
    // (choosing one here would race other servers starting at the same time).
    xvfb_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    QVERIFY2(xvfb_.waitForStarted(), "Xvfb is missing (scripts/install-deps.sh)");
    for (int i = 0; i < 100 && !xvfb_.canReadLine() && xvfb_.state() == QProcess::Running; ++i)
      xvfb_.waitForReadyRead(100);
    const QByteArray number = xvfb_.readLine().trimmed();
    if (!number.isEmpty()) display_ = ":" + number;
    QVERIFY(!display_.isEmpty());
    qputenv("DISPLAY", display_);
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
  }

  void cleanupTestCase() {
    xvfb_.terminate();
    xvfb_.waitForFinished();
  }

  void grabbedKeyFiresWhateverTheLockKeys() {
    GlobalHotkeys keys;
    QVERIFY(keys.Available());
    QVERIFY(keys.Register(2002, kCtrlShiftR));
    QSignalSpy fired(&keys, &GlobalHotkeys::Activated);
    Press(display_, XK_r, {XK_Control_L, XK_Shift_L});
    QVERIFY(fired.wait(2000));
    QCOMPARE(fired.takeFirst().at(0).toInt(), 2002);
    // Caps Lock on: still the same key.
    Press(display_, XK_Caps_Lock, {});
    Press(display_, XK_r, {XK_Control_L, XK_Shift_L});
    QVERIFY(fired.wait(2000));
    Press(display_, XK_Caps_Lock, {});
    // Ctrl+R alone is not the key; after Unregister nothing fires.
    Press(display_, XK_r, {XK_Control_L});
    QVERIFY(!fired.wait(300));
    keys.Unregister(2002);
    Press(display_, XK_r, {XK_Control_L, XK_Shift_L});
    QVERIFY(!fired.wait(300));
  }

  void keyHeldElsewhereIsRefused() {
    GlobalHotkeys keys;
    {
      // Another client (a connection of its own) holds Ctrl+Shift+R.
      GlobalHotkeys other;
      QVERIFY(other.Available());
      QVERIFY(other.Register(2002, kCtrlShiftR));
      QVERIFY(!keys.Register(2002, kCtrlShiftR));
    }
    // Two commands on one key: the second fails (a connection that never
    // met a refusal).
    GlobalHotkeys fresh;
    QVERIFY(fresh.Register(2003, 0x4000 | 0x2000 | 'T'));
    QVERIFY(!fresh.Register(2005, 0x4000 | 0x2000 | 'T'));
    // A key with no counterpart here.
    QVERIFY(!keys.Register(2006, 0x4000 | 0xFF));
  }

  void noXServerNoGrab() {
    qunsetenv("DISPLAY");
    GlobalHotkeys keys;
    qputenv("DISPLAY", display_);
    QVERIFY(!keys.Available());
    QVERIFY(!keys.Register(2002, kCtrlShiftR));
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    GlobalHotkeys wayland;
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(!wayland.Available());
  }

  void windowRunsTheCommandAndSaysWhatFailed() {
    // Read Signature global on Ctrl+Shift+R, Write Flash on Ctrl+Shift+W,
    // which another client holds.
    constexpr int kCtrlShiftW = 0x4000 | 0x2000 | 'W';
    GlobalHotkeys other;
    QVERIFY(other.Register(2100, kCtrlShiftW));
    const QString ini = dir_.path() + "/hotkeys.ini";
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString("[Programmer]\nHotKey3=%1\nCheckBox3=1\nHotKey6=%2\nCheckBox6=1\n")
                   .arg(kCtrlShiftR)
                   .arg(kCtrlShiftW)
                   .toUtf8());
    file.close();
    WindowOptions o;
    o.settings = ini.toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "hid";
    o.simChip = "ATmega8";
    o.simState = (dir_.path() + "/ATmega8.state").toStdString();
    o.chip = "ATmega8";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    QVERIFY2(w->Start(error), error.c_str());
    QVERIFY(w->findChild<QCheckBox*>("CheckBox3")->isEnabled());
    // The one failure is said once, over the window.
    QStringList said;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        said << box->text();
        box->accept();
      }
    });
    answer.start(10);
    w->show();
    QTRY_COMPARE(said, QStringList{QString::fromUtf8("热键注册失败")});

    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    Press(display_, XK_r, {XK_Control_L, XK_Shift_L});
    QVERIFY(finished.wait(5000));
    QCOMPARE(w->LastOutcome(), Outcome::Done);
    QCOMPARE(said.size(), 1);
  }
};

QTEST_MAIN(HotkeysTest)
#include "hotkeys_test.moc"
