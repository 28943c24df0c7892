// A HID backend that passes everything through to another and counts the
// feature reports moved: for benchmarks and for tests that check the host asks
// for exactly the reports the protocol needs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/hw/hid_backend.h"

namespace quorvel::sim {

class CountingHid final : public HidBackend {
 public:
  explicit CountingHid(HidBackend& inner) : inner_(inner) {}
  std::vector<std::string> EnumeratePaths() override { return inner_.EnumeratePaths(); }
  Handle Open(const std::string& path) override { return inner_.Open(path); }
  bool GetAttributes(Handle h, uint16_t& v, uint16_t& p) override { return inner_.GetAttributes(h, v, p); }
  bool GetManufacturer(Handle h, std::u16string& t) override { return inner_.GetManufacturer(h, t); }
  bool GetProduct(Handle h, std::u16string& t) override { return inner_.GetProduct(h, t); }
  bool SetFeature(Handle h, const uint8_t* d, size_t n) override {
    const bool ok = inner_.SetFeature(h, d, n);
    ++sets;
    if (onReport) onReport(Reports());
    return ok;
  }
  bool GetFeature(Handle h, uint8_t* d, size_t n) override {
    const bool ok = inner_.GetFeature(h, d, n);
    ++gets;
    if (onReport) onReport(Reports());
    return ok;
  }
  void Close(Handle h) override { inner_.Close(h); }

  long Reports() const { return sets + gets; }
  long sets = 0, gets = 0;
  // Called after each report with the count so far (tests act "between transfers").
  std::function<void(long)> onReport;

 private:
  HidBackend& inner_;
};

}  // namespace quorvel::sim
