#include "sim/sim_device_watch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace quorvel::sim {

SimDeviceWatch::SimDeviceWatch() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SimDeviceWatch::~SimDeviceWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void SimDeviceWatch::Plug(uint16_t vendorId, uint16_t productId, std::string id) {
  Add({DeviceEvent::Action::Arrived, vendorId, productId, std::move(id)});
}

void SimDeviceWatch::Unplug(uint16_t vendorId, uint16_t productId, std::string id) {
  Add({DeviceEvent::Action::Left, vendorId, productId, std::move(id)});
}

void SimDeviceWatch::Add(DeviceEvent event) {
  if (!IsWatchedProgrammer(event.vendorId, event.productId)) return;
  pending_.push_back(std::move(event));
  if (fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
  }
}

std::vector<DeviceEvent> SimDeviceWatch::Take() {
  if (fd_ >= 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
  }
  return std::exchange(pending_, {});
}

}  // namespace quorvel::sim
