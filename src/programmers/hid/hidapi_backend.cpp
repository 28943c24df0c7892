#include "programmers/hid/hidapi_backend.h"

#include <hidapi.h>

#include <cstring>
#include <cwchar>
#include <mutex>

namespace quorvel::hid {
namespace {

// hidapi keeps process-wide state: it is initialised for the first backend of
// the process and released after the last one, so that closing one backend
// does not tear hidapi down under another.
std::mutex hidapiLock;
int hidapiUsers = 0;

bool AcquireHidapi() {
  std::lock_guard<std::mutex> hold(hidapiLock);
  if (hidapiUsers == 0 && hid_init() != 0) return false;
  ++hidapiUsers;
  return true;
}

void ReleaseHidapi() {
  std::lock_guard<std::mutex> hold(hidapiLock);
  if (--hidapiUsers == 0) hid_exit();
}

// hidapi's wide strings hold UTF-32 code points here; the device reports
// UTF-16, so code points above the basic plane become surrogate pairs.
std::u16string WideToUtf16(const wchar_t* text) {
  std::u16string out;
  for (; *text; ++text) {
    const uint32_t c = static_cast<uint32_t>(*text);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      const uint32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

class HidapiBackend final : public HidBackend {
 public:
  ~HidapiBackend() override {
    for (auto& [handle, open] : open_) hid_close(open.device);
    ReleaseHidapi();
  }

  std::vector<std::string> EnumeratePaths() override {
    std::vector<std::string> paths;
    ids_.clear();
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d; d = d->next) {
      if (!d->path) continue;
      paths.emplace_back(d->path);
      ids_[d->path] = {d->vendor_id, d->product_id};
    }
    hid_free_enumeration(list);
    return paths;
  }

  Handle Open(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (!device) return kInvalid;
    const Handle h = next_++;
    open_[h] = {device, path};
    return h;
  }

  bool GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) override {
    auto it = open_.find(h);
    if (it == open_.end()) return false;
    auto id = ids_.find(it->second.path);
    if (id == ids_.end()) return false;
    vendorId = id->second.first;
    productId = id->second.second;
    return true;
  }

  bool GetManufacturer(Handle h, std::u16string& text) override {
    return ReadString(h, text, hid_get_manufacturer_string);
  }
  bool GetProduct(Handle h, std::u16string& text) override { return ReadString(h, text, hid_get_product_string); }

  bool SetFeature(Handle h, const uint8_t* data, size_t length) override {
    hid_device* device = Device(h);
    return device && hid_send_feature_report(device, data, length) >= 0;
  }

  // hidraw hands over the bytes of a feature report as the device sent them,
  // from byte 0 on. The programmer sends no report id in front of its data,
  // so the reply's byte k is data byte k, as every reader of a reply expects;
  // the length asked for is the report's length.
  bool GetFeature(Handle h, uint8_t* data, size_t length) override {
    hid_device* device = Device(h);
    if (!device || length == 0) return false;
    return hid_get_feature_report(device, data, length) > 0;
  }

  void Close(Handle h) override {
    auto it = open_.find(h);
    if (it == open_.end()) return;
    hid_close(it->second.device);
    open_.erase(it);
  }

 private:
  struct OpenDevice {
    hid_device* device;
    std::string path;
  };

  hid_device* Device(Handle h) {
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : it->second.device;
  }

  bool ReadString(Handle h, std::u16string& text, int (*read)(hid_device*, wchar_t*, size_t)) {
    hid_device* device = Device(h);
    if (!device) return false;
    wchar_t buffer[256] = {};  // 512 bytes of UTF-16 on the device side
    if (read(device, buffer, 256) < 0) return false;
    buffer[255] = 0;
    text = WideToUtf16(buffer);
    return true;
  }

  std::map<std::string, std::pair<uint16_t, uint16_t>> ids_;
  std::map<Handle, OpenDevice> open_;
  Handle next_ = 0;
};

}  // namespace

std::unique_ptr<HidBackend> MakeHidapiBackend() {
  if (!AcquireHidapi()) return nullptr;
  return std::make_unique<HidapiBackend>();
}

}  // namespace quorvel::hid
