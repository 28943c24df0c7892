// The link to one USBasp-compatible device: the search over the USB buses,
// the string-descriptor read that decides whether a device is accepted, and
// the one transfer primitive every USBasp request is built on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "programmers/usbasp/libusb_binding.h"
#include "programmers/usbasp/usbasp_wire.h"

namespace quorvel::usbasp {

// One accepted device as a listing sees it: where it sits and which firmware answered.
struct UsbDeviceEntry {
  std::string bus;     // the bus's directory name, e.g. "001"
  std::string device;  // the device's file name on that bus, e.g. "004"
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int kind = kNoDevice;  // UsbDeviceKind 1..3
};

class UsbaspLink {
 public:
  explicit UsbaspLink(LibusbBinding& binding) : usb_(binding) {}
  ~UsbaspLink() { CloseDevice(); }
  UsbaspLink(const UsbaspLink&) = delete;
  UsbaspLink& operator=(const UsbaspLink&) = delete;

  // Finds and opens the first device with these ids whose manufacturer and
  // product strings are accepted; it stays open as this link's device. A device
  // still open from an earlier search is closed first.
  bool FindUsbDevice(uint16_t vendorId, uint16_t productId, int& kind);

  // Limits every later search to the device at `bus` / `device` (the names
  // a listing gives); empty names lift the limit.
  void RestrictTo(std::string bus, std::string device) {
    onlyBus_ = std::move(bus);
    onlyDevice_ = std::move(device);
  }

  // Every device that a search with the identities of kSearchOrder would
  // accept, in search order (identity, then bus, then device). Each is opened
  // only to read its strings and closed again; the link's own device is left
  // as it is. The restriction of RestrictTo applies.
  std::vector<UsbDeviceEntry> ListDevices();

  // Reads string descriptor `index` in language `languageId` as 8-bit text
  // (see DecodeStringDescriptor; `text` holds capacity + 1 bytes). Characters
  // written, 0 when the reply is no string descriptor, or the transfer's
  // negative error.
  int ReadStringAscii(usb_dev_handle* handle, int index, int languageId, char* text, int capacity);

  // One vendor control transfer on the open device. Bytes transferred, or -1.
  int UsbTransmit(bool receive, uint8_t request, const SetupBytes& setup, uint8_t* buffer, int length);

  bool IsOpen() const { return device_ != nullptr; }
  // The device the last search opened (its bus and address); null when none is open.
  const struct usb_device* OpenDevice() const { return device_ != nullptr ? found_ : nullptr; }
  void CloseDevice();

 private:
  // Opens `dev` and reads its strings; the open handle and the kind when accepted, else null.
  usb_dev_handle* OpenAccepted(struct usb_device* dev, int& kind);
  bool Wanted(const struct usb_device* dev) const;
  void Rescan();

  LibusbBinding& usb_;
  std::string onlyBus_, onlyDevice_;
  usb_dev_handle* device_ = nullptr;
  const struct usb_device* found_ = nullptr;
};

}  // namespace quorvel::usbasp
