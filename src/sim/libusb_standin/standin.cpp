// A stand-in for the libusb 0.1 library (libusb-0.1.so.4): it presents
// simulated USBasp programmers instead of the machine's USB devices. Programs
// load it through LD_LIBRARY_PATH, or by path; it takes its options from the
// environment (see the README, "Simulation"):
//   QUORVEL_SIM_CHIP, QUORVEL_SIM_STATE, QUORVEL_SIM_LOG, QUORVEL_SIM_LATENCY_US,
//   QUORVEL_SIM_FAULT, QUORVEL_SIM_PRODUCT, QUORVEL_DATA, QUORVEL_SIM_DEVICES.
// The environment is read again by usb_init and usb_find_busses; when it has
// changed, a new set of buses replaces the old one (whose devices stay valid
// for handles still open). A program that loads the library itself may set
// the same options through quorvel_standin_configure (standin_config.h)
// instead; from then on the environment is not looked at.
//
// Several threads may use the devices at once, each its own device (a gang
// of programmers): every call holds one lock, except while the latency of a
// control request is slept, and each device keeps its own time, faults and
// state file. The text of usb_strerror is the calling thread's.
//
// What a USBasp never needs (bulk and interrupt transfers, configuration and
// interface calls, resets) fails with a negative error and a line on stderr.

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/cleanup.h"
#include "sim/chip_factory.h"
#include "sim/faults.h"
#include "sim/libusb_standin/standin_config.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "sim/state_io.h"
#include "sim/timing.h"
#include "sim/transfer_log.h"
#include "sim/usbasp_devices.h"
#include "sim/usbasp_firmware.h"
#include "sim/usbasp_protocol.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

// The bus list of the last scan. Clients may read it directly (some programs
// hold a copy relocation for it), so it is a plain global kept up to date.
// (<usb.h> declares it outside its extern "C" block; variables are not mangled.)
__attribute__((visibility("default"))) struct usb_bus* usb_busses = nullptr;

namespace quorvel::sim {
namespace {

struct Device;

struct World;

struct Device {
  World* world = nullptr;
  SimUsbDevice spec;
  struct usb_device usb {};
  struct usb_config_descriptor config {};
  struct usb_interface interface {};
  struct usb_interface_descriptor altsetting {};
  // Each device keeps its own time: the simulated waits of one do not
  // hurry the other.
  DeviceClock clock;
  // The device's own fault plan (its "fault=" flags), else the world's.
  FaultPlan ownFaults;
  FaultPlan* faults = nullptr;
  std::string stateFile;  // its "state=" flag, else the world's state file
  std::unique_ptr<SimChip> chip;
  std::unique_ptr<UsbaspFirmware> firmware;
  bool chipFailed = false;
  std::vector<uint8_t> savedImage;  // what the image file holds, as far as this run knows
};

struct Bus {
  struct usb_bus usb {};
  std::vector<std::unique_ptr<Device>> devices;
};

struct World {
  std::string key;
  SimOptions options;
  std::string configError;
  FaultPlan faults;
  TransferLog log;
  std::vector<std::unique_ptr<Bus>> buses;
  bool busesReported = false;
  bool devicesReported = false;
};

}  // namespace
}  // namespace quorvel::sim

struct usb_dev_handle {
  quorvel::sim::Device* device = nullptr;
  bool open = false;
};

namespace quorvel::sim {
namespace {

class StandIn {
 public:
  static StandIn& Get() {
    static StandIn instance;
    return instance;
  }

  void Refresh();
  World* Current() { return current_; }
  // Options set in-process replace the environment's; null goes back to it.
  void Configure(const SimOptions* options, std::string devices);

  usb_dev_handle* Open(struct usb_device* dev);
  int Close(usb_dev_handle* handle);
  int Control(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes, int size);

  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  char* Error() { return error_; }
  int Unsupported(const char* call);
  // The one lock of the library's state (recursive: a call may make another).
  std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(lock_); }

 private:
  std::unique_ptr<World> Build(const SimOptions& options, const std::string& devices, std::string key);
  bool EnsureFirmware(Device& device);
  int Standard(Device& device, int requestType, int request, int value, int index, char* bytes, int size);

  std::vector<std::unique_ptr<World>> worlds_;  // earlier ones stay alive for open handles
  World* current_ = nullptr;
  bool configured_ = false;
  SimOptions configuredOptions_;
  std::string configuredDevices_;
  std::vector<std::unique_ptr<usb_dev_handle>> handles_;
  std::recursive_mutex lock_;
  static thread_local char error_[512];
};

thread_local char StandIn::error_[512] = "no error";

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void StandIn::SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
}

