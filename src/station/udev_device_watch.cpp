/*
 * Watches the kernel's udev events for USB devices and passes on only the arrivals and departures
 * of watched programmers, in batches. The watch puts the udev monitor and a timer under one epoll
 * descriptor that the caller polls. Each call to Take either drains new device messages into a
 * pending list and restarts the quiet timer, or, once the timer has fired with no new matches,
 * returns the whole pending list. MakeUdevDeviceWatch builds and opens the watch. ProgrammerEvent
 * turns one message's action and properties into an event or rejects it.
 */
#include "station/udev_device_watch.h"

#include <libudev.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

namespace quorvel::station {
namespace {

// Accepts only a whole, non-empty hex text up to 0xFFFF: "5dc" gives 0x05DC, while "12g" or
// "10000" fail and leave value untouched.
bool ParseHex16(std::string_view text, uint16_t& value) {
  unsigned parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || parsed > 0xFFFF) return false;
  value = static_cast<uint16_t>(parsed);
  return true;
}

// udev returns null for an absent property; here it becomes an empty view, so ProgrammerEvent can
// test the text for emptiness.
std::string_view Value(const char* text) { return text ? std::string_view(text) : std::string_view(); }

class UdevDeviceWatch final : public DeviceWatch {
 public:
  explicit UdevDeviceWatch(std::chrono::milliseconds quiet) : quiet_(quiet) {}
  // The fields start at null and -1, so a watch whose Open stopped part way is released here too.
  ~UdevDeviceWatch() override {
    if (epoll_ >= 0) ::close(epoll_);
    if (timer_ >= 0) ::close(timer_);
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  // The steps run in order, each on the result of the one before; on failure the earlier ones stay
  // for the destructor to free.
  bool Open(std::string& error) {
    udev_ = udev_new();
    if (!udev_) return Fail(error, "udev_new");
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return Fail(error, "udev_monitor_new_from_netlink");
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0)
      return Fail(error, "udev_monitor_filter_add_match_subsystem_devtype");
    if (udev_monitor_enable_receiving(monitor_) < 0) return Fail(error, "udev_monitor_enable_receiving");
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) return Fail(error, "timerfd_create");
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return Fail(error, "epoll_create1");
    for (int fd : {udev_monitor_get_fd(monitor_), timer_}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) < 0) return Fail(error, "epoll_ctl");
    }
    return true;
  }

  // One descriptor covers both sources: the caller waits on it and calls Take whenever it becomes
  // readable.
  int Fd() const override { return epoll_; }

  std::vector<DeviceEvent> Take() override {
    bool arrived = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
      auto event = ProgrammerEvent(Value(udev_device_get_action(device)),
                                   Value(udev_device_get_property_value(device, "PRODUCT")),
                                   Value(udev_device_get_property_value(device, "BUSNUM")),
                                   Value(udev_device_get_property_value(device, "DEVNUM")));
      udev_device_unref(device);
      if (!event) continue;
      pending_.push_back(std::move(*event));
      arrived = true;
    }
    if (arrived) {
      // Every event of a burst starts the quiet time anew.
      itimerspec wait{};
      // For example, 1500 ms is 1500000000 ns, split into 1 s and 500000000 ns.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet_).count();
      wait.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
      // An all-zero itimerspec would disarm the timer, so a zero quiet time fires after one
      // nanosecond instead.
      if (wait.it_value.tv_sec == 0 && wait.it_value.tv_nsec == 0) wait.it_value.tv_nsec = 1;
      ::timerfd_settime(timer_, 0, &wait, nullptr);
      return {};
    }
    uint64_t expirations = 0;
    // The timer is non-blocking: before it expires the read fails, and the pending events wait for
    // a later call.
    if (::read(timer_, &expirations, sizeof expirations) != sizeof expirations) return {};
    return std::exchange(pending_, {});
  }

 private:
  static bool Fail(std::string& error, const char* call) {
    // Gives "<call> failed: <reason>", or only "<call> failed" when the failing call left errno at
    // zero.
    error = std::string(call) + " failed" + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }

  std::chrono::milliseconds quiet_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int timer_ = -1;
  int epoll_ = -1;
  std::vector<DeviceEvent> pending_;
};

}  // namespace

std::optional<DeviceEvent> ProgrammerEvent(std::string_view action, std::string_view product, std::string_view busnum,
                                           std::string_view devnum) {
  DeviceEvent event;
  if (action == "add") event.action = DeviceEvent::Action::Arrived;
  else if (action == "remove") event.action = DeviceEvent::Action::Left;
  else return std::nullopt;
  // PRODUCT holds vendor/product/revision in hex, so "1234/abcd/100" gives vendor 0x1234 and
  // product 0xABCD; without a second slash, the product runs to the end.
  const size_t first = product.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = product.find('/', first + 1);
  const std::string_view vendor = product.substr(0, first);
  const std::string_view model =
      product.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  if (!ParseHex16(vendor, event.vendorId) || !ParseHex16(model, event.productId)) return std::nullopt;
  if (!IsWatchedProgrammer(event.vendorId, event.productId)) return std::nullopt;
  // Bus "001" and device "007" give the id "usb:001:007"; if either is missing, the id stays as
  // DeviceEvent leaves it.
  if (!busnum.empty() && !devnum.empty()) event.id = "usb:" + std::string(busnum) + ":" + std::string(devnum);
  return event;
}

std::unique_ptr<DeviceWatch> MakeUdevDeviceWatch(std::chrono::milliseconds quiet, std::string* error) {
  auto watch = std::make_unique<UdevDeviceWatch>(quiet);
  std::string why;
  // Cleared so that Fail adds a reason only when the failing call set errno.
  errno = 0;
  if (!watch->Open(why)) {
    if (error) *error = why;
    return nullptr;
  }
  return watch;
}

}  // namespace quorvel::station
