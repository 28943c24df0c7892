/*
 * Talks to the desktop's GlobalShortcuts portal over D-Bus and turns stored shortcut values into
 * portal trigger text. Available probes the portal once and subscribes to its Response and
 * Activated signals. Bind stores the list and, when there is no session yet, starts CreateSession.
 * The session handle arrives later in OnResponse, which then calls SendBind. A second Response
 * ends the bind with Bound or Failed. sessionRequest_ and bindRequest_ hold the request paths
 * whose answers are still awaited, and OnActivated passes on only the presses that belong to
 * session_.
 */
#include "ui/portal_shortcuts.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace quorvel::ui {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// One shortcut as the portal takes it: (id, {description, preferred_trigger}).
struct WireShortcut {
  // The shortcut's id, which the portal sends back in Activated.
  QString id;
  QVariantMap properties;
};
using WireShortcuts = QList<WireShortcut>;

// Marshals one shortcut as a D-Bus structure (string, dict of string to variant); a list of them
// goes over the wire as an array of those structures.
QDBusArgument& operator<<(QDBusArgument& out, const WireShortcut& s) {
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, WireShortcut& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

}  // namespace
}  // namespace quorvel::ui

// Lets the shortcut types travel inside a QVariant, which the BindShortcuts call needs for its
// list argument.
Q_DECLARE_METATYPE(quorvel::ui::WireShortcut)
Q_DECLARE_METATYPE(quorvel::ui::WireShortcuts)

namespace quorvel::ui {

// Builds the trigger from the low byte and the modifier bits. For example, 0x4000|0x2000|'R' gives
// "CTRL+SHIFT+r", and 0x74 gives "F5".
QString PortalTrigger(int shortcut) {
  const int vk = shortcut & 0xFF;
  QString key;
  // Letters are sent in lower case; the Shift bit is carried as a separate modifier.
  if ((vk >= 'A' && vk <= 'Z')) key = QChar(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9') key = QChar(vk);
  else if (vk >= 0x70 && vk <= 0x87) key = QString("F%1").arg(vk - 0x70 + 1);
  else if (vk >= 0x60 && vk <= 0x69) key = QString("KP_%1").arg(vk - 0x60);
  else {
    static const std::pair<int, const char*> named[] = {
        {0x08, "BackSpace"}, {0x09, "Tab"},    {0x0D, "Return"}, {0x13, "Pause"},  {0x20, "space"},
        {0x21, "Prior"},     {0x22, "Next"},   {0x23, "End"},    {0x24, "Home"},   {0x25, "Left"},
        {0x26, "Up"},        {0x27, "Right"},  {0x28, "Down"},   {0x2D, "Insert"}, {0x2E, "Delete"},
        {0xBA, "semicolon"}, {0xBB, "equal"},  {0xBC, "comma"},  {0xBD, "minus"},  {0xBE, "period"},
        {0xBF, "slash"},     {0xC0, "grave"},  {0xDB, "bracketleft"}, {0xDC, "backslash"},
        {0xDD, "bracketright"}, {0xDE, "apostrophe"}};
    for (const auto& [code, name] : named)
      if (code == vk) key = QString::fromLatin1(name);
  }
  // A key with no name gives an empty result, even when modifier bits are set.
  if (key.isEmpty()) return {};
  QString text;
  // The modifiers always come in the order CTRL, ALT, SHIFT, whatever the order of the bits.
  if (shortcut & 0x4000) text += "CTRL+";
  if (shortcut & 0x8000) text += "ALT+";
  if (shortcut & 0x2000) text += "SHIFT+";
  return text + key;
}

PortalShortcuts::PortalShortcuts(QObject* parent, QDBusConnection bus) : QObject(parent), bus_(std::move(bus)) {
  // Registered before any message carrying these types is built or read.
  qDBusRegisterMetaType<WireShortcut>();
  qDBusRegisterMetaType<WireShortcuts>();
}

bool PortalShortcuts::Available() {
  // available_ caches the answer: -1 means not asked, 0 means no, 1 means yes.
  if (available_ >= 0) return available_ == 1;
  // Set to "no" before probing, so a failed probe is remembered and not repeated.
  available_ = 0;
  if (!bus_.isConnected()) return false;
  // Asks for the interface's "version" property; any reply other than a normal answer counts as no
  // portal.
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
  get << QString::fromLatin1(kInterface) << QStringLiteral("version");
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage) return false;
  available_ = 1;
  // Request object paths are known only after each call, so Response is subscribed for every path,
  // and OnResponse filters by path.
  bus_.connect(QString(), QString(), kRequest, "Response", this, SLOT(OnResponse(QDBusMessage)));
  bus_.connect(QString(), kPath, kInterface, "Activated", this, SLOT(OnActivated(QDBusMessage)));
  return true;
}

// Unique per call within the process: process id 4242 on its third token gives "quorvel4242_3".
QString PortalShortcuts::NewToken() { return QString("quorvel%1_%2").arg(QCoreApplication::applicationPid()).arg(++tokens_); }

void PortalShortcuts::Bind(std::vector<Shortcut> shortcuts) {
  // Replaces any earlier list, so when Bind is called twice before the session exists, only the
  // latest list gets bound.
  pending_ = std::move(shortcuts);
  bindWanted_ = true;
  if (!Available()) {
    emit Failed("no GlobalShortcuts portal");
    return;
  }
  if (session_.isEmpty()) {
    // A session request already in flight is not repeated; its Response runs SendBind.
    if (sessionRequest_.isEmpty()) CreateSession();
    return;  // bound once the session is there
  }
  SendBind();
}

void PortalShortcuts::CreateSession() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CreateSession");
  call << QVariantMap{{"handle_token", NewToken()}, {"session_handle_token", NewToken()}};
  // Waits up to five seconds. The reply holds only the request path; the session handle comes
  // later in Response.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    emit Failed(reply.errorMessage());
    // sessionRequest_ stays empty, so the next Bind tries to create the session again.
    return;
  }
  sessionRequest_ = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
}

