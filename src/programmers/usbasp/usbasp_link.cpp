#include "programmers/usbasp/usbasp_link.h"

namespace quorvel::usbasp {

namespace {
constexpr int kLanguageEnglishUs = 0x0409;
constexpr int kStringBufferSize = 256;
}  // namespace

void UsbaspLink::CloseDevice() {
  if (device_ != nullptr) usb_.Close(device_);
  device_ = nullptr;
  found_ = nullptr;
}

int UsbaspLink::ReadStringAscii(usb_dev_handle* handle, int index, int languageId, char* text, int capacity) {
  uint8_t reply[kStringBufferSize] = {};
  int received = usb_.ControlMsg(handle, kGetDescriptorType, kGetDescriptor, StringDescriptorValue(index),
                                 languageId, reinterpret_cast<char*>(reply), sizeof reply, kStringTimeoutMs);
  if (received < 0) return received;
  if (received > kStringBufferSize) received = kStringBufferSize;
  return DecodeStringDescriptor(reply, received, text, capacity);
}

bool UsbaspLink::FindUsbDevice(uint16_t vendorId, uint16_t productId, int& kind) {
  CloseDevice();
  usb_.Init();
  usb_.FindBusses();
  usb_.FindDevices();
  for (struct usb_bus* bus = usb_.GetBusses(); bus != nullptr; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (dev->descriptor.idVendor != vendorId || dev->descriptor.idProduct != productId) continue;
      usb_dev_handle* handle = usb_.Open(dev);
      if (handle == nullptr) continue;
      char text[kStringBufferSize] = {};
      const int capacity = kStringBufferSize - 1;
      if (ReadStringAscii(handle, dev->descriptor.iManufacturer, kLanguageEnglishUs, text, capacity) < 0 ||
          !IsAcceptedManufacturer(text)) {
        usb_.Close(handle);
        continue;
      }
      if (ReadStringAscii(handle, dev->descriptor.iProduct, kLanguageEnglishUs, text, capacity) < 0) {
        usb_.Close(handle);
        continue;
      }
      int found = KindFromProduct(text);
      if (found == kNoDevice) {
        usb_.Close(handle);
        continue;
      }
      device_ = handle;
      found_ = dev;
      kind = found;
      return true;
    }
  }
  return false;
}

int UsbaspLink::UsbTransmit(bool receive, uint8_t request, const SetupBytes& setup, uint8_t* buffer, int length) {
  if (device_ == nullptr || length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) return -1;
  int result = usb_.ControlMsg(device_, VendorRequestType(receive), request, SetupValue(setup), SetupIndex(setup),
                               reinterpret_cast<char*>(buffer), length, kVendorTimeoutMs);
  return result < 0 ? -1 : result;
}

}  // namespace quorvel::usbasp