int StandIn::Unsupported(const char* call) {
  const auto hold = Hold();
  SetError("%s: not supported by the simulated USBasp programmer", call);
  std::fprintf(stderr, "quorvel libusb stand-in: %s\n", error_);
  if (current_ && current_->log.Enabled()) current_->log.Line("usb note %s refused", call);
  return -ENOSYS;
}

void StandIn::Configure(const SimOptions* options, std::string devices) {
  const auto hold = Hold();
  configured_ = options != nullptr;
  configuredOptions_ = options ? *options : SimOptions{};
  configuredDevices_ = std::move(devices);
}

void StandIn::Refresh() {
  const auto hold = Hold();
  const SimOptions options = configured_ ? configuredOptions_ : SimOptions::FromEnvironment();
  const std::string devices = configured_ ? configuredDevices_ : EnvText("QUORVEL_SIM_DEVICES");
  std::string key = options.chip + '\n' + options.stateFile + '\n' + options.logFile + '\n' +
                    std::to_string(options.latencyUs) + '\n' + options.fault + '\n' + options.usbaspProduct + '\n' +
                    options.dataDir + '\n' + devices;
  if (current_ && current_->key == key) return;
  worlds_.push_back(Build(options, devices, std::move(key)));
  current_ = worlds_.back().get();
  usb_busses = current_->buses.empty() ? nullptr : &current_->buses.front()->usb;
}

std::unique_ptr<World> StandIn::Build(const SimOptions& options, const std::string& deviceList, std::string key) {
  auto world = std::make_unique<World>();
  world->key = std::move(key);
  world->options = options;
  if (!options.logFile.empty() && !world->log.Open(options.logFile))
    std::fprintf(stderr, "quorvel libusb stand-in: cannot open the transfer log %s\n", options.logFile.c_str());

  std::vector<SimUsbDevice> specs;
  std::string error;
  if (!FaultPlan::Parse(options.fault, world->faults, &error)) {
    world->configError = "QUORVEL_SIM_FAULT: " + error;
  } else if (!deviceList.empty()) {
    if (!ParseDeviceList(deviceList, specs, &error)) world->configError = error;
  } else {
    specs.push_back(DefaultDevice(options.usbaspProduct));
  }
  // A state file the chip would refuse is refused now, before the client
  // finds a programmer it could not use.
  if (world->configError.empty() && !CheckStateFile(options, &error)) world->configError = error;
  if (!world->configError.empty()) {
    std::fprintf(stderr, "quorvel libusb stand-in: %s; no device is presented\n", world->configError.c_str());
    specs.clear();
  }

  for (const SimUsbDevice& spec : specs) {
    Bus* bus = nullptr;
    for (auto& b : world->buses)
      if (b->usb.location == static_cast<uint32_t>(spec.bus)) bus = b.get();
    if (bus == nullptr) {
      world->buses.push_back(std::make_unique<Bus>());
      bus = world->buses.back().get();
      std::snprintf(bus->usb.dirname, sizeof bus->usb.dirname, "%03d", spec.bus);
      bus->usb.location = static_cast<uint32_t>(spec.bus);
    }
    auto device = std::make_unique<Device>();
    device->world = world.get();
    device->spec = spec;
    device->stateFile = spec.stateFile.empty() ? options.stateFile : spec.stateFile;
    device->faults = &world->faults;
    if (!spec.fault.empty()) {
      if (!FaultPlan::Parse(spec.fault, device->ownFaults, &error)) {
        std::fprintf(stderr, "quorvel libusb stand-in: device fault %s\n", error.c_str());
        device->spec.openFails = true;
      }
      device->faults = &device->ownFaults;
    }
    Device& d = *device;
    const auto devnum = static_cast<uint8_t>(bus->devices.size() + 2);  // 1 would be the root hub
    std::snprintf(d.usb.filename, sizeof d.usb.filename, "%03u", devnum);
    d.usb.bus = &bus->usb;
    d.usb.devnum = devnum;
    d.usb.dev = &d;
    auto& desc = d.usb.descriptor;
    desc.bLength = USB_DT_DEVICE_SIZE;
    desc.bDescriptorType = USB_DT_DEVICE;
    desc.bcdUSB = 0x0110;
    desc.bDeviceClass = 0xFF;
    desc.bMaxPacketSize0 = 8;
    desc.idVendor = spec.vendorId;
    desc.idProduct = spec.productId;
    desc.bcdDevice = 0x0104;
    desc.iManufacturer = 1;
    desc.iProduct = 2;
    desc.iSerialNumber = 0;
    desc.bNumConfigurations = 1;
    d.altsetting.bLength = USB_DT_INTERFACE_SIZE;
    d.altsetting.bDescriptorType = USB_DT_INTERFACE;
    d.interface.altsetting = &d.altsetting;
    d.interface.num_altsetting = 1;
    d.config.bLength = USB_DT_CONFIG_SIZE;
    d.config.bDescriptorType = USB_DT_CONFIG;
    d.config.wTotalLength = USB_DT_CONFIG_SIZE + USB_DT_INTERFACE_SIZE;
    d.config.bNumInterfaces = 1;
    d.config.bConfigurationValue = 1;
    d.config.bmAttributes = 0x80;
    d.config.MaxPower = 25;  // 50 mA
    d.config.interface = &d.interface;
    d.usb.config = &d.config;
    // Link into the bus's device list.
    if (!bus->devices.empty()) {
      struct usb_device* last = &bus->devices.back()->usb;
      last->next = &d.usb;
      d.usb.prev = last;
    } else {
      bus->usb.devices = &d.usb;
    }
    bus->devices.push_back(std::move(device));
  }
  for (size_t i = 1; i < world->buses.size(); ++i) {
    world->buses[i - 1]->usb.next = &world->buses[i]->usb;
    world->buses[i]->usb.prev = &world->buses[i - 1]->usb;
  }
  return world;
}