void PortalShortcuts::SendBind() {
  // Cleared first so that a later session Response does not bind a second time.
  bindWanted_ = false;
  WireShortcuts list;
  for (const Shortcut& s : pending_) {
    QVariantMap properties{{"description", s.description}};
    // preferred_trigger is left out when PortalTrigger found no name, and the desktop then leaves
    // the key for the user to choose.
    if (!s.trigger.isEmpty()) properties.insert("preferred_trigger", s.trigger);
    list << WireShortcut{s.id, properties};
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "BindShortcuts");
  // The empty string stands for the parent window identifier, and none is given.
  call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(list) << QString()
       << QVariantMap{{"handle_token", NewToken()}};
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    emit Failed(reply.errorMessage());
    return;
  }
  bindRequest_ = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
}

void PortalShortcuts::OnResponse(const QDBusMessage& message) {
  const QString path = message.path();
  // Responses to other programs' requests, or to requests already answered, are ignored.
  if (path != sessionRequest_ && path != bindRequest_) return;
  const QList<QVariant> args = message.arguments();
  const uint response = args.value(0).toUInt();
  QVariantMap results;
  if (args.size() > 1) results = qdbus_cast<QVariantMap>(args[1]);
  if (path == sessionRequest_) {
    // Cleared first, so a repeated answer on the same path is ignored.
    sessionRequest_.clear();
    // A string by the interface's description; some portals send an object path.
    const QVariant handle = results.value("session_handle");
    // Any nonzero response leaves the session empty, and the check below reports it as a failure.
    session_ = response != 0 ? QString()
               : handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                             : handle.toString();
    if (session_.isEmpty()) {
      emit Failed(QString("the portal made no session (response %1)").arg(response));
      return;
    }
    // Binds only if a Bind call is still waiting for this session.
    if (bindWanted_) SendBind();
    return;
  }
  bindRequest_.clear();
  // A response of 0 means success; the number of any other answer is put into the failure text.
  if (response == 0) emit Bound();
  else emit Failed(QString("the shortcuts were not bound (response %1)").arg(response));
}

void PortalShortcuts::OnActivated(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  // Expects the session handle and then the shortcut id; shorter signals are ignored.
  if (args.size() < 2) return;
  const QString session = qvariant_cast<QDBusObjectPath>(args[0]).path();
  // Presses for another session, or arriving before a session exists, are dropped.
  if (session.isEmpty() || session != session_) return;
  emit Activated(args[1].toString());
}

}  // namespace quorvel::ui
