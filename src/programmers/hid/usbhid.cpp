#include "programmers/hid/usbhid.h"

#include <vector>

namespace quorvel::hid {

std::string Utf16ToNarrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit == 0) break;
    out.push_back(unit < 256 ? static_cast<char>(static_cast<uint8_t>(unit)) : '?');
  }
  return out;
}

int32_t CUsbhid::FindDevice(uint16_t vendorId, const char* manufacturer, uint16_t productId, const char* product) {
  int32_t status = kNoMatch;
  const std::vector<std::string> paths = backend_.EnumeratePaths();
  bool found = false;
  for (size_t i = 0;; ++i) {
    open_ = 0;
    if (handle_ != HidBackend::kInvalid) {
      backend_.Close(handle_);
      handle_ = HidBackend::kInvalid;
    }
    if (i >= paths.size()) break;
    const HidBackend::Handle h = backend_.Open(paths[i]);
    if (h == HidBackend::kInvalid) {
      status = kCannotOpen;  // held by another program or not permitted: passed over
      continue;
    }
    handle_ = h;
    uint16_t vid = 0, pid = 0;
    if (!backend_.GetAttributes(h, vid, pid) || vid != vendorId || pid != productId) continue;
    status = kNoMatch;
    if (!manufacturer || !*manufacturer || !product || !*product) {
      found = true;
      break;
    }
    std::u16string text;
    if (!backend_.GetManufacturer(h, text)) {
      status = kStringFailed;
      continue;
    }
    if (Utf16ToNarrow(text) != manufacturer) continue;
    text.clear();
    if (!backend_.GetProduct(h, text)) {
      status = kStringFailed;
      continue;
    }
    if (Utf16ToNarrow(text) == product) {
      found = true;
      break;
    }
  }
  if (found && handle_ != HidBackend::kInvalid) {
    open_ = 1;
    status = kFound;
  }
  return status;
}

int32_t CUsbhid::WriteReport(int kind, const uint8_t* buffer, size_t length) {
  if (!open_ || kind != kFeatureReport) return kReportFailed;
  return backend_.SetFeature(handle_, buffer, length) ? kReportOk : kReportFailed;
}

int32_t CUsbhid::ReadReport(int kind, uint8_t* buffer, size_t& length) {
  if (!open_ || kind != kFeatureReport) return kReportFailed;
  return backend_.GetFeature(handle_, buffer, length) ? kReportOk : kReportFailed;
}

void CUsbhid::Close() {
  if (open_ == 1) {
    backend_.Close(handle_);
    handle_ = HidBackend::kInvalid;
    open_ = 0;
  }
}

}  // namespace quorvel::hid