std::string ImagePath(const Device& device) {
  return device.stateFile.empty() ? std::string() : device.stateFile + ".usbasp-image";
}

bool StandIn::EnsureFirmware(Device& device) {
  if (device.firmware) return true;
  if (device.chipFailed) return false;
  World& world = *device.world;
  ChipSetup setup;
  setup.clock = &device.clock;
  setup.faults = device.faults;
  setup.log = world.log.Enabled() ? &world.log : nullptr;
  setup.stateFile = device.stateFile;
  setup.report = world.options.report;
  std::string error;
  const std::string chipName = world.options.chip.empty() ? "none" : world.options.chip;
  device.chip = MakeChipByName(chipName, world.options.dataDir, setup, &error);
  if (!device.chip) {
    device.chipFailed = true;
    SetError("simulated chip \"%s\": %s", chipName.c_str(), error.c_str());
    std::fprintf(stderr, "quorvel libusb stand-in: %s\n", error_);
    return false;
  }
  device.firmware =
      std::make_unique<UsbaspFirmware>(device.clock, usbasp::FlavourFor(device.spec.product), device.chip.get());
  UsbaspFirmware::Hooks hooks;
  if (world.log.Enabled()) hooks.log = [&log = world.log](const std::string& line) { log.Line("%s", line.c_str()); };
  if (!device.faults->Empty())
    hooks.failRequest = [&faults = *device.faults](uint8_t) { return faults.NextTransferFails(); };
  device.firmware->SetHooks(std::move(hooks));
  if (device.firmware->flavour() != usbasp::Flavour::kGenuine && !ImagePath(device).empty()) {
    // A missing file: the image store comes empty. A damaged one (another
    // size, not a regular file) is refused and left as it is.
    std::string stored, why;
    bool missing = false;
    if (ReadWholeFile(ImagePath(device), stored, UsbaspFirmware::kImageSize, &missing, &why) &&
        stored.size() == UsbaspFirmware::kImageSize) {
      device.firmware->Image().assign(stored.begin(), stored.end());
      device.savedImage = device.firmware->Image();
    } else if (!missing) {
      if (why.empty() || stored.size() != 0) why = "not an image of " + std::to_string(UsbaspFirmware::kImageSize) + " bytes";
      why = "state file " + ImagePath(device) + ": " + why + " (refused, left as it is)";
      device.firmware.reset();
      device.chip.reset();
      device.chipFailed = true;
      if (world.options.report) world.options.report->stateRefused = why;
      SetError("%s", why.c_str());
      std::fprintf(stderr, "quorvel libusb stand-in: %s\n", error_);
      return false;
    }
  }
  return true;
}

