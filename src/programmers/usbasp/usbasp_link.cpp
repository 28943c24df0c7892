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
  int received = usb_.ControlMsg(handle, kGetDescriptorType, kGetDescriptor, StringDescriptorValue(index), languageId,
                                 reinterpret_cast<char*>(reply), sizeof reply, kStringTimeoutMs);
  if (received < 0) return received;
  if (received > kStringBufferSize) received = kStringBufferSize;
  return DecodeStringDescriptor(reply, received, text, capacity);
}

void UsbaspLink::Rescan() {
  usb_.Init();
  usb_.FindBusses();
  usb_.FindDevices();
}

bool UsbaspLink::Wanted(const struct usb_device* dev) const {
  if (onlyBus_.empty() && onlyDevice_.empty()) return true;
  return dev->bus != nullptr && onlyBus_ == dev->bus->dirname && onlyDevice_ == dev->filename;
}

usb_dev_handle* UsbaspLink::OpenAccepted(struct usb_device* dev, int& kind) {
  usb_dev_handle* handle = usb_.Open(dev);
  if (handle == nullptr) return nullptr;
  char text[kStringBufferSize] = {};
  const int capacity = kStringBufferSize - 1;
  if (ReadStringAscii(handle, dev->descriptor.iManufacturer, kLanguageEnglishUs, text, capacity) < 0 ||
      !IsAcceptedManufacturer(text) ||
      ReadStringAscii(handle, dev->descriptor.iProduct, kLanguageEnglishUs, text, capacity) < 0 ||
      (kind = KindFromProduct(text)) == kNoDevice) {
    usb_.Close(handle);
    return nullptr;
  }
  return handle;
}

bool UsbaspLink::FindUsbDevice(uint16_t vendorId, uint16_t productId, int& kind) {
  CloseDevice();
  // The bus list is the library's, shared by every caller in the process.
  const auto hold = LibusbBinding::Hold();
  Rescan();
  for (struct usb_bus* bus = usb_.GetBusses(); bus != nullptr; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (dev->descriptor.idVendor != vendorId || dev->descriptor.idProduct != productId || !Wanted(dev)) continue;
      int found = kNoDevice;
      usb_dev_handle* handle = OpenAccepted(dev, found);
      if (handle == nullptr) continue;
      device_ = handle;
      found_ = dev;
      kind = found;
      return true;
    }
  }
  return false;
}

std::vector<UsbDeviceEntry> UsbaspLink::ListDevices() {
  std::vector<UsbDeviceEntry> list;
  const auto hold = LibusbBinding::Hold();
  Rescan();
  for (const UsbIdentity& id : kSearchOrder) {
    for (struct usb_bus* bus = usb_.GetBusses(); bus != nullptr; bus = bus->next) {
      for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
        if (dev->descriptor.idVendor != id.vendor || dev->descriptor.idProduct != id.product || !Wanted(dev)) continue;
        int kind = kNoDevice;
        usb_dev_handle* handle = OpenAccepted(dev, kind);
        if (handle == nullptr) continue;
        usb_.Close(handle);
        list.push_back({bus->dirname, dev->filename, id.vendor, id.product, kind});
      }
    }
  }
  return list;
}

int UsbaspLink::UsbTransmit(bool receive, uint8_t request, const SetupBytes& setup, uint8_t* buffer, int length) {
  if (device_ == nullptr || length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) return -1;
  int result = usb_.ControlMsg(device_, VendorRequestType(receive), request, SetupValue(setup), SetupIndex(setup),
                               reinterpret_cast<char*>(buffer), length, kVendorTimeoutMs);
  return result < 0 ? -1 : result;
}

}  // namespace quorvel::usbasp
