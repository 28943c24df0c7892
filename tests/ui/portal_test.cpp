// The command keys on a Wayland session, through the desktop's
// GlobalShortcuts portal: a stand-in portal on a private D-Bus daemon takes
// the session and the bindings and reports a key press; without a portal the
// keys cannot be had (the window then keeps them as its own shortcuts).
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>

#include "ui/global_hotkeys.h"
#include "ui/portal_shortcuts.h"

using namespace quorvel::ui;

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSession = "/org/freedesktop/portal/desktop/session/1/quorvel";

// The portal's side: answers every request at once with success.
class StandInPortal : public QDBusVirtualObject {
 public:
  explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    const QString member = message.member();
    if (member == "Get") {
      bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
      return true;
    }
    const QString request = QString("/org/freedesktop/portal/desktop/request/%1").arg(++requests_);
    QVariantMap results;
    if (member == "CreateSession") {
      ++sessions;
      results.insert("session_handle", QString::fromLatin1(kSession));
    } else if (member == "BindShortcuts") {
      bound.clear();
      const QDBusArgument list = message.arguments().value(1).value<QDBusArgument>();
      list.beginArray();
      while (!list.atEnd()) {
        QString id;
        QVariantMap properties;
        list.beginStructure();
        list >> id >> properties;
        list.endStructure();
        bound.insert(id, properties.value("preferred_trigger").toString() + " " +
                             properties.value("description").toString());
      }
      list.endArray();
      boundCount = static_cast<int>(bound.size());
    } else {
      return false;
    }
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QTimer::singleShot(0, [bus = bus_, request, results]() mutable {
      QDBusMessage response = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
      response << 0u << results;
      bus.send(response);
    });
    return true;
  }

  void Press(const QString& id) {
    QDBusMessage activated = QDBusMessage::createSignal(kPath, kInterface, "Activated");
    activated << QVariant::fromValue(QDBusObjectPath(kSession)) << id << qulonglong(0) << QVariantMap();
    bus_.send(activated);
  }

  std::atomic<int> sessions{0};
  QMap<QString, QString> bound;  // id -> "trigger description"; read once the test saw the count change
  std::atomic<int> boundCount{0};

 private:
  QDBusConnection bus_;
  int requests_ = 0;
};

}  // namespace

class PortalTest : public QObject {
  Q_OBJECT

  QProcess daemon_;
  QString address_;

 private slots:
  void initTestCase() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY2(daemon_.waitForStarted(), "dbus-daemon is missing");
    QTRY_VERIFY(daemon_.canReadLine());
    address_ = QString::fromLatin1(daemon_.readLine()).trimmed();
    QVERIFY(!address_.isEmpty());
  }
  void cleanupTestCase() {
    daemon_.terminate();
    daemon_.waitForFinished(3000);
  }

  void triggersAsTheDesktopWritesThem_data() {
    QTest::addColumn<int>("shortcut");
    QTest::addColumn<QString>("trigger");
    QTest::newRow("Ctrl+E") << (0x4000 | 'E') << "CTRL+e";
    QTest::newRow("F5") << 0x74 << "F5";
    QTest::newRow("Ctrl+Shift+R") << (0x4000 | 0x2000 | 'R') << "CTRL+SHIFT+r";
    QTest::newRow("Alt+7") << (0x8000 | '7') << "ALT+7";
    QTest::newRow("no name for the key") << 0xFF << "";
  }
  void triggersAsTheDesktopWritesThem() {
    QFETCH(int, shortcut);
    QFETCH(QString, trigger);
    QCOMPARE(PortalTrigger(shortcut), trigger);
  }

  // The keys registered in one turn are bound together in one session, and
  // a press the portal reports runs its command's id.
  void keysGoThroughThePortalOnWayland() {
    QDBusConnection portalSide = QDBusConnection::connectToBus(address_, "portal");
    QVERIFY(portalSide.isConnected());
    // On a thread of its own: the window's side waits for its answers.
    QThread portalThread;
    portalThread.start();
    StandInPortal portal(portalSide);
    portal.moveToThread(&portalThread);
    QVERIFY(portalSide.registerVirtualObject(kPath, &portal));
    QVERIFY(portalSide.registerService("org.freedesktop.portal.Desktop"));

    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLatin1());
    qputenv("WAYLAND_DISPLAY", "wayland-quorvel-test");
    GlobalHotkeys keys;
    QVERIFY(keys.Available() && keys.ThroughPortal());
    QVERIFY(keys.Register(2000, 0x4000 | 'E', CommandKeyDescription(1)));
    QVERIFY(keys.Register(2011, 0x74, CommandKeyDescription(12)));
    QVERIFY(!keys.Register(2003, 0x74));        // the same key twice
    QVERIFY(!keys.Register(2004, 0x4000 | 0xFF));  // a key the portal has no name for
    QTRY_COMPARE(portal.boundCount.load(), 2);
    QCOMPARE(portal.sessions.load(), 1);
    QCOMPARE(portal.bound.value("command-2000"), QString("CTRL+e Quorvel: Erase Chip"));
    QCOMPARE(portal.bound.value("command-2011"), QString("F5 Quorvel: Auto"));

    QSignalSpy pressed(&keys, &GlobalHotkeys::Activated);
    portal.Press("command-2011");
    QTRY_COMPARE(pressed.size(), 1);
    QCOMPARE(pressed[0][0].toInt(), 2011);
    portal.Press("command-2003");  // never bound here
    QTest::qWait(100);
    QCOMPARE(pressed.size(), 1);

    // Another key later: bound again, in the same session.
    QVERIFY(keys.Register(2005, 0x4000 | 0x2000 | 'R'));
    QTRY_COMPARE(portal.boundCount.load(), 3);
    QCOMPARE(portal.sessions.load(), 1);

    // Without a portal on the bus nothing is had.
    portalSide.unregisterService("org.freedesktop.portal.Desktop");
    portalSide.unregisterObject(kPath);
    GlobalHotkeys none;
    QVERIFY(!none.Available());
    QVERIFY(!none.Register(2000, 0x4000 | 'E'));
    qunsetenv("WAYLAND_DISPLAY");
    portalThread.quit();
    portalThread.wait();
  }
};

QTEST_MAIN(PortalTest)
#include "portal_test.moc"
