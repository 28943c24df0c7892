#include "programmers/usbasp/libusb_binding.h"

#include <dlfcn.h>

#include <cstdlib>

namespace quorvel::usbasp {

std::string ResolveLibusbPath(const std::string& configured, const char* environment) {
  if (!configured.empty()) return configured;
  if (environment != nullptr && environment[0] != '\0') return environment;
  return kDefaultLibusbName;
}

std::unique_lock<std::recursive_mutex> LibusbBinding::Hold() {
  static std::recursive_mutex lock;
  return std::unique_lock<std::recursive_mutex>(lock);
}

LibusbBinding::LibusbBinding(std::string configuredPath)
    : path_(ResolveLibusbPath(configuredPath, std::getenv("QUORVEL_LIBUSB"))) {}

LibusbBinding::~LibusbBinding() {
  const auto hold = Hold();
  if (library_ != nullptr) dlclose(library_);
}

namespace {
template <typename F>
bool Resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}
}  // namespace

void LibusbBinding::Load() {
  const auto hold = Hold();
  tried_ = true;
  void* library = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  bool complete = Resolve(library, "usb_init", init_) && Resolve(library, "usb_find_busses", findBusses_) &&
                  Resolve(library, "usb_find_devices", findDevices_) &&
                  Resolve(library, "usb_get_busses", getBusses_) && Resolve(library, "usb_open", open_) &&
                  Resolve(library, "usb_close", close_) && Resolve(library, "usb_control_msg", controlMsg_);
  if (!complete) {
    // A library without the whole API is as good as none.
    init_ = nullptr;
    findBusses_ = nullptr;
    findDevices_ = nullptr;
    getBusses_ = nullptr;
    open_ = nullptr;
    close_ = nullptr;
    controlMsg_ = nullptr;
    dlclose(library);
    return;
  }
  library_ = library;
}

bool LibusbBinding::Available() {
  if (!tried_) Load();
  return library_ != nullptr;
}

void LibusbBinding::Init() {
  const auto hold = Hold();
  if (Available()) init_();
}

int LibusbBinding::FindBusses() {
  const auto hold = Hold();
  return Available() ? findBusses_() : -1;
}

int LibusbBinding::FindDevices() {
  const auto hold = Hold();
  return Available() ? findDevices_() : -1;
}

struct usb_bus* LibusbBinding::GetBusses() {
  const auto hold = Hold();
  return Available() ? getBusses_() : nullptr;
}

usb_dev_handle* LibusbBinding::Open(struct usb_device* device) {
  const auto hold = Hold();
  return Available() && device != nullptr ? open_(device) : nullptr;
}

int LibusbBinding::Close(usb_dev_handle* handle) {
  const auto hold = Hold();
  return Available() && handle != nullptr ? close_(handle) : -1;
}

// A transfer on an open handle touches no bus list, and the library takes
// transfers on different handles at once: without the lock, two programmers
// driven from two threads work side by side.
int LibusbBinding::ControlMsg(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes,
                              int size, int timeoutMs) {
  if (!Available() || handle == nullptr) return -1;
  return controlMsg_(handle, requestType, request, value, index, bytes, size, timeoutMs);
}

}  // namespace quorvel::usbasp
