// The libusb 0.1 library, bound at run time. The library is loaded at the
// first call that needs it; when it is missing or lacks one of the functions
// used here, every call reports failure (a negative result or no bus list) and
// nothing is shown, so no USB programmer is found and the cables take over.
//
// One binding belongs to one driver set. The library itself is process-wide
// (one bus list for every caller), so every call through any binding but a
// control transfer holds one process-wide lock; a caller that walks the bus
// list holds it for the whole walk (Hold), so that no other thread rescans
// the buses under it.
#pragma once

#include <usb.h>

#include <mutex>
#include <string>

namespace quorvel::usbasp {

// The file name dlopen gets when nothing else is configured.
inline constexpr const char* kDefaultLibusbName = "libusb-0.1.so.4";

// Which library to load: the configured path (command line), else the
// QUORVEL_LIBUSB environment value, else the system's libusb-0.1.so.4.
std::string ResolveLibusbPath(const std::string& configured, const char* environment);

class LibusbBinding {
 public:
  // `configuredPath` empty: QUORVEL_LIBUSB, else the system library.
  explicit LibusbBinding(std::string configuredPath = {});
  ~LibusbBinding();
  LibusbBinding(const LibusbBinding&) = delete;
  LibusbBinding& operator=(const LibusbBinding&) = delete;

  // Loads on the first call; later calls give the first outcome.
  bool Available();
  // The path the binding loads (or tried to load).
  const std::string& Path() const { return path_; }

  // The process-wide lock of every libusb call; recursive, so a holder may
  // go on calling through any binding.
  static std::unique_lock<std::recursive_mutex> Hold();

  void Init();
  int FindBusses();
  int FindDevices();
  struct usb_bus* GetBusses();
  usb_dev_handle* Open(struct usb_device* device);
  int Close(usb_dev_handle* handle);
  int ControlMsg(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes, int size,
                 int timeoutMs);

 private:
  void Load();

  std::string path_;
  bool tried_ = false;
  void* library_ = nullptr;
  decltype(&::usb_init) init_ = nullptr;
  decltype(&::usb_find_busses) findBusses_ = nullptr;
  decltype(&::usb_find_devices) findDevices_ = nullptr;
  decltype(&::usb_get_busses) getBusses_ = nullptr;
  decltype(&::usb_open) open_ = nullptr;
  decltype(&::usb_close) close_ = nullptr;
  decltype(&::usb_control_msg) controlMsg_ = nullptr;
};

}  // namespace quorvel::usbasp
