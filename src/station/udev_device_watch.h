// The system's device watch: a udev monitor of the usb subsystem that reports
// the programmers of kWatchedProgrammers arriving and leaving. Its descriptor
// is an epoll set of the monitor's socket and a timer; a burst of events
// comes out of Take once no further event has come for the quiet time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hw/device_watch.h"

namespace quorvel::station {

// One usb_device uevent, from its ACTION, PRODUCT ("3eb/c8b4/100": vendor,
// product, release, hexadecimal), BUSNUM and DEVNUM values. Null for other
// actions than add and remove, an unreadable PRODUCT, or a device that is no
// watched programmer.
std::optional<DeviceEvent> ProgrammerEvent(std::string_view action, std::string_view product, std::string_view busnum,
                                           std::string_view devnum);

// Null (with `error` when given) when the monitor cannot be set up.
std::unique_ptr<DeviceWatch> MakeUdevDeviceWatch(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                                                 std::string* error = nullptr);

}  // namespace quorvel::station