usb_dev_handle* StandIn::Open(struct usb_device* dev) {
  const auto hold = Hold();
  Device* device = dev ? static_cast<Device*>(dev->dev) : nullptr;
  if (device == nullptr) {
    SetError("usb_open: no such device");
    return nullptr;
  }
  if (device->spec.openFails) {
    SetError("could not open /dev/bus/usb/%s/%s: Permission denied", dev->bus->dirname, dev->filename);
    return nullptr;
  }
  handles_.push_back(std::make_unique<usb_dev_handle>());
  handles_.back()->device = device;
  handles_.back()->open = true;
  return handles_.back().get();
}

int StandIn::Close(usb_dev_handle* handle) {
  const auto hold = Hold();
  if (handle == nullptr || !handle->open) {
    SetError("usb_close: handle is not open");
    return -EBADF;
  }
  handle->open = false;
  Device& device = *handle->device;
  int result = 0;
  if (device.chip && !device.chip->Save()) {
    SetError("usb_close: the simulated chip's state file %s cannot be written",
             device.stateFile.c_str());
    // A caller with a report says it itself.
    if (!device.world->options.report) std::fprintf(stderr, "quorvel libusb stand-in: %s\n", error_);
    result = -EIO;
  }
  if (device.firmware && device.firmware->flavour() != usbasp::Flavour::kGenuine) {
    const std::string path = ImagePath(device);
    const auto& image = device.firmware->Image();
    // Written only when it changed, through a temporary file and a rename.
    if (!path.empty() && image != device.savedImage) {
      const bool saved = WriteFileAtomically(path, [&image](std::FILE* f) {
        return std::fwrite(image.data(), 1, image.size(), f) == image.size();
      });
      if (saved) device.savedImage = image;
      if (!saved) {
        SetError("usb_close: the offline image file %s cannot be written", path.c_str());
        if (SimReport* report = device.world->options.report) report->saveFailed = error_;
        result = -EIO;
      }
    }
  }
  return result;
}

int StandIn::Standard(Device& device, int requestType, int request, int value, int index, char* bytes, int size) {
  std::vector<uint8_t> reply;
  const int type = (value >> 8) & 0xFF;
  const int number = value & 0xFF;
  if (requestType == (USB_ENDPOINT_IN | USB_TYPE_STANDARD | USB_RECIP_DEVICE) && request == USB_REQ_GET_DESCRIPTOR) {
    if (type == USB_DT_DEVICE && number == 0) {
      const auto& d = device.usb.descriptor;
      reply = {d.bLength,
               d.bDescriptorType,
               static_cast<uint8_t>(d.bcdUSB),
               static_cast<uint8_t>(d.bcdUSB >> 8),
               d.bDeviceClass,
               d.bDeviceSubClass,
               d.bDeviceProtocol,
               d.bMaxPacketSize0,
               static_cast<uint8_t>(d.idVendor),
               static_cast<uint8_t>(d.idVendor >> 8),
               static_cast<uint8_t>(d.idProduct),
               static_cast<uint8_t>(d.idProduct >> 8),
               static_cast<uint8_t>(d.bcdDevice),
               static_cast<uint8_t>(d.bcdDevice >> 8),
               d.iManufacturer,
               d.iProduct,
               d.iSerialNumber,
               d.bNumConfigurations};
    } else if (type == USB_DT_CONFIG && number == 0) {
      const auto& c = device.config;
      reply = {c.bLength,
               c.bDescriptorType,
               static_cast<uint8_t>(c.wTotalLength),
               static_cast<uint8_t>(c.wTotalLength >> 8),
               c.bNumInterfaces,
               c.bConfigurationValue,
               c.iConfiguration,
               c.bmAttributes,
               c.MaxPower,
               USB_DT_INTERFACE_SIZE,
               USB_DT_INTERFACE,
               0,
               0,
               0,
               0xFF,
               0,
               0,
               0};
    } else if (type == USB_DT_STRING && !device.spec.stringsFail) {
      if (number == 0) reply = LanguageDescriptor();
      else if (number == device.usb.descriptor.iManufacturer && index == 0x0409)
        reply = StringDescriptor(device.spec.manufacturer);
      else if (number == device.usb.descriptor.iProduct && index == 0x0409)
        reply = StringDescriptor(device.spec.product);
    }
  }
  World& world = *device.world;
  AdvanceIfSimulated(device.clock, kUsbFrameNs);
  auto logLine = [&](const std::string& result) {
    if (!world.log.Enabled()) return;
    world.log.Line("usb ctrl %02x %02x %04x %04x len %d -> %s", requestType & 0xFF, request & 0xFF, value & 0xFFFF,
                   index & 0xFFFF, size, result.c_str());
  };
  if (reply.empty()) {
    SetError("error sending control message: Broken pipe");
    logLine("error " + std::to_string(-EPIPE));
    return -EPIPE;  // the device stalls what it does not know
  }
  const size_t n = std::min(reply.size(), static_cast<size_t>(size < 0 ? 0 : size));
  std::memcpy(bytes, reply.data(), n);
  std::string shown;
  for (size_t i = 0; i < n && i < 32; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", reply[i]);
    shown += hex;
  }
  logLine(shown);
  return static_cast<int>(n);
}

