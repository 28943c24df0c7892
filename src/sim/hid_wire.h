// Reports of the maker's HID programmer and of its boot loader, seen from the
// device: small pure parsers and builders, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::sim::hidwire {

// Programmer reports (report id, length including byte 0).
inline constexpr uint8_t kCommandReport = 1;
inline constexpr uint8_t kDataReport = 2;
inline constexpr uint8_t kBlockReport = 3;
inline constexpr uint8_t kSmallBlockReport = 4;
inline constexpr size_t kCommandLength = 8;
inline constexpr size_t kDataPacketLength = 136;
inline constexpr size_t kBlockLength = 128;
inline constexpr size_t kSmallBlockLength = 16;
inline constexpr size_t kDataBytes = 128;

// Command codes (byte 1 of a command report).
enum Code : uint8_t {
  kHvPrepare = 0x01,  // selector 0 / 1: prepare Flash / EEPROM; 3: signature
  kHvErase = 0x02,
  kHvCalibration = 0x03,
  kHvFuseRead = 0x04,
  kHvFuseWrite = 0x05,
  kHvLockRead = 0x06,
  kHvLockWrite = 0x07,
  kFlashReadAddress = 0x08,
  kEepromReadAddress = 0x09,
  kTargetSetup = 0x0A,
  kLeave = 0x0B,
  kEnter = 0x0C,
  kResetAndSpeed = 0x0D,
  kSpiTransfer = 0x0E,
  kUtility = 0x0F,
  kImageAddress = 0x10,
};

// Memories of a data packet.
enum Memory : uint8_t { kFlash = 0, kEeprom = 1, kImage = 2 };

struct Command {
  uint8_t code = 0;
  std::array<uint8_t, 6> p{};  // packet bytes 2..7
};
// A command report of exactly 8 bytes with report id 1.
std::optional<Command> ParseCommand(const uint8_t* data, size_t length);

struct DataPacket {
  uint32_t address = 0;  // 24 bits, little-endian on the wire
  uint8_t pageMask = 0;
  uint8_t flags = 0;
  uint8_t memory = 0;
  const uint8_t* data = nullptr;  // 128 bytes inside the report
};
// A data report of exactly 136 bytes with report id 2.
std::optional<DataPacket> ParseDataPacket(const uint8_t* data, size_t length);

// Block flag of a data packet: this chunk starts a page (or an image block).
inline constexpr uint8_t kFlagPageStart = 0x80;
// EEPROM packets of parts with fewer than 128 bytes carry the size in bits 0-6.
inline size_t EepromChunkBytes(uint8_t flags) {
  const size_t small = flags & 0x7F;
  return small == 0 ? kDataBytes : small;
}

struct SpiRequest {
  std::array<uint8_t, 5> out{};
  uint8_t count = 0;  // bytes to exchange, 0..5
  bool selectBefore = false;
  bool deselectAfter = false;
};
// The SpiTransfer command's bytes; nothing for a count above 5 or a count of 0
// without a select change.
std::optional<SpiRequest> ParseSpiTransfer(const Command& c);

inline uint32_t Address24(const Command& c) { return c.p[0] | (c.p[1] << 8) | (c.p[2] << 16); }
inline uint32_t Address16(const Command& c) { return c.p[0] | (c.p[1] << 8); }

// Boot loader reports: feature reports of up to 132 bytes, byte 0 = report id.
inline constexpr uint8_t kBootInfoReport = 1;  // read: device information; write: leave
inline constexpr uint8_t kBootDataReport = 2;
inline constexpr size_t kBootReportLength = 132;
inline constexpr size_t kBootInfoLength = 7;

// Device information: report id, page size (int16 LE), Flash size (uint32 LE).
std::array<uint8_t, kBootInfoLength> BootInfo(int16_t pageSize, uint32_t flashSize);

struct BootBlock {
  uint32_t address = 0;
  const uint8_t* data = nullptr;  // 128 bytes
};
std::optional<BootBlock> ParseBootBlock(const uint8_t* data, size_t length);

}  // namespace quorvel::sim::hidwire
