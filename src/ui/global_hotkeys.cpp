/*
 * Registers command shortcuts that work across the whole desktop, in one of two ways. Under a
 * Wayland session it uses a PortalShortcuts object when that object reports itself available. It
 * keeps id-to-shortcut entries and rebinds the whole list once per event-loop turn after changes.
 * Otherwise it opens its own X display, grabs each key on the root window in its Caps Lock and Num
 * Lock variants, and reads key presses from the display's socket. Activated is emitted with the id
 * whose key and modifiers match. With neither available, every Register returns false.
 */
#include "ui/global_hotkeys.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>
#include <atomic>
#include <utility>

#include "ui/portal_shortcuts.h"

// Last: Xlib's macros (None, Bool, KeyPress, …) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel::ui {
namespace {

// Xlib reports a refused grab asynchronously, to one process-wide handler:
// ours is installed only around the round trip that settles a grab.
std::atomic<bool> gGrabRefused{false};

// Installed only while GrabVariants waits for the server. BadAccess marks the grab as refused;
// other errors are ignored, and 0 is returned as Xlib handlers do.
int NoteGrabError(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) gGrabRefused = true;
  return 0;
}

// Pairs a virtual key code with its X keysym, for keys outside the contiguous ranges
// KeysymFromVirtualKey computes.
struct VkKeysym {
  int vk;
  unsigned long keysym;
};

constexpr VkKeysym kKeysyms[] = {
    {0x08, XK_BackSpace},   {0x09, XK_Tab},         {0x0D, XK_Return},      {0x13, XK_Pause},
    {0x1B, XK_Escape},      {0x20, XK_space},       {0x21, XK_Prior},       {0x22, XK_Next},
    {0x23, XK_End},         {0x24, XK_Home},        {0x25, XK_Left},        {0x26, XK_Up},
    {0x27, XK_Right},       {0x28, XK_Down},        {0x2D, XK_Insert},      {0x2E, XK_Delete},
    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},      {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},   {0x91, XK_Scroll_Lock}, {0xBA, XK_semicolon},   {0xBB, XK_equal},
    {0xBC, XK_comma},       {0xBD, XK_minus},       {0xBE, XK_period},      {0xBF, XK_slash},
    {0xC0, XK_grave},       {0xDB, XK_bracketleft}, {0xDC, XK_backslash},   {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
};

// True when either WAYLAND_DISPLAY is set or the session type says wayland.
bool WaylandSession() {
  return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

}  // namespace

// For example, 'C' gives XK_a + 2, the keysym of c; 0x62 gives XK_KP_2; and 0x72 gives XK_F1 + 2.
// Anything not found returns 0, which Register treats as unmapped.
unsigned long KeysymFromVirtualKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const VkKeysym& k : kKeysyms)
    if (k.vk == vk) return k.keysym;
  return 0;
}

// n from 1 to 12 names the commands in order: 10 gives "Quorvel: Program Fuse", and 13 gives
// "Quorvel command 13".
QString CommandKeyDescription(int n) {
  static const char* const kCommands[] = {"Erase Chip",    "Blank Check",  "Read Signature", "Read Flash",
                                          "Read Eeprom",   "Write Flash",  "Write EEprom",   "Verify Flash",
                                          "Verify EEprom", "Program Fuse", "Lock Chip",      "Auto"};
  if (n < 1 || n > 12) return QString("Quorvel command %1").arg(n);
  return QString("Quorvel: %1").arg(QString::fromLatin1(kCommands[n - 1]));
}

GlobalHotkeys::GlobalHotkeys(QObject* parent) : QObject(parent) {
  // If the portal is unavailable, nothing else is tried: no X display is opened, so every Register
  // fails.
  if (WaylandSession()) {
    auto* portal = new PortalShortcuts(this);
    if (!portal->Available()) {
      delete portal;
      return;
    }
    portal_ = portal;
    connect(portal_, &PortalShortcuts::Activated, this, [this](const QString& key) {
      bool ok = false;
      // The key name comes from BindPortal as "command-<id>", and the part after the last '-' is
      // the id, so "command-7" gives 7. It is emitted only while that id is still registered.
      const int id = key.section('-', -1).toInt(&ok);
      if (ok && portalKeys_.count(id)) emit Activated(id);
    });
    return;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  // Num Lock sits on whichever modifier the keyboard map gives it.
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    const KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int mod = 0; mod < 8 && numLock; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == numLock) numLockMask_ = 1u << mod;
    XFreeModifiermap(map);
  }
  // Qt watches the display connection's socket, and data arriving on it runs ReadEvents.
  notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &GlobalHotkeys::ReadEvents);
}

// The notifier goes before the display closes, and UnregisterAll ungrabs while the connection is
// still open.
GlobalHotkeys::~GlobalHotkeys() {
  if (!display_) return;
  delete notifier_;
  UnregisterAll();
  XCloseDisplay(display_);
}

