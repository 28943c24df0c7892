// The seam to the system's notices of programmers arriving and leaving. A
// front end puts the descriptor into its event loop; when it becomes readable
// it calls Take, and when Take returns events it lists the programmers anew.
// A burst of notices (a programmer restarting into its boot loader leaves and
// arrives again within a few hundred milliseconds) comes out of Take once, as
// one list, after the burst has settled. The real watch sits on a udev
// monitor of the usb subsystem; the simulation's is plugged by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The USB identities of the programmers a watch reports: the maker's HID
// programmer and its boot loader, the maker's USB firmware, USBasp.
struct UsbId {
  uint16_t vendorId;
  uint16_t productId;
};
inline constexpr UsbId kWatchedProgrammers[] = {{0x03EB, 0xC8B4}, {0x03EB, 0xC9B4}, {0x03EB, 0xC7B4}, {0x16C0, 0x05DC}};

constexpr bool IsWatchedProgrammer(uint16_t vendorId, uint16_t productId) {
  for (const UsbId& id : kWatchedProgrammers)
    if (id.vendorId == vendorId && id.productId == productId) return true;
  return false;
}

struct DeviceEvent {
  enum class Action { Arrived, Left };
  Action action = Action::Arrived;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string id;  // where it sits, as the programmer list names it ("usb:001:004"); may be empty
};

class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
  // Readable while Take has something to do; stays the same for the watch's life.
  virtual int Fd() const = 0;
  // The events of the last burst, in the order they came, once it has
  // settled; empty while a burst is still going on or when nothing happened.
  // Never blocks.
  virtual std::vector<DeviceEvent> Take() = 0;
};

}  // namespace quorvel
