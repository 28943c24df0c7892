// System-wide command keys on X11: passive key grabs on the root window of
// $DISPLAY, through a connection of our own that the event loop watches. On
// a Wayland session, where grabs only see keys meant for X clients, the keys
// go to the desktop's GlobalShortcuts portal where it has one. Without either
// every registration fails, and the keys keep working as the window's
// shortcuts.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace quorvel::ui {

class PortalShortcuts;

class GlobalHotkeys final : public QObject {
  Q_OBJECT

 public:
  explicit GlobalHotkeys(QObject* parent = nullptr);
  ~GlobalHotkeys() override;

  // False without a usable X server or portal.
  bool Available() const { return display_ != nullptr || portal_ != nullptr; }
  // True when the keys go through the desktop's portal.
  bool ThroughPortal() const { return portal_ != nullptr; }

  // Grabs the key of a Windows shortcut value (Shift 0x2000, Ctrl 0x4000,
  // Alt 0x8000, virtual-key code in the low byte) under `id`, whatever the
  // Caps Lock and Num Lock states. False when there is no X server, the key
  // has no counterpart here, or another client (or an earlier id) holds it.
  // Through the portal the key is asked for (all keys registered in one
  // turn of the event loop together, `description` naming the command) and
  // the desktop decides; false only for a key the portal has no name for or
  // an id or key already taken here.
  bool Register(int id, int shortcut, const QString& description = {});
  void Unregister(int id);
  void UnregisterAll();

 signals:
  // A grabbed key was pressed, wherever the focus is.
  void Activated(int id);

 private:
  struct Grab {
    int keycode;
    unsigned modifiers;
  };
  void ReadEvents();
  bool GrabVariants(const Grab& grab, bool on);

  void BindPortal();

  PortalShortcuts* portal_ = nullptr;
  struct PortalKey {
    int shortcut;
    QString description;
  };
  std::map<int, PortalKey> portalKeys_;
  bool portalBindQueued_ = false;
  struct _XDisplay* display_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  unsigned numLockMask_ = 0;
  std::map<int, Grab> grabs_;
};

// The X keysym of a Windows virtual-key code; 0 when there is none.
unsigned long KeysymFromVirtualKey(int vk);

// What the n-th command key (1..12, the CONFIG page's rows) runs, for the
// desktop's list of shortcuts.
QString CommandKeyDescription(int n);

}  // namespace quorvel::ui