bool GlobalHotkeys::GrabVariants(const Grab& grab, bool on) {
  // A grab matches only its exact modifier state, so each key is also grabbed with Caps Lock, Num
  // Lock and both added. It then fires whatever their state.
  const unsigned variants[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
  const Window root = DefaultRootWindow(display_);
  // The first XSync lets earlier requests' errors arrive before the flag is cleared. The second
  // waits for the server, so any BadAccess reaches NoteGrabError before the old handler is
  // restored.
  XSync(display_, False);
  gGrabRefused = false;
  XErrorHandler previous = XSetErrorHandler(NoteGrabError);
  for (size_t i = 0; i < std::size(variants); ++i) {
    if (i > 0 && variants[i] == variants[i - 1]) continue;  // no Num Lock modifier
    if (on) XGrabKey(display_, grab.keycode, grab.modifiers | variants[i], root, False, GrabModeAsync, GrabModeAsync);
    else XUngrabKey(display_, grab.keycode, grab.modifiers | variants[i], root);
  }
  XSync(display_, False);
  XSetErrorHandler(previous);
  const bool refused = gGrabRefused.exchange(false);
  ReadEvents();  // the round trip may have queued events the notifier will not see
  // True only when no variant was refused.
  return !refused;
}

// Clears the flag first, so changes made after this queue a new bind, then sends the full list.
void GlobalHotkeys::BindPortal() {
  portalBindQueued_ = false;
  std::vector<PortalShortcuts::Shortcut> list;
  for (const auto& [id, key] : portalKeys_)
    list.push_back({QString("command-%1").arg(id), key.description, PortalTrigger(key.shortcut)});
  portal_->Bind(std::move(list));
}

bool GlobalHotkeys::Register(int id, int shortcut, const QString& description) {
  if (portal_) {
    // Refused when the id is taken, the shortcut has no portal trigger text, or another id already
    // has the same shortcut.
    if (portalKeys_.count(id) || PortalTrigger(shortcut).isEmpty()) return false;
    for (const auto& [other, key] : portalKeys_)
      if (key.shortcut == shortcut) return false;
    portalKeys_[id] = {shortcut, description.isEmpty() ? QString("Quorvel command %1").arg(id) : description};
    // exchange returns the old flag, so only the first change in a turn schedules BindPortal.
    if (!std::exchange(portalBindQueued_, true)) QTimer::singleShot(0, this, &GlobalHotkeys::BindPortal);
    return true;
  }
  if (!display_ || grabs_.count(id)) return false;
  // The key code sits in the low byte, with 0x2000 for Shift, 0x4000 for Control and 0x8000 for
  // Mod1; for example, 0x4000 | 'S' grabs Control+s.
  const unsigned long keysym = KeysymFromVirtualKey(shortcut & 0xFF);
  const KeyCode keycode = keysym ? XKeysymToKeycode(display_, keysym) : 0;
  if (!keycode) return false;
  Grab grab{keycode, 0};
  if (shortcut & 0x2000) grab.modifiers |= ShiftMask;
  if (shortcut & 0x4000) grab.modifiers |= ControlMask;
  if (shortcut & 0x8000) grab.modifiers |= Mod1Mask;
  // Our own earlier grab of the same key is no refusal to X: say it here.
  for (const auto& [other, g] : grabs_)
    if (g.keycode == grab.keycode && g.modifiers == grab.modifiers) return false;
  // Refused when X reports BadAccess for any variant, and the id is then not recorded.
  if (!GrabVariants(grab, true)) {
    GrabVariants(grab, false);  // drop the variants that did succeed
    return false;
  }
  grabs_[id] = grab;
  return true;
}

void GlobalHotkeys::Unregister(int id) {
  // After an erase, one BindPortal is queued as in Register.
  if (portal_) {
    if (portalKeys_.erase(id) && !std::exchange(portalBindQueued_, true))
      QTimer::singleShot(0, this, &GlobalHotkeys::BindPortal);
    return;
  }
  const auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  // Every variant is ungrabbed before the entry is forgotten.
  GrabVariants(it->second, false);
  grabs_.erase(it);
}

// Each Unregister erases the first id, so each loop ends once its map is empty.
void GlobalHotkeys::UnregisterAll() {
  while (!portalKeys_.empty()) Unregister(portalKeys_.begin()->first);
  while (!grabs_.empty()) Unregister(grabs_.begin()->first);
}

// Drains every pending event, since Xlib may already hold buffered events the socket no longer
// signals. Only Shift, Control and Mod1 are compared, so Caps Lock and Num Lock do not matter. The
// first grab with a matching keycode and state emits its id.
void GlobalHotkeys::ReadEvents() {
  if (!display_) return;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != KeyPress) continue;
    const unsigned state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask);
    for (const auto& [id, grab] : grabs_) {
      if (grab.keycode == static_cast<int>(event.xkey.keycode) && grab.modifiers == state) {
        emit Activated(id);
        break;
      }
    }
  }
}

}  // namespace quorvel::ui
