// System-wide command keys on X11: passive key grabs on the root window of
// $DISPLAY, through a connection of our own that the event loop watches.
// Without an X server (or on a Wayland session, where grabs only see keys
// meant for X clients) every registration fails, and the keys keep working
// as the window's shortcuts.
#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace quorvel::ui {

class GlobalHotkeys final : public QObject {
  Q_OBJECT

 public:
  explicit GlobalHotkeys(QObject* parent = nullptr);
  ~GlobalHotkeys() override;

  // False without a usable X server.
  bool Available() const { return display_ != nullptr; }

  // Grabs the key of a Windows shortcut value (Shift 0x2000, Ctrl 0x4000,
  // Alt 0x8000, virtual-key code in the low byte) under `id`, whatever the
  // Caps Lock and Num Lock states. False when there is no X server, the key
  // has no counterpart here, or another client (or an earlier id) holds it.
  bool Register(int id, int shortcut);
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

  struct _XDisplay* display_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  unsigned numLockMask_ = 0;
  std::map<int, Grab> grabs_;
};

// The X keysym of a Windows virtual-key code; 0 when there is none.
unsigned long KeysymFromVirtualKey(int vk);

}  // namespace quorvel::ui
