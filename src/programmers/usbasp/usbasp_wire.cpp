#include "programmers/usbasp/usbasp_wire.h"

#include <algorithm>

namespace quorvel::usbasp {

bool IsAcceptedManufacturer(std::string_view text) {
  return std::find(kAcceptedManufacturers.begin(), kAcceptedManufacturers.end(), text) != kAcceptedManufacturers.end();
}

int KindFromProduct(std::string_view text) {
  if (text == "ROVerev") return kKindROVerev;
  if (text == "USBasp") return kKindUSBasp;
  if (text == "RUDura") return kKindRUDura;
  return kNoDevice;
}

bool UsePageMaskFor(int kind) { return kind == kKindROVerev || kind == kKindRUDura; }

uint8_t VendorRequestType(bool receive) { return receive ? 0xC0 : 0x40; }

int SetupValue(const SetupBytes& setup) { return setup[0] + 256 * setup[1]; }
int SetupIndex(const SetupBytes& setup) { return setup[2] + 256 * setup[3]; }

SetupBytes ConnectSetup(int attempt, int enable) {
  return {static_cast<uint8_t>(attempt), static_cast<uint8_t>(enable & 0x7F),
          static_cast<uint8_t>((enable & 0x80) != 0 ? 1 : 0), 0};
}

int FirstConnectAttempt(int enable) { return (enable & 0x7F) == 0 ? 7 : 4; }

SetupBytes DisconnectSetup(bool endImage) { return {static_cast<uint8_t>(endImage ? 1 : 0), 0, 0, 0}; }

SetupBytes BlockReadSetup(int address) {
  return {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF), 0, 0};
}

SetupBytes BlockWriteSetup(int address, int page, uint8_t flags) {
  return {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF),
          static_cast<uint8_t>(page & 0xFF), static_cast<uint8_t>((flags & 0x0F) + ((page & 0xF00) >> 4))};
}

SetupBytes LongAddressSetup(uint32_t address) {
  return {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF),
          static_cast<uint8_t>((address >> 16) & 0xFF), static_cast<uint8_t>((address >> 24) & 0xFF)};
}

bool NeedsLongAddress(int kind, int32_t flashSize) { return kind == kKindUSBasp && flashSize > 0x10000; }

int StringDescriptorValue(int descriptorIndex) { return (3 << 8) + descriptorIndex; }

int DecodeStringDescriptor(const uint8_t* reply, int received, char* text, int capacity) {
  if (received < 2 || reply[1] != 3) return 0;
  int n = received;
  if (reply[0] < n) n = reply[0];
  int units = n / 2;  // unit 0 is the header
  int written = 0;
  for (int i = 1; i < units && i <= capacity; ++i) {
    uint8_t low = reply[2 * i];
    uint8_t high = reply[2 * i + 1];
    text[i - 1] = high != 0 ? '?' : static_cast<char>(low);
    written = i;
  }
  text[written] = '\0';
  return written;
}

}  // namespace quorvel::usbasp
