// The narrow seam to the system's HID devices: a list of interface paths, open,
// attributes, the two identity strings, feature reports and close. The real
// backend sits on hidapi (hidraw); the simulation serves simulated programmers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

class HidBackend {
 public:
  using Handle = int;  // >= 0 when open
  static constexpr Handle kInvalid = -1;

  virtual ~HidBackend() = default;

  // Paths of the HID interfaces present now, in enumeration order.
  virtual std::vector<std::string> EnumeratePaths() = 0;
  // Opens for reading and writing; kInvalid when the system refuses
  // (held by another program, no permission, gone).
  virtual Handle Open(const std::string& path) = 0;
  virtual bool GetAttributes(Handle h, uint16_t& vendorId, uint16_t& productId) = 0;
  // UTF-16 strings as the device reports them; false when the read fails.
  virtual bool GetManufacturer(Handle h, std::u16string& text) = 0;
  virtual bool GetProduct(Handle h, std::u16string& text) = 0;
  // Feature reports; byte 0 of the buffer is the report id. For a get, the
  // device's data fill the buffer from byte 0 (the report id is overwritten).
  virtual bool SetFeature(Handle h, const uint8_t* data, size_t length) = 0;
  virtual bool GetFeature(Handle h, uint8_t* data, size_t length) = 0;
  virtual void Close(Handle h) = 0;
};

}  // namespace quorvel
