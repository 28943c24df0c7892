#include "sim/usbasp_protocol.h"

#include <array>

namespace quorvel::sim::usbasp {

UsbIdentity IdentityFor(std::string_view productString) {
  if (FlavourFor(productString) != Flavour::kGenuine) {
    return {0x03EB, 0xC7B4, "morvantlabs", std::string(productString)};
  }
  return {0x16C0, 0x05DC, "www.fischl.de", std::string(productString)};
}

Flavour FlavourFor(std::string_view productString) {
  if (productString == "ROVerev") return Flavour::kRoverev;
  if (productString == "RUDura") return Flavour::kRudura;
  return Flavour::kGenuine;
}

WriteSetup DecodeWriteSetup(uint16_t value, uint16_t index, Flavour flavour) {
  WriteSetup setup;
  setup.address = value;
  setup.flags = static_cast<uint8_t>((index >> 8) & 0x0F);
  setup.pageValue = static_cast<uint16_t>((index & 0xFF) | ((index & 0xF000) >> 4));
  setup.pageSize = setup.pageValue;
  if (flavour != Flavour::kGenuine && setup.pageValue != 0) setup.pageSize = setup.pageValue + 1;
  return setup;
}

uint32_t SckHzForOption(uint8_t option) {
  static constexpr std::array<uint32_t, 13> kHz = {375000, 500,   1000,   2000,   4000,   8000,   16000,
                                                   32000,  93750, 187500, 375000, 750000, 1500000};
  return option < kHz.size() ? kHz[option] : 0;
}

uint8_t SckOptionForAttempt(uint8_t attempt) {
  if (attempt == 0) attempt = 1;
  if (attempt > 7) attempt = 7;
  return static_cast<uint8_t>(5 + attempt);  // 7 -> 12 (1.5 MHz) ... 1 -> 6 (16 kHz)
}

}  // namespace quorvel::sim::usbasp