int StandIn::Control(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes,
                     int size) {
  if (size < 0 || (size > 0 && bytes == nullptr)) {
    SetError("usb_control_msg: bad buffer");
    return -EINVAL;
  }
  uint32_t latencyUs = 0;
  {
    const auto hold = Hold();
    if (handle == nullptr || !handle->open) {
      SetError("usb_control_msg: handle is not open");
      return -ENODEV;
    }
    latencyUs = handle->device->world->options.latencyUs;
  }
  // The latency is slept (without the lock, so that other devices go on):
  // the client, not only the simulated time, feels it.
  if (latencyUs) std::this_thread::sleep_for(std::chrono::microseconds(latencyUs));
  const auto hold = Hold();
  if (!handle->open) {
    SetError("usb_control_msg: handle is not open");
    return -ENODEV;
  }
  Device& device = *handle->device;
  if ((requestType & 0x60) != USB_TYPE_VENDOR) return Standard(device, requestType, request, value, index, bytes, size);
  if (!EnsureFirmware(device)) return -EIO;
  const auto v = static_cast<uint16_t>(value);
  const auto i = static_cast<uint16_t>(index);
  const auto r = static_cast<uint8_t>(request);
  auto* data = reinterpret_cast<uint8_t*>(bytes);
  const int result =
      (requestType & USB_ENDPOINT_IN)
          ? device.firmware->ControlIn(r, v, i, std::span<uint8_t>(data, static_cast<size_t>(size)))
          : device.firmware->ControlOut(r, v, i, std::span<const uint8_t>(data, static_cast<size_t>(size)));
  if (result == UsbaspFirmware::kTimeout) SetError("error sending control message: Connection timed out");
  else if (result < 0) SetError("error sending control message: Broken pipe");
  return result;
}

}  // namespace
}  // namespace quorvel::sim

using quorvel::sim::StandIn;

STANDIN_API void usb_init(void) { StandIn::Get().Refresh(); }

STANDIN_API void quorvel_standin_exit_cleanup(void) { quorvel::files::RunExitCleanup(); }

STANDIN_API int quorvel_standin_configure(const struct quorvel_standin_config* config) {
  if (config == nullptr) {
    StandIn::Get().Configure(nullptr, {});
    return 0;
  }
  if (config->size < sizeof(struct quorvel_standin_config)) return -EINVAL;
  auto text = [](const char* value) { return std::string(value ? value : ""); };
  quorvel::sim::SimOptions options;
  options.chip = text(config->chip);
  options.stateFile = text(config->state_file);
  options.logFile = text(config->log_file);
  options.latencyUs = config->latency_us;
  options.fault = text(config->fault);
  if (config->product && *config->product) options.usbaspProduct = config->product;
  options.dataDir = text(config->data_dir);
  options.report = static_cast<quorvel::sim::SimReport*>(config->report);
  StandIn::Get().Configure(&options, text(config->devices));
  return 0;
}

STANDIN_API void usb_set_debug(int /*level*/) {}

STANDIN_API int usb_find_busses(void) {
  StandIn& s = StandIn::Get();
  const auto hold = s.Hold();
  s.Refresh();
  auto* world = s.Current();
  if (world->busesReported) return 0;
  world->busesReported = true;
  return static_cast<int>(world->buses.size());
}

STANDIN_API int usb_find_devices(void) {
  StandIn& s = StandIn::Get();
  const auto hold = s.Hold();
  if (s.Current() == nullptr) s.Refresh();
  auto* world = s.Current();
  if (world->devicesReported) return 0;
  world->devicesReported = true;
  int count = 0;
  for (const auto& bus : world->buses) count += static_cast<int>(bus->devices.size());
  return count;
}

