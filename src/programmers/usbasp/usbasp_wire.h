// The USBasp wire format as small pure functions: request numbers, the four
// setup bytes of every request (value low, value high, index low, index high),
// the string-descriptor decoding and the identity rules of the device search.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::usbasp {

using SetupBytes = std::array<uint8_t, 4>;

// Vendor requests.
enum Request : uint8_t {
  kConnect = 1,
  kDisconnect = 2,
  kTransmit = 3,
  kReadFlashBlock = 4,
  kEnableProgramming = 5,
  kWriteFlashBlock = 6,
  kReadEepromBlock = 7,
  kWriteEepromBlock = 8,
  kReadImageBlock = 9,    // the maker's firmware
  kSetLongAddress = 9,    // genuine firmware: the same number, another meaning
  kWriteImageBlock = 10,  // the maker's firmware
};

// Which firmware answered the device search.
enum UsbDeviceKind : int { kNoDevice = -1, kKindROVerev = 1, kKindUSBasp = 2, kKindRUDura = 3 };

// Time-outs of the two kinds of control transfer.
inline constexpr int kStringTimeoutMs = 1000;
inline constexpr int kVendorTimeoutMs = 7000;

// Device identities, searched in this order.
struct UsbIdentity {
  uint16_t vendor;
  uint16_t product;
};
inline constexpr std::array<UsbIdentity, 2> kSearchOrder{{{0x03EB, 0xC7B4}, {0x16C0, 0x05DC}}};

// Manufacturer strings a device may report: the maker's and the two of the
// USBasp design's author.
inline constexpr std::array<std::string_view, 3> kAcceptedManufacturers{"morvantlabs", "www.fischl.de",
                                                                        "www.fischl.com"};

bool IsAcceptedManufacturer(std::string_view text);
// The kind a product string stands for; kNoDevice for any other text.
int KindFromProduct(std::string_view text);
// Kinds 1 and 3 (the maker's firmware) take the Flash page value as page size - 1.
bool UsePageMaskFor(int kind);

// bmRequestType of a vendor request to the device: 0xC0 reading, 0x40 writing.
uint8_t VendorRequestType(bool receive);
// wValue / wIndex from the setup bytes, low byte first.
int SetupValue(const SetupBytes& setup);
int SetupIndex(const SetupBytes& setup);

// Connect: attempt value, chip class (bits 0-6 of `enable`), clock flag (bit 7), 0.
SetupBytes ConnectSetup(int attempt, int enable);
// First attempt value of the connect rounds: 7 for AVR (class 0), 4 otherwise.
int FirstConnectAttempt(int enable);
// Disconnect: 0,0,0,0 when releasing the target; 1,0,0,0 when ending an image transfer.
SetupBytes DisconnectSetup(bool endImage);
// Block reads: address bits 0-7, 8-15, 0, 0.
SetupBytes BlockReadSetup(int address);
// Block writes: address bits 0-7, 8-15, page bits 0-7, (flags & 0x0F) + page bits 8-11 << 4.
SetupBytes BlockWriteSetup(int address, int page, uint8_t flags);
// Genuine firmware's 32-bit byte address, little-endian over value and index.
SetupBytes LongAddressSetup(uint32_t address);
// Genuine firmware carries only 16 address bits in a block request; above
// 64 KiB of Flash the address goes ahead in a long-address request.
bool NeedsLongAddress(int kind, int32_t flashSize);

// Standard GET_DESCRIPTOR for a string: wValue = (3 << 8) + index.
inline constexpr uint8_t kGetDescriptorType = 0x80;
inline constexpr uint8_t kGetDescriptor = 6;
int StringDescriptorValue(int descriptorIndex);

// Decodes a string descriptor reply of `received` bytes into 8-bit text: the
// low byte of each UTF-16 unit, '?' when its high byte is not 0. At most
// `capacity` characters are written, then a terminating 0, so `text` must hold
// capacity + 1 bytes. Returns the number of characters, or 0 (text untouched)
// when the reply is not a string descriptor.
int DecodeStringDescriptor(const uint8_t* reply, int received, char* text, int capacity);

}  // namespace quorvel::usbasp
