/*
 * Builds and parses the fixed-size byte arrays of the HID programmer protocol. Each builder starts
 * from a zeroed std::array, sets the report id and the command code, and fills in the parameters
 * in place, so unset bytes stay zero. Multi-byte addresses and numbers are little-endian. The
 * instruction helpers choose the four serial-programming bytes by chip class and subclass, while
 * NextPageStep and ChunkIsBlank serve the Flash write's page loop. The parsers read replies back
 * into small structs.
 */
#include "programmers/hid/hid_packets.h"

#include <algorithm>
#include <cstring>

namespace quorvel::hid {

CommandPacket Command(uint8_t code, std::initializer_list<uint8_t> params) {
  CommandPacket p{};
  p[0] = kCommandReport;
  p[1] = code;
  size_t i = 2;
  for (uint8_t v : params) {
    // Parameters past byte 7 are dropped without notice: seven parameters keep the first six.
    if (i >= p.size()) break;
    p[i++] = v;
  }
  return p;
}

CommandPacket Spi(std::initializer_list<uint8_t> out, uint8_t control) {
  CommandPacket p = Command(kSpiTransfer);
  size_t i = 2;
  for (uint8_t v : out) {
    // Bytes 2-6 take at most five outgoing bytes and byte 7 always holds the control byte. Extra
    // bytes are dropped; missing ones stay zero.
    if (i >= 7) break;
    p[i++] = v;
  }
  p[7] = control;
  return p;
}

// Only four instruction bytes go out, so byte 6 stays zero.
CommandPacket Spi(const Instruction& in, uint8_t control) { return Spi({in[0], in[1], in[2], in[3]}, control); }

CommandPacket ResetSpeed(uint8_t level, uint8_t speed) {
  return Command(kResetSpeed, {level, speed, 0x20, 0xA0, 0x40, 0xC0});
}

CommandPacket FlashReadAddress(uint32_t a) {
  return Command(kFlashReadAddress,
                 {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16)});
}

CommandPacket EepromReadAddress(uint32_t a) {
  return Command(kEepromReadAddress, {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)});
}

DataPacketBytes DataPacket(uint32_t address, uint8_t pageMask, uint8_t flags, uint8_t memory, const uint8_t* data) {
  DataPacketBytes p{};
  p[0] = kDataReport;
  p[1] = static_cast<uint8_t>(address);
  p[2] = static_cast<uint8_t>(address >> 8);
  p[3] = static_cast<uint8_t>(address >> 16);
  p[4] = pageMask;
  p[5] = flags;
  p[6] = memory;
  p[7] = 0;
  // data must point at 128 readable bytes; nothing here checks that.
  std::memcpy(p.data() + 8, data, 128);
  return p;
}

Instruction SignatureInstruction(int32_t chipClass, int32_t subClass, uint8_t k) {
  // Class 0 puts k in byte 2. Other classes put k in byte 1, except subclass 1, which adds k to
  // byte 2: class 1, subclass 1, k=2 gives {0x28, 0, 0x32, 0}.
  if (chipClass == 0) return {0x30, 0, k, 0};
  Instruction in{static_cast<uint8_t>(chipClass == 1 ? 0x28 : 0x30), 0, 0, 0};
  if (subClass == 1) in[2] = static_cast<uint8_t>(0x30 + k);
  else in[1] = k;
  return in;
}

Instruction TargetSerialInstruction(int32_t chipClass, int32_t subClass, uint8_t j) {
  // The first byte alternates with the parity of j, and j/2 goes into byte 2: j=5 gives {0x38, 0,
  // 2, 0}.
  if (chipClass == 0) return {static_cast<uint8_t>(j % 2 == 0 ? 0x30 : 0x38), 0, static_cast<uint8_t>(j / 2), 0};
  if (chipClass == 1) {
    if (subClass == 1) return {0x28, 0, static_cast<uint8_t>(0x30 + j), 0};
    return {0x28, j, 0, 0};
  }
  // Any class other than 0 and 1 gets j in byte 1 and zeros elsewhere.
  return {0, j, 0, 0};
}

Instruction FuseWriteInstruction(int32_t chipClass, int32_t subClass, Instruction command, uint8_t pos, uint8_t value,
                                 uint8_t progMask) {
  // Masking pos keeps the index inside the four-byte instruction. Class 1 with a subclass other
  // than 1 gets the command back unchanged.
  pos &= 3;
  if (chipClass != 1) {
    command[pos] = static_cast<uint8_t>(value & progMask);
  } else if (subClass == 1) {
    command[pos] = static_cast<uint8_t>((value & progMask) | 0x10);
  }
  return command;
}

