#include "sim/hid_wire.h"

namespace quorvel::sim::hidwire {

std::optional<Command> ParseCommand(const uint8_t* data, size_t length) {
  if (data == nullptr || length != kCommandLength || data[0] != kCommandReport) return std::nullopt;
  Command c;
  c.code = data[1];
  for (size_t i = 0; i < c.p.size(); ++i) c.p[i] = data[2 + i];
  return c;
}

std::optional<DataPacket> ParseDataPacket(const uint8_t* data, size_t length) {
  if (data == nullptr || length != kDataPacketLength || data[0] != kDataReport) return std::nullopt;
  DataPacket d;
  d.address = data[1] | (data[2] << 8) | (data[3] << 16);
  d.pageMask = data[4];
  d.flags = data[5];
  d.memory = data[6];
  d.data = data + 8;
  return d;
}

std::optional<SpiRequest> ParseSpiTransfer(const Command& c) {
  const uint8_t control = c.p[5];
  SpiRequest r;
  r.count = control & 0x3F;
  r.selectBefore = (control & 0x80) != 0;
  r.deselectAfter = (control & 0x40) != 0;
  if (r.count > 5) return std::nullopt;
  if (r.count == 0 && !r.selectBefore && !r.deselectAfter) return std::nullopt;
  for (size_t i = 0; i < r.out.size(); ++i) r.out[i] = c.p[i];
  return r;
}

std::array<uint8_t, kBootInfoLength> BootInfo(int16_t pageSize, uint32_t flashSize) {
  const auto ps = static_cast<uint16_t>(pageSize);
  return {kBootInfoReport,
          static_cast<uint8_t>(ps & 0xFF),
          static_cast<uint8_t>(ps >> 8),
          static_cast<uint8_t>(flashSize & 0xFF),
          static_cast<uint8_t>((flashSize >> 8) & 0xFF),
          static_cast<uint8_t>((flashSize >> 16) & 0xFF),
          static_cast<uint8_t>(flashSize >> 24)};
}

std::optional<BootBlock> ParseBootBlock(const uint8_t* data, size_t length) {
  if (data == nullptr || length != kBootReportLength || data[0] != kBootDataReport) return std::nullopt;
  return BootBlock{static_cast<uint32_t>(data[1] | (data[2] << 8) | (data[3] << 16)), data + 4};
}

}  // namespace quorvel::sim::hidwire