STANDIN_API struct usb_bus* usb_get_busses(void) { return usb_busses; }

STANDIN_API usb_dev_handle* usb_open(struct usb_device* dev) { return StandIn::Get().Open(dev); }

STANDIN_API int usb_close(usb_dev_handle* dev) { return StandIn::Get().Close(dev); }

STANDIN_API struct usb_device* usb_device(usb_dev_handle* dev) {
  return (dev && dev->device) ? &dev->device->usb : nullptr;
}

STANDIN_API int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes,
                                int size, int /*timeout*/) {
  return StandIn::Get().Control(dev, requesttype, request, value, index, bytes, size);
}

STANDIN_API int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf, int size) {
  return usb_control_msg(udev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR, (type << 8) + index, 0, static_cast<char*>(buf),
                         size, 1000);
}

STANDIN_API int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen) {
  const int size = buflen > 0xFFFF ? 0xFFFF : static_cast<int>(buflen);
  return usb_control_msg(dev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) + index, langid, buf, size,
                         1000);
}

// ASCII text of a string descriptor in the device's first language: a unit
// whose high byte is not 0 becomes '?', as the 0.1 library does.
STANDIN_API int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
  if (buf == nullptr || buflen == 0) return -EINVAL;
  unsigned char raw[255];
  int n = usb_get_string(dev, 0, 0, reinterpret_cast<char*>(raw), sizeof raw);
  if (n < 0) return n;
  if (n < 4) return -EIO;
  const int langid = raw[2] | (raw[3] << 8);
  n = usb_get_string(dev, index, langid, reinterpret_cast<char*>(raw), sizeof raw);
  if (n < 0) return n;
  if (n < 2 || raw[1] != USB_DT_STRING) return -EIO;
  if (raw[0] > n) return -EFBIG;
  size_t out = 0;
  for (int i = 2; i + 1 < raw[0] && out + 1 < buflen; i += 2) buf[out++] = raw[i + 1] ? '?' : static_cast<char>(raw[i]);
  buf[out] = '\0';
  return static_cast<int>(out);
}

STANDIN_API char* usb_strerror(void) { return StandIn::Get().Error(); }

STANDIN_API int usb_set_configuration(usb_dev_handle*, int) {
  return StandIn::Get().Unsupported("usb_set_configuration");
}
STANDIN_API int usb_claim_interface(usb_dev_handle*, int) { return StandIn::Get().Unsupported("usb_claim_interface"); }
STANDIN_API int usb_release_interface(usb_dev_handle*, int) {
  return StandIn::Get().Unsupported("usb_release_interface");
}
STANDIN_API int usb_set_altinterface(usb_dev_handle*, int) {
  return StandIn::Get().Unsupported("usb_set_altinterface");
}
STANDIN_API int usb_resetep(usb_dev_handle*, unsigned int) { return StandIn::Get().Unsupported("usb_resetep"); }
STANDIN_API int usb_clear_halt(usb_dev_handle*, unsigned int) { return StandIn::Get().Unsupported("usb_clear_halt"); }
STANDIN_API int usb_reset(usb_dev_handle*) { return StandIn::Get().Unsupported("usb_reset"); }
STANDIN_API int usb_bulk_write(usb_dev_handle*, int, const char*, int, int) {
  return StandIn::Get().Unsupported("usb_bulk_write");
}
STANDIN_API int usb_bulk_read(usb_dev_handle*, int, char*, int, int) {
  return StandIn::Get().Unsupported("usb_bulk_read");
}
STANDIN_API int usb_interrupt_write(usb_dev_handle*, int, const char*, int, int) {
  return StandIn::Get().Unsupported("usb_interrupt_write");
}
STANDIN_API int usb_interrupt_read(usb_dev_handle*, int, char*, int, int) {
  return StandIn::Get().Unsupported("usb_interrupt_read");
}
STANDIN_API int usb_get_descriptor_by_endpoint(usb_dev_handle*, int, unsigned char, unsigned char, void*, int) {
  return StandIn::Get().Unsupported("usb_get_descriptor_by_endpoint");
}
STANDIN_API int usb_get_driver_np(usb_dev_handle*, int, char*, unsigned int) {
  return StandIn::Get().Unsupported("usb_get_driver_np");
}
STANDIN_API int usb_detach_kernel_driver_np(usb_dev_handle*, int) {
  return StandIn::Get().Unsupported("usb_detach_kernel_driver_np");
}