PageStep NextPageStep(uint16_t pagesize, int r) {
  // For pagesize 256: r=256 gives {0x80, 128, true}, and the next call with r=128 gives {0, 256,
  // false}. Pages of 128 bytes or less always get 0x80 with r unchanged.
  if (pagesize > 128) {
    if (r == pagesize) return {0x80, r - 128, true};
    return {0, pagesize, false};
  }
  return {0x80, r, false};
}

bool ChunkIsBlank(std::span<const uint8_t> flash, uint32_t address, uint16_t pagesize) {
  // The whole page (or 128-byte chunk) the address lies in: every chunk of a
  // page gets the same answer, so a page whose first chunk went out always
  // gets the chunk that completes it.
  const size_t span = pagesize > 128 ? pagesize : 128;
  // For pagesize 256 and address 416, start is 256, so bytes 256-511 decide.
  const size_t start = static_cast<size_t>(address) / span * span;
  // A span starting past the image counts as blank; one running past the end is cut at
  // flash.size().
  if (start >= flash.size()) return true;
  const size_t end = std::min(flash.size(), start + span);
  return std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(start),
                     flash.begin() + static_cast<std::ptrdiff_t>(end), [](uint8_t b) { return b == 0xFF; });
}

bool EnableEchoed(int32_t chipClass, int32_t subClass, const CommandPacket& reply) {
  // Class 1 accepts the byte-2 value only for subclass 1, and the byte-3 value for any subclass.
  // Every other class checks byte 2 only.
  if (chipClass == 1) return (subClass == 1 && reply[2] == 0x53) || reply[3] == 0x69;
  return reply[2] == 0x53;
}

CommandPacket IdentifyCommand() { return Command(kUtility, {0x01, 0, 0, 0, 0x02}); }

// The bool becomes 0 or 1 in byte 3.
CommandPacket SetModeCommand(bool highVoltage) { return Command(kUtility, {0x01, static_cast<uint8_t>(highVoltage)}); }

CommandPacket TargetPowerCommand(bool highVoltageImage, bool on) {
  return Command(kUtility, {0x01, static_cast<uint8_t>(highVoltageImage), 0, 0, static_cast<uint8_t>(on ? 1 : 2)});
}

CommandPacket SupplyCommand(bool supply3v3) {
  return Command(kUtility, {0x01, 0, 0, 0, static_cast<uint8_t>(supply3v3 ? 4 : 3)});
}

CommandPacket SerialNumberCommand() { return Command(kUtility); }

CommandPacket RestartIntoBootLoaderCommand() { return Command(kUtility, {0xAA}); }

// Only element 0 is set; aggregate initialisation zeros the rest.
CommandPacket PresetReply() { return CommandPacket{kCommandReport}; }

UtilityReplyFields ParseUtilityReply(const CommandPacket& r) {
  const uint32_t number = static_cast<uint32_t>(r[2]) | static_cast<uint32_t>(r[3]) << 8 |
                          static_cast<uint32_t>(r[4]) << 16 | static_cast<uint32_t>(r[5]) << 24;
  return {r[0] == 1, number, r[6]};
}

BootReport BootInfoRequest() { return BootReport{kBootInfoReport}; }

BootDeviceInfo ParseBootInfo(const BootReport& r) {
  // Bytes 1-2 are read as a signed value: 0xFF, 0xFF gives -1.
  const auto pageSize = static_cast<int16_t>(static_cast<uint16_t>(r[1] | r[2] << 8));
  const uint32_t flashSize = static_cast<uint32_t>(r[3]) | static_cast<uint32_t>(r[4]) << 8 |
                             static_cast<uint32_t>(r[5]) << 16 | static_cast<uint32_t>(r[6]) << 24;
  return {pageSize, flashSize};
}

BootReport BootDataBlock(uint32_t address, const uint8_t* data) {
  BootReport r{};
  r[0] = kBootDataReport;
  r[1] = static_cast<uint8_t>(address);
  r[2] = static_cast<uint8_t>(address >> 8);
  r[3] = static_cast<uint8_t>(address >> 16);
  // 4 header bytes plus 128 data bytes fill the 132-byte report exactly; data must hold 128 bytes.
  std::memcpy(r.data() + 4, data, kBootBlockSize);
  return r;
}

// The bytes are identical to BootInfoRequest's.
BootReport BootLeaveReport() { return BootReport{kBootInfoReport}; }

}  // namespace quorvel::hid
