#include "sim/usbasp_devices.h"

#include <charconv>

#include "sim/usbasp_protocol.h"

namespace quorvel::sim {

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <typename T>
bool ParseNumber(std::string_view text, int base, T& value) {
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Decodes one UTF-8 sequence at `i`; a malformed one gives its first byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
  auto bits = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k]) & 0x3F); };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    const uint32_t cp = ((b0 & 0x1Fu) << 6) | bits(1);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const uint32_t cp = ((b0 & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      i += 3;
      return cp;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const uint32_t cp = ((b0 & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  ++i;
  return b0;
}

}  // namespace

bool ParseDeviceList(std::string_view text, std::vector<SimUsbDevice>& devices, std::string* error) {
  devices.clear();
  auto fail = [&](std::string message) {
    devices.clear();
    if (error) *error = "QUORVEL_SIM_DEVICES: " + std::move(message);
    return false;
  };
  for (std::string_view entry : Split(text, ';')) {
    entry = Trim(entry);
    if (entry.empty()) continue;
    const auto fields = Split(entry, ',');
    if (fields.size() < 5)
      return fail(std::string(1, '"').append(entry).append("\" needs BUS,VID,PID,MANUFACTURER,PRODUCT"));
    SimUsbDevice device;
    if (!ParseNumber(Trim(fields[0]), 10, device.bus) || device.bus < 1 || device.bus > 999)
      return fail("bad bus number \"" + std::string(fields[0]) + "\"");
    if (!ParseNumber(Trim(fields[1]), 16, device.vendorId))
      return fail("bad vendor id \"" + std::string(fields[1]) + "\"");
    if (!ParseNumber(Trim(fields[2]), 16, device.productId))
      return fail("bad product id \"" + std::string(fields[2]) + "\"");
    device.manufacturer = std::string(fields[3]);
    device.product = std::string(fields[4]);
    for (size_t i = 5; i < fields.size(); ++i) {
      const std::string_view flag = Trim(fields[i]);
      if (flag == "noopen") {
        device.openFails = true;
      } else if (flag == "nostrings") {
        device.stringsFail = true;
      } else if (flag.rfind("state=", 0) == 0 && flag.size() > 6) {
        device.stateFile = std::string(flag.substr(6));
      } else if (flag.rfind("fault=", 0) == 0 && flag.size() > 6) {
        if (!device.fault.empty()) device.fault += ',';
        device.fault += flag.substr(6);
      } else {
        return fail("unknown flag \"" + std::string(flag) + "\"");
      }
    }
    devices.push_back(std::move(device));
  }
  if (devices.empty()) return fail("no device listed");
  return true;
}

SimUsbDevice DefaultDevice(std::string_view productString) {
  const usbasp::UsbIdentity identity = usbasp::IdentityFor(productString);
  SimUsbDevice device;
  device.vendorId = identity.vendorId;
  device.productId = identity.productId;
  device.manufacturer = identity.manufacturer;
  device.product = identity.product;
  return device;
}

std::vector<uint8_t> StringDescriptor(std::string_view utf8) {
  std::vector<uint8_t> out{0, 3};
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  };
  constexpr size_t kMaxBytes = 2 + 2 * 126;
  size_t i = 0;
  while (i < utf8.size()) {
    const uint32_t cp = NextCodePoint(utf8, i);
    const size_t needed = cp >= 0x10000 ? 4 : 2;
    if (out.size() + needed > kMaxBytes) break;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  out[0] = static_cast<uint8_t>(out.size());
  return out;
}

std::vector<uint8_t> LanguageDescriptor() { return {4, 3, 0x09, 0x04}; }

}  // namespace quorvel::sim
