// A HID backend that passes everything through to another and counts the
// feature reports moved: for benchmarks and for tests that check the host asks
// for exactly the reports the protocol needs.
#pragma once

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
  bool SetFeature(Handle h, const uint8_t* d, size_t n) override { return ++sets, inner_.SetFeature(h, d, n); }
  bool GetFeature(Handle h, uint8_t* d, size_t n) override { return ++gets, inner_.GetFeature(h, d, n); }
  void Close(Handle h) override { inner_.Close(h); }

  long Reports() const { return sets + gets; }
  long sets = 0, gets = 0;

 private:
  HidBackend& inner_;
};

}  // namespace quorvel::sim
