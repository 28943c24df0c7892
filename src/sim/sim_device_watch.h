// A device watch for tests and simulated stations: the test plugs and unplugs
// programmers by hand. Everything plugged or unplugged since the last Take is
// one burst; the descriptor (an eventfd) is readable while a burst waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hw/device_watch.h"

namespace quorvel::sim {

class SimDeviceWatch final : public DeviceWatch {
 public:
  SimDeviceWatch();
  ~SimDeviceWatch() override;
  SimDeviceWatch(const SimDeviceWatch&) = delete;
  SimDeviceWatch& operator=(const SimDeviceWatch&) = delete;

  // Devices other than the watched programmers are ignored, as the real watch does.
  void Plug(uint16_t vendorId, uint16_t productId, std::string id);
  void Unplug(uint16_t vendorId, uint16_t productId, std::string id);

  int Fd() const override { return fd_; }
  std::vector<DeviceEvent> Take() override;

 private:
  void Add(DeviceEvent event);

  int fd_ = -1;
  std::vector<DeviceEvent> pending_;
};

}  // namespace quorvel::sim
