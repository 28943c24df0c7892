// The desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts
// over D-Bus), for Wayland sessions, where key grabs on an X server see no
// keys of other programs: one portal session, the command keys bound in it
// (the desktop may ask the user to confirm them, and the user may choose
// other keys in the desktop's settings), and Activated for each press.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <vector>

class QDBusObjectPath;

namespace quorvel::ui {

// The XDG shortcut text of a stored shortcut value (Shift 0x2000, Ctrl
// 0x4000, Alt 0x8000, a Windows virtual-key code in the low byte):
// "CTRL+SHIFT+r", "F5"; empty when the key has no name there.
QString PortalTrigger(int shortcut);

class PortalShortcuts final : public QObject {
  Q_OBJECT

 public:
  struct Shortcut {
    QString id;
    QString description;
    QString trigger;  // PortalTrigger
  };

  explicit PortalShortcuts(QObject* parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());

  // True when the bus has a portal offering GlobalShortcuts (asked once,
  // waiting at most a second).
  bool Available();
  // Binds `shortcuts` in the portal session (made first when there is none);
  // the portal answers later: Bound or Failed.
  void Bind(std::vector<Shortcut> shortcuts);

 signals:
  void Activated(const QString& id);
  void Bound();
  void Failed(const QString& why);

 private slots:
  void OnResponse(const QDBusMessage& message);
  void OnActivated(const QDBusMessage& message);

 private:
  QString NewToken();
  void CreateSession();
  void SendBind();

  QDBusConnection bus_;
  int available_ = -1;  // not asked yet
  int tokens_ = 0;
  QString session_;         // the session's object path, once made
  QString sessionRequest_;  // the request path CreateSession answers on
  QString bindRequest_;
  std::vector<Shortcut> pending_;
  bool bindWanted_ = false;
};

}  // namespace quorvel::ui
