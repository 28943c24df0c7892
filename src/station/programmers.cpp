/*
 * Gives each programmer family its capability record, turns a listed programmer into one line of
 * text, and builds and parses the textual ids with the "hid:", "usb:", "lpt:" and "serial:"
 * prefixes. ListHidProgrammers walks a HidBackend's paths, keeps the interfaces whose identity and
 * strings match, and fills each entry through HidProgrammerId and CapabilitiesOf.
 * ParseProgrammerId takes apart what HidProgrammerId and UsbProgrammerId build. OnePathHidBackend
 * passes calls through to another backend but hides every path except one.
 */
#include "station/programmers.h"

#include <algorithm>
#include <cstdio>

#include "core/engine.h"
#include "programmers/hid/usbhid.h"
#include "programmers/usbasp/usbasp_wire.h"

namespace quorvel::station {
namespace {

constexpr uint16_t kBootLoaderProductId = 0xC9B4;
constexpr const char* kBootLoaderProduct = "ROVerev";

constexpr std::string_view kHidPrefix = "hid:";
constexpr std::string_view kUsbPrefix = "usb:";
constexpr std::string_view kLptPrefix = "lpt:";
constexpr std::string_view kSerialPrefix = "serial:";

// rfind starting at position 0 can only match at position 0, so this is a prefix test that never
// scans the rest of the text; an empty head always matches.
bool StartsWith(const std::string& text, std::string_view head) { return text.rfind(head, 0) == 0; }

// Each 16-bit value prints as four upper-case hex digits, so the nine characters plus terminator
// fit the buffer: 0x1234 and 0xAB give "1234:00AB".
std::string UsbIdentity(uint16_t vendorId, uint16_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", vendorId, productId);
  return text;
}

}  // namespace

// Every flag starts false and each family turns on only what it supports, so an unlisted
// combination reports nothing.
Capabilities CapabilitiesOf(ProgrammerFamily family, int usbKind, HidModel model) {
  Capabilities c;
  switch (family) {
    case ProgrammerFamily::HidProgrammer:
      c.imageStore = true;
      c.highVoltage = model == HidModel::HighVoltage;
      c.targetPower = true;
      c.pinTests = true;  // the ISP lines on the ISP model, the socket pins on the high-voltage model
      c.firmwareUpdate = true;
      c.flashAbove64K = true;
      break;
    case ProgrammerFamily::HidBootLoader:
      c.firmwareUpdate = true;  // it does nothing else
      break;
    case ProgrammerFamily::Usbasp:
      // For the kinds tested here, a kind that keeps offline images is not the kind that reaches
      // Flash above 64 KiB.
      c.imageStore = usbKind == usbasp::kKindROVerev || usbKind == usbasp::kKindRUDura;
      c.flashAbove64K = usbKind == usbasp::kKindUSBasp;
      break;
    case ProgrammerFamily::ParallelCable:
    case ProgrammerFamily::SerialCable:
      c.flashAbove64K = true;  // the bit-bang engine sends the extended address itself
      break;
  }
  return c;
}

std::string Describe(const ProgrammerEntry& entry) {
  switch (entry.family) {
    case ProgrammerFamily::HidProgrammer: {
      // An Unknown model gets the combined name, because a listing cannot tell the two models
      // apart.
      const char* model = entry.model == HidModel::Isp           ? "TQ-417 ISP Programmer"
                          : entry.model == HidModel::HighVoltage ? "TQ-418 HV Programmer"
                                                                 : "TQ-417/TQ-418 HID programmer";
      return std::string(model) + " (" + UsbIdentity(entry.vendorId, entry.productId) + ")";
    }
    case ProgrammerFamily::HidBootLoader:
      return "HID programmer's boot loader (" + UsbIdentity(entry.vendorId, entry.productId) + ")";
    case ProgrammerFamily::Usbasp: {
      const char* kind = entry.usbKind == usbasp::kKindROVerev  ? "ROVerev"
                         : entry.usbKind == usbasp::kKindUSBasp ? "USBasp"
                         : entry.usbKind == usbasp::kKindRUDura ? "RUDura"
                                                                : "?";
      // The kind number is printed as well as its name, so an unrecognised kind still shows up as
      // "?" next to its number.
      return "USBasp-compatible, kind " + std::to_string(entry.usbKind) + " \"" + kind + "\" (" +
             UsbIdentity(entry.vendorId, entry.productId) + ")";
    }
    case ProgrammerFamily::ParallelCable: return "parallel-port cable";
    case ProgrammerFamily::SerialCable: return "serial-port cable";
  }
  return "";
}

// A "usb:" id needs exactly one colon after the prefix and text on both sides: "usb:001:004" gives
// bus "001" and device "004", while "usb:001", "usb::4" and "usb:1:2:3" give nullopt.
std::optional<ProgrammerId> ParseProgrammerId(const std::string& text) {
  ProgrammerId id;
  auto rest = [&text](std::string_view prefix) { return text.substr(prefix.size()); };
  if (StartsWith(text, kHidPrefix)) {
    id.family = ProgrammerFamily::HidProgrammer;
    id.path = rest(kHidPrefix);
  } else if (StartsWith(text, kUsbPrefix)) {
    id.family = ProgrammerFamily::Usbasp;
    const std::string where = rest(kUsbPrefix);
    const size_t colon = where.find(':');
    if (colon == std::string::npos || where.find(':', colon + 1) != std::string::npos) return std::nullopt;
    id.bus = where.substr(0, colon);
    id.device = where.substr(colon + 1);
    if (id.bus.empty() || id.device.empty()) return std::nullopt;
    // The usb form returns here because it fills bus and device, not path, so the check below does
    // not apply to it.
    return id;
  } else if (StartsWith(text, kLptPrefix)) {
    id.family = ProgrammerFamily::ParallelCable;
    id.path = rest(kLptPrefix);
  } else if (StartsWith(text, kSerialPrefix)) {
    id.family = ProgrammerFamily::SerialCable;
    id.path = rest(kSerialPrefix);
  } else {
    return std::nullopt;
  }
  // The other prefixes need a name after them: a bare "hid:" or "lpt:" is rejected.
  if (id.path.empty()) return std::nullopt;
  return id;
}

std::string HidProgrammerId(const std::string& path) { return std::string(kHidPrefix) + path; }

std::string UsbProgrammerId(const std::string& bus, const std::string& device) {
  return std::string(kUsbPrefix) + bus + ":" + device;
}

std::vector<ProgrammerEntry> ListHidProgrammers(HidBackend& backend, HidModel model) {
  std::vector<ProgrammerEntry> list;
  for (const std::string& path : backend.EnumeratePaths()) {
    const HidBackend::Handle h = backend.Open(path);
    if (h == HidBackend::kInvalid) continue;
    uint16_t vendorId = 0, productId = 0;
    std::u16string manufacturer, product;
    // The chain stops at the first failed check, so the strings are only read from devices whose
    // vendor and product ids match.
    const bool known = backend.GetAttributes(h, vendorId, productId) && vendorId == kHidVendorId &&
                       (productId == kHidProductId || productId == kBootLoaderProductId) &&
                       backend.GetManufacturer(h, manufacturer) && backend.GetProduct(h, product) &&
                       hid::Utf16ToNarrow(manufacturer) == kHidManufacturer;
    // The handle is closed before either outcome, so the `continue` statements below never leave a
    // device open.
    backend.Close(h);
    if (!known) continue;
    ProgrammerEntry entry;
    entry.id = HidProgrammerId(path);
    entry.vendorId = vendorId;
    entry.productId = productId;
    const std::string name = hid::Utf16ToNarrow(product);
    // The product string must be the one that belongs to the product id; a device whose id and
    // name disagree is dropped.
    if (productId == kHidProductId && name == kHidProduct) {
      entry.family = ProgrammerFamily::HidProgrammer;
      entry.model = model;
    } else if (productId == kBootLoaderProductId && name == kBootLoaderProduct) {
      entry.family = ProgrammerFamily::HidBootLoader;
    } else {
      continue;
    }
    // No usbKind is passed. A boot loader keeps the default Unknown model, and a programmer takes
    // the model the caller supplied.
    entry.capabilities = CapabilitiesOf(entry.family, 0, entry.model);
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<std::string> OnePathHidBackend::EnumeratePaths() {
  // The inner backend learns what it needs about the interfaces while it enumerates.
  const std::vector<std::string> all = inner_.EnumeratePaths();
  // An absent path yields an empty list, so a station bound to one programmer finds nothing rather
  // than some other interface.
  if (std::find(all.begin(), all.end(), path_) == all.end()) return {};
  return {path_};
}

}  // namespace quorvel::station
