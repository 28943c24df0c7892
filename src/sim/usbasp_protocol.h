// The wire facts of USBasp-compatible firmware as the simulated programmer
// answers them: request numbers, the packing of the setup bytes of block
// requests, the USB identities of the genuine firmware and of the maker's two
// flavours, and the SCK options. Small pure functions only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::sim::usbasp {

// Vendor requests (bRequest).
inline constexpr uint8_t kConnect = 1;
inline constexpr uint8_t kDisconnect = 2;
inline constexpr uint8_t kTransmit = 3;
inline constexpr uint8_t kReadFlash = 4;
inline constexpr uint8_t kEnableProg = 5;
inline constexpr uint8_t kWriteFlash = 6;
inline constexpr uint8_t kReadEeprom = 7;
inline constexpr uint8_t kWriteEeprom = 8;
inline constexpr uint8_t kSetLongAddress = 9;  // genuine firmware
inline constexpr uint8_t kSetIspSck = 10;      // genuine firmware
inline constexpr uint8_t kReadImage = 9;       // the maker's flavours
inline constexpr uint8_t kWriteImage = 10;     // the maker's flavours
inline constexpr uint8_t kGetCapabilities = 127;

// Block flags in the low nibble of the fourth setup byte.
inline constexpr uint8_t kFirstBlock = 1;
inline constexpr uint8_t kLastBlock = 2;

// bmRequestType of the vendor requests.
inline constexpr uint8_t kVendorOut = 0x40;
inline constexpr uint8_t kVendorIn = 0xC0;

enum class Flavour {
  kGenuine,  // product "USBasp"
  kRoverev,  // the maker's firmware, product "ROVerev"
  kRudura,   // the maker's firmware, product "RUDura"
};

struct UsbIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
};

// The identity a programmer with this product string presents: the maker's
// flavours 0x03EB / 0xC7B4 "morvantlabs", everything else the genuine
// 0x16C0 / 0x05DC "www.fischl.de" (with the given product string).
UsbIdentity IdentityFor(std::string_view productString);
// "ROVerev" and "RUDura" (exactly) run the maker's firmware; anything else the genuine one.
Flavour FlavourFor(std::string_view productString);

// What the setup bytes of a Flash / EEPROM / image write block say.
struct WriteSetup {
  uint16_t address = 0;    // low 16 bits of the byte address (wValue)
  uint16_t pageValue = 0;  // as sent: wIndex bits 0-7, plus bits 8-11 from wIndex bits 12-15
  uint16_t pageSize = 0;   // Flash bytes per page the firmware counts down; 0 = byte-wise writes
  uint8_t flags = 0;       // kFirstBlock / kLastBlock
};
// Genuine firmware takes the page value as the page size; the maker's take it
// as page size - 1 (a page value of 0 still means "no pages").
WriteSetup DecodeWriteSetup(uint16_t value, uint16_t index, Flavour flavour);

// SCK frequency of a SETISPSCK option (0 = automatic, which is 375 kHz);
// 0 for an option the genuine firmware does not know.
uint32_t SckHzForOption(uint8_t option);
// The option the maker's firmware uses for a connect attempt value 1..7
// (7 = 1.5 MHz, each lower attempt the next slower option).
uint8_t SckOptionForAttempt(uint8_t attempt);

}  // namespace quorvel::sim::usbasp
