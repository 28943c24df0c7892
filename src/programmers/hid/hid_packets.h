// The packets of the HID command protocol, built and read by small pure
// functions: command packets (report id 1, 8 bytes), SPI transfers (command
// 0x0E), data packets (report id 2, 136 bytes) and the serial-programming
// instructions the sequences send through them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace quorvel::hid {

using CommandPacket = std::array<uint8_t, 8>;
using DataPacketBytes = std::array<uint8_t, 136>;
using Instruction = std::array<uint8_t, 4>;

// Report ids and lengths.
constexpr uint8_t kCommandReport = 1;
constexpr uint8_t kDataReport = 2;
constexpr uint8_t kBlockReport = 3;       // 128 bytes
constexpr uint8_t kSmallBlockReport = 4;  // 16 bytes
constexpr size_t kCommandLength = 8;
constexpr size_t kDataLength = 136;

// Command codes.
enum Code : uint8_t {
  kHvSelect = 0x01,  // 0 prepare Flash, 1 prepare EEPROM, 3 signature
  kHvErase = 0x02,
  kHvReadCalibration = 0x03,
  kHvReadFuses = 0x04,
  kHvWriteFuses = 0x05,
  kHvReadLock = 0x06,
  kHvWriteLock = 0x07,
  kFlashReadAddress = 0x08,
  kEepromReadAddress = 0x09,
  kTargetSetup = 0x0A,
  kLeave = 0x0B,
  kEnter = 0x0C,
  kResetSpeed = 0x0D,
  kSpiTransfer = 0x0E,
  kImageInfo = 0x0F,
  kImageAddress = 0x10,
};

// Memory field of a data packet.
enum Memory : uint8_t { kMemFlash = 0, kMemEeprom = 1, kMemImage = 2 };

// SPI control bytes: byte count in bits 0-5, 0x80 select first, 0x40 deselect after.
enum SpiControl : uint8_t {
  kSpi4 = 0x04,
  kSpiSelect1 = 0xC1,
  kSpiSelect2 = 0xC2,
  kSpiSelect4 = 0xC4,
  kSpiSelect5 = 0xC5,
  kSpiSelectKeep4 = 0x84,
  kSpiSelectKeep5 = 0x85,
  kSpiDeselect = 0x40,
};

// [1, code, params...], the rest zero.
CommandPacket Command(uint8_t code, std::initializer_list<uint8_t> params = {});
// [1, 0x0E, b0..b4, control].
CommandPacket Spi(std::initializer_list<uint8_t> out, uint8_t control);
CommandPacket Spi(const Instruction& instruction, uint8_t control);
// [1, 0x0D, level, speed, 0x20, 0xA0, 0x40, 0xC0].
CommandPacket ResetSpeed(uint8_t level, uint8_t speed);
CommandPacket FlashReadAddress(uint32_t address);
CommandPacket EepromReadAddress(uint32_t address);
// 128 data bytes from `data`.
DataPacketBytes DataPacket(uint32_t address, uint8_t pageMask, uint8_t flags, uint8_t memory, const uint8_t* data);

// Instructions.
Instruction SignatureInstruction(int32_t chipClass, int32_t subClass, uint8_t k);
Instruction TargetSerialInstruction(int32_t chipClass, int32_t subClass, uint8_t j);
Instruction FuseWriteInstruction(int32_t chipClass, int32_t subClass, Instruction command, uint8_t pos, uint8_t value,
                                 uint8_t progMask);

// Page handling of the Flash write: the remaining count r of the page.
struct PageStep {
  uint8_t flags;
  int r;
  bool pageStart;  // a page of a part with pages above 128 bytes begins here
};
PageStep NextPageStep(uint16_t pagesize, int r);
// Page mask of a Flash data packet.
inline uint8_t FlashPageMask(uint16_t pagesize) {
  return pagesize == 0 ? 0 : static_cast<uint8_t>((pagesize - 1) & 0xFF);
}
// Flags and page mask of an EEPROM data packet.
inline uint8_t EepromFlags(uint16_t eepromSize) {
  return eepromSize < 128 ? static_cast<uint8_t>(0x80 | eepromSize) : 0x80;
}
inline uint8_t EepromPageMask(bool hv, uint16_t eepromPageSize) {
  return hv && eepromPageSize > 0 ? static_cast<uint8_t>((eepromPageSize - 1) & 0xFF) : 0;
}
// "High Speed": true when the bytes the chunk at `address` stands for (the
// whole page it lies in when pages exceed 128 bytes, else its 128 bytes) are
// all 0xFF.
// Bytes past the end of `flash` count as blank.
bool ChunkIsBlank(std::span<const uint8_t> flash, uint32_t address, uint16_t pagesize);

// Reply of the programming-enable transfer: the target answered.
bool EnableEchoed(int32_t chipClass, int32_t subClass, const CommandPacket& reply);

// ---- Utilities of the running programmer (command 0x0F) ----------------------
constexpr uint8_t kUtility = 0x0F;

// Identify: [1, 0x0F, 1, 0, 0, 0, 2, 0].
CommandPacket IdentifyCommand();
// Mode switch: byte 3 = 1 high-voltage, 0 ISP.
CommandPacket SetModeCommand(bool highVoltage);
// Target power: byte 3 = 1 while the mode button shows high-voltage mode,
// byte 6 = 1 on, 2 off.
CommandPacket TargetPowerCommand(bool highVoltageImage, bool on);
// Target supply: byte 6 = 4 for 3.3 V, 3 for 5 V.
CommandPacket SupplyCommand(bool supply3v3);
// Hardware serial number: [1, 0x0F, 0, ...].
CommandPacket SerialNumberCommand();
// Restart into the boot loader: [1, 0x0F, 0xAA, 0, ...].
CommandPacket RestartIntoBootLoaderCommand();
// The reply buffer before a read: report id 1, the rest zero (a failed read
// leaves it so).
CommandPacket PresetReply();

struct UtilityReplyFields {
  bool highVoltage;  // byte 0 == 1
  uint32_t number;   // bytes 2-5, little-endian
  uint8_t version;   // byte 6
};
UtilityReplyFields ParseUtilityReply(const CommandPacket& reply);

// ---- The boot loader (report 1 device information / leave, report 2 data) ----
constexpr size_t kBootReportLength = 132;
constexpr uint8_t kBootInfoReport = 1;
constexpr uint8_t kBootDataReport = 2;
constexpr size_t kBootBlockSize = 128;
using BootReport = std::array<uint8_t, kBootReportLength>;

// The buffer the device information is read into: report id 1, the rest zero.
BootReport BootInfoRequest();
struct BootDeviceInfo {
  int16_t pageSize;    // bytes 1-2, signed little-endian; -1 when the device has none
  uint32_t flashSize;  // bytes 3-6, little-endian
};
BootDeviceInfo ParseBootInfo(const BootReport& report);
// [2, address bits 0-7, 8-15, 16-23, 128 data bytes from `data`].
BootReport BootDataBlock(uint32_t address, const uint8_t* data);
// [1, 0, 0, 0, zeros]: leave the boot loader and start the application.
BootReport BootLeaveReport();

}  // namespace quorvel::hid
