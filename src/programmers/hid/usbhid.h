// The maker's programmers are HID devices: CUsbhid finds one among the HID
// interfaces of the system, opens it and moves feature reports to and from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hw/hid_backend.h"

namespace quorvel::hid {

// FindDevice status codes.
enum FindStatus : int32_t { kFound = 0, kCannotOpen = 1, kNoMatch = 2, kStringFailed = 5 };
// Report results.
enum ReportResult : int32_t { kReportOk = 0, kReportFailed = 5 };
// The one transfer kind in use: feature reports.
constexpr int kFeatureReport = 3;

// UTF-16 to 8-bit text: units below 256 become that byte, others one '?';
// the text ends at the first zero unit.
std::string Utf16ToNarrow(const std::u16string& text);

class CUsbhid {
 public:
  explicit CUsbhid(HidBackend& backend) : backend_(backend) {}
  ~CUsbhid() = default;
  CUsbhid(const CUsbhid&) = delete;
  CUsbhid& operator=(const CUsbhid&) = delete;

  // 0 = found and opened; otherwise the status of the last candidate looked
  // at (1, 2 or 5) and the device is closed. A null or empty text is not compared.
  int32_t FindDevice(uint16_t vendorId, const char* manufacturer, uint16_t productId, const char* product);
  // Byte 0 of the buffer is the report id. 0 on success, 5 on failure or
  // when the device is not open.
  int32_t WriteReport(int kind, const uint8_t* buffer, size_t length);
  // Byte 0 holds the report id on entry; the device's data fill the buffer
  // from byte 0.
  int32_t ReadReport(int kind, uint8_t* buffer, size_t& length);
  void Close();

  bool IsOpen() const { return open_ != 0; }

 private:
  HidBackend& backend_;
  HidBackend::Handle handle_ = HidBackend::kInvalid;
  uint8_t open_ = 0;
};

}  // namespace quorvel::hid
