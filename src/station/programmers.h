// The programmers a station can reach, how each is named, and what each can
// do. Front ends list them, enable their controls from the capability record
// of the one in use, and bind a station to one of them by its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/hw/hid_backend.h"

namespace quorvel::station {

enum class ProgrammerFamily {
  HidProgrammer,  // the maker's HID programmer, 03EB:C8B4 "VEVAVI"
  HidBootLoader,  // its boot loader, 03EB:C9B4 "ROVerev"
  Usbasp,         // a USBasp-compatible device (the maker's USB firmware or the genuine one)
  ParallelCable,  // bit-bang cable on a parallel port
  SerialCable,    // bit-bang cable on a serial port's modem-control lines
};

// The two models of the HID programmer answer with the same identity; only
// the identify command (which also switches the target power off) tells them
// apart, so a listing leaves the model open unless the station knows it.
enum class HidModel { Unknown, Isp, HighVoltage };

struct Capabilities {
  bool imageStore = false;      // holds an offline image for stand-alone programming
  bool highVoltage = false;     // high-voltage programming mode
  bool targetPower = false;     // switches the target supply, and 3.3 V
  bool pinTests = false;        // socket and ISP pin tests
  bool firmwareUpdate = false;  // takes new firmware through its boot loader
  bool flashAbove64K = false;   // reaches Flash addresses above 64 KiB
};

// What a programmer of `family` can do. `usbKind` is the UsbDeviceKind of a
// USBasp-compatible device: the maker's firmware (1 "ROVerev", 3 "RUDura")
// keeps offline images (requests 9 and 10) but carries only 16 address bits;
// the genuine firmware (2 "USBasp") reads requests 9 and 10 as other commands
// and reaches the whole Flash. `model` matters for the HID programmer only.
Capabilities CapabilitiesOf(ProgrammerFamily family, int usbKind = 0, HidModel model = HidModel::Unknown);

struct ProgrammerEntry {
  std::string id;  // "hid:/dev/hidraw2", "usb:001:004", "lpt:/dev/parport0", "serial:/dev/ttyUSB0"
  ProgrammerFamily family = ProgrammerFamily::HidProgrammer;
  uint16_t vendorId = 0, productId = 0;  // USB devices
  int usbKind = 0;                       // Usbasp: UsbDeviceKind 1..3
  HidModel model = HidModel::Unknown;    // HidProgrammer
  Capabilities capabilities;
};

// One line of text for people: family, identity, kind or model.
std::string Describe(const ProgrammerEntry& entry);

// A programmer id taken apart.
struct ProgrammerId {
  ProgrammerFamily family = ProgrammerFamily::HidProgrammer;  // HidProgrammer stands for any HID device
  std::string path;                                           // hid: the interface path; lpt: / serial: the port
  std::string bus, device;                                    // usb: the bus and device names
};

// Null when `text` is no programmer id.
std::optional<ProgrammerId> ParseProgrammerId(const std::string& text);
std::string HidProgrammerId(const std::string& path);
std::string UsbProgrammerId(const std::string& bus, const std::string& device);

// The maker's HID programmers and boot loaders among the interfaces of
// `backend`, in enumeration order, as the device search would accept them
// (identity and strings). Each is opened to be looked at and closed again.
std::vector<ProgrammerEntry> ListHidProgrammers(HidBackend& backend, HidModel model);

// A HidBackend that shows only the interface at one path of another backend:
// a station bound to one HID programmer searches only there.
class OnePathHidBackend final : public HidBackend {
 public:
  OnePathHidBackend(HidBackend& inner, std::string path) : inner_(inner), path_(std::move(path)) {}

  std::vector<std::string> EnumeratePaths() override;
  Handle Open(const std::string& path) override { return path == path_ ? inner_.Open(path) : kInvalid; }
  bool GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) override {
    return inner_.GetAttributes(h, vendorId, productId);
  }
  bool GetManufacturer(Handle h, std::u16string& text) override { return inner_.GetManufacturer(h, text); }
  bool GetProduct(Handle h, std::u16string& text) override { return inner_.GetProduct(h, text); }
  bool SetFeature(Handle h, const uint8_t* data, size_t length) override { return inner_.SetFeature(h, data, length); }
  bool GetFeature(Handle h, uint8_t* data, size_t length) override { return inner_.GetFeature(h, data, length); }
  void Close(Handle h) override { inner_.Close(h); }

 private:
  HidBackend& inner_;
  std::string path_;
};

}  // namespace quorvel::station
