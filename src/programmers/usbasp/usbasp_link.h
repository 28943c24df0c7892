// The link to one USBasp-compatible device: the search over the USB buses,
// the string-descriptor read that decides whether a device is accepted, and
// the one transfer primitive every USBasp request is built on.
#pragma once

#include <array>
#include <cstdint>

#include "programmers/usbasp/libusb_binding.h"
#include "programmers/usbasp/usbasp_wire.h"

namespace quorvel::usbasp {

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
  LibusbBinding& usb_;
  usb_dev_handle* device_ = nullptr;
  const struct usb_device* found_ = nullptr;
};

}  // namespace quorvel::usbasp
