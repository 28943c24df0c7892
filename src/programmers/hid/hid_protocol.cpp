/*
 * Builds the HID programmer's command sequences for each chip class and mode from a few report
 * primitives. Write sends a command or data packet as a feature report, Read8 reads one
 * command-sized reply, and Transfer pairs the two. Every serial Flash wait goes through
 * PollBusyOutcome, which checks the clock for a stop request before each status read. Flash writes
 * keep state across calls in pageRemaining_: BeginFlashWrite resets it to the page size, and
 * WriteFlashChunk and EndFlashWrite advance it through NextPageStep, so a write must begin with
 * BeginFlashWrite.
 */
#include "programmers/hid/hid_protocol.h"

#include <algorithm>
#include <cstring>

#include "core/engine.h"

namespace quorvel::hid {
namespace {

// Poll bound for waits that are not erases; it is also the lower bound of the sector erase limit
// and the high-voltage chip erase limit.
constexpr int kDefaultPollLimit = 2000;
// Chip class numbers compared with Target::chipClass.
constexpr int32_t kAvr = 0, k8051 = 1, kClass7 = 7, kSerialFlash = 8, kClass10 = 10;

// Returns the byte of v starting at bit shift, with higher bits dropped: Byte(0x123456, 8) is
// 0x34. Used to send 24-bit addresses most significant byte first.
uint8_t Byte(uint32_t v, int shift) { return static_cast<uint8_t>(v >> shift); }

}  // namespace

bool HidProtocol::FindProgrammer() {
  return usb_.FindDevice(kHidVendorId, kHidManufacturer, kHidProductId, kHidProduct) == kFound;
}

bool HidProtocol::Write(const CommandPacket& p) {
  return usb_.WriteReport(kFeatureReport, p.data(), p.size()) == kReportOk;
}

bool HidProtocol::Write(const DataPacketBytes& p) {
  return usb_.WriteReport(kFeatureReport, p.data(), p.size()) == kReportOk;
}

// The buffer is zeroed and gets kCommandReport in its first byte before the read, so bytes the
// read does not fill stay zero. The length the backend writes back is not used.
bool HidProtocol::Read8(CommandPacket& reply) {
  reply.fill(0);
  reply[0] = kCommandReport;
  size_t length = reply.size();
  return usb_.ReadReport(kFeatureReport, reply.data(), length) == kReportOk;
}

bool HidProtocol::WriteAndDiscardReply(const CommandPacket& p) {
  if (!Write(p)) return false;
  CommandPacket reply;
  Read8(reply);
  return true;
}

// The caller's buffer must hold length bytes. Its first byte is overwritten with the report id
// before the read, and the returned length is ignored.
bool HidProtocol::ReadBlock(uint8_t reportId, uint8_t* block, size_t length) {
  block[0] = reportId;
  size_t n = length;
  return usb_.ReadReport(kFeatureReport, block, n) == kReportOk;
}

bool HidProtocol::Transfer(const CommandPacket& p, CommandPacket& reply) { return Write(p) && Read8(reply); }

bool HidProtocol::PollBusy(int limit) { return PollBusyOutcome(limit) == HidStatus::Ok; }

// A chip still busy after `limit` polls did not finish its write or erase:
// NoEcho. A failed report, or a stop request between polls: CommError.
HidStatus HidProtocol::PollBusyOutcome(int limit) {
  CommandPacket reply;
  // Bit 0 of the status byte is the busy flag. The limit check follows a busy reply, so up to
  // limit + 1 reads are made: with limit 2000, the 2001st busy reply gives NoEcho.
  for (int polls = 0;; ++polls) {
    if (clock_.Stopping() || !Transfer(Spi({0x05}, kSpiSelect2), reply)) return HidStatus::CommError;
    if (!(reply[1] & 1)) return HidStatus::Ok;
    if (polls >= limit) return HidStatus::NoEcho;
  }
}

HidStatus HidProtocol::Enter(const HidTarget& t) {
  const TChipInfo& info = *t.info;
  // The serial ISP path covers AVR and 8051 without high voltage. It always returns from inside
  // its retry loop, so the setup below runs only for the other cases.
  const bool ispSerial = !t.hv && (t.chipClass == kAvr || t.chipClass == k8051);
  if (ispSerial) {
    if (t.chipClass == kAvr && t.enabledXtal && !Write(Command(kTargetSetup, {0, 0, 1}))) return HidStatus::CommError;
    const bool is8051 = t.chipClass == k8051;
    // AVR sends reset values 1 then 0, and 8051 sends 0 then 1. An 8051 of subClass 1 also ORs
    // 0x10 into both, giving 0x10 then 0x11.
    const uint8_t extra = (is8051 && t.subClass == 1) ? 0x10 : 0;
    const uint8_t first = static_cast<uint8_t>((is8051 ? 0 : 1) | extra);
    const uint8_t second = static_cast<uint8_t>((is8051 ? 1 : 0) | extra);
    // Each try sends both reset values at the current speed, waits WD_RESET after each, and then
    // sends the enable instruction. When EnableEchoed rejects the reply, the next try runs one
    // speed step higher; once speed has passed 5 the result is NoEcho.
    for (int speed = t.speedPosition;;) {
      if (!Write(ResetSpeed(first, static_cast<uint8_t>(speed)))) return HidStatus::CommError;
      clock_.DelayMs(info.WD_RESET);
      if (!Write(ResetSpeed(second, static_cast<uint8_t>(speed)))) return HidStatus::CommError;
      clock_.DelayMs(info.WD_RESET);
      CommandPacket reply;
      if (!Transfer(Spi({0xAC, 0x53, 0x00, 0x00}, kSpi4), reply)) return HidStatus::CommError;
      if (speed > 5) return HidStatus::NoEcho;
      ++speed;
      if (EnableEchoed(t.chipClass, t.subClass, reply)) return HidStatus::Ok;
    }
  }
  // High-voltage mode and classes 4, 7 and 8 send the same three bytes as a target setup and then
  // as an enter command. The bytes are subClass, chipClass, and one bit chosen by the low three
  // bits of speedPosition, so 3 gives 0x08 and 9 gives 0x02. Other ISP classes return Ok with
  // nothing sent.
  if (t.hv || t.chipClass == 4 || t.chipClass == kClass7 || t.chipClass == kSerialFlash) {
    const std::initializer_list<uint8_t> setup = {static_cast<uint8_t>(t.subClass), static_cast<uint8_t>(t.chipClass),
                                                  static_cast<uint8_t>(1u << (t.speedPosition & 7))};
    if (!Write(Command(kTargetSetup, setup)) || !Write(Command(kEnter, setup))) return HidStatus::CommError;
  }
  return HidStatus::Ok;
}

void HidProtocol::Leave(const HidTarget& t) { Write(Command(kLeave, {static_cast<uint8_t>(t.hv ? 0 : 1)})); }

bool HidProtocol::ReadSignature(const HidTarget& t, std::array<uint8_t, 3>& sig) {
  CommandPacket reply;
  // Serial Flash answers a single instruction; the signature is the three reply bytes after the
  // first.
  if (t.chipClass == kSerialFlash) {
    if (!Transfer(Spi({0x9F}, kSpiSelect5), reply)) return false;
    sig = {reply[1], reply[2], reply[3]};
    return true;
  }
  if (!t.hv) {
    // ISP sends one instruction per signature byte, k from 0 to 2, and takes each byte from reply
    // byte 3.
    for (uint8_t k = 0; k < 3; ++k) {
      if (!Transfer(Spi(SignatureInstruction(t.chipClass, t.subClass, k), kSpi4), reply)) return false;
      sig[k] = reply[3];
    }
    return true;
  }
  if (!Write(Command(kHvSelect, {3})) || !Read8(reply)) return false;
  sig = {reply[0], reply[1], reply[2]};
  return true;
}

HidStatus HidProtocol::EraseSerialFlash(const HidTarget& t, int limit) {
  CommandPacket reply;
  if (!Transfer(Spi({0x05}, kSpiSelect2), reply)) return HidStatus::CommError;
  const uint8_t status = reply[1];
  // When any bit of 0x3C is set, the status is rewritten with exactly those bits cleared, since
  // 0xC3 is the complement of 0x3C. It first sends an enable whose opcode depends on subClass:
  // 0x06 for subClass 0, 0x50 otherwise.
  if (status & 0x3C) {
    if (!Transfer(Spi({static_cast<uint8_t>(t.subClass == 0 ? 0x06 : 0x50)}, kSpiSelect1)) ||
        !Transfer(Spi({0x01, static_cast<uint8_t>(status & 0xC3)}, kSpiSelect2)))
      return HidStatus::CommError;
    // The status write is a write cycle of its own: the chip ignores the
    // write enable and the erase until it has finished.
    if (const HidStatus s = PollBusyOutcome(kDefaultPollLimit); s != HidStatus::Ok) return s;
  }
  // Only this final wait uses the caller's limit.
  if (!Transfer(Spi({0x06}, kSpiSelect1)) || !Transfer(Spi({0xC7}, kSpiSelect1))) return HidStatus::CommError;
  return PollBusyOutcome(limit);
}

HidStatus HidProtocol::EraseSector(const HidTarget& t, uint32_t a) {
  // A chip still busy before the erase, even one that ran out of polls, is reported as CommError
  // rather than NoEcho. The address goes most significant byte first: 0x012000 sends 0x01, 0x20,
  // 0x00.
  if (!PollBusy(kDefaultPollLimit) || !Transfer(Spi({0x06}, kSpiSelect1)) ||
      !Transfer(Spi({0x20, Byte(a, 16), Byte(a, 8), Byte(a, 0)}, kSpiSelect4)))
    return HidStatus::CommError;
  // The bound is never below 2000 polls: WD_ERASE 500 gives 2000, and 5000 gives 5000.
  return PollBusyOutcome(std::max<int>(kDefaultPollLimit, t.info->WD_ERASE));
}

HidStatus HidProtocol::Erase(const HidTarget& t) {
  const TChipInfo& info = *t.info;
  // Running out of polls fails the erase, so the high-voltage mode's fixed
  // bound never stops short of the part's own erase time.
  if (t.chipClass == kSerialFlash)
    return EraseSerialFlash(t, t.hv ? std::max<int>(kDefaultPollLimit, info.WD_ERASE) : info.WD_ERASE);
  // Only the low byte of WD_ERASE is sent: 300 sends 0x2C, while the full 300 is still used for
  // the delay.
  const CommandPacket hvErase = Command(kHvErase, {static_cast<uint8_t>(info.WD_ERASE & 0xFF)});
  if (t.hv) {
    // A high-voltage AVR of subClass 2 first gets its default fuse values written, at most three,
    // with zeros for entries past FuseCount.
    if (t.chipClass == kAvr && t.subClass == 2) {
      std::array<uint8_t, 3> d{};
      for (int i = 0; i < info.FuseCount && i < 3; ++i) d[i] = info.FuseDefault[i];
      if (!WriteAndDiscardReply(Command(kHvWriteFuses, {info.FuseCount, d[0], d[1], d[2]})))
        return HidStatus::CommError;
    }
    // Replies are not examined, so once its writes succeed a high-voltage erase returns Ok after
    // the WD_ERASE delay.
    if (t.chipClass == kClass10 && !WriteAndDiscardReply(Command(kHvSelect, {0}))) return HidStatus::CommError;
    if (!WriteAndDiscardReply(hvErase)) return HidStatus::CommError;
    clock_.DelayMs(info.WD_ERASE);
    return HidStatus::Ok;
  }
  CommandPacket reply;
  switch (t.chipClass) {
    case kAvr:
      // Parts with flashsize above 65535 get the instruction twice. Reply byte 2 must echo 0x80,
      // or the result is NoEcho; 8051 below skips this echo check.
      for (int pass = 0; pass < (t.flashsize > 65535 ? 2 : 1); ++pass) {
        if (!Transfer(Spi({0xAC, 0x80, 0, 0}, kSpi4), reply)) return HidStatus::CommError;
        if (reply[2] != 0x80) return HidStatus::NoEcho;
        clock_.DelayMs(info.WD_ERASE);
      }
      return HidStatus::Ok;
    case k8051:
      if (!Transfer(Spi({0xAC, 0x80, 0, 0}, kSpi4), reply)) return HidStatus::CommError;
      clock_.DelayMs(info.WD_ERASE);
      return HidStatus::Ok;
    // Class 7 in ISP mode uses the high-voltage erase command. Any other class returns Ok with
    // nothing sent.
    case kClass7:
      if (!WriteAndDiscardReply(hvErase)) return HidStatus::CommError;
      clock_.DelayMs(info.WD_ERASE);
      return HidStatus::Ok;
    default: return HidStatus::Ok;
  }
}

bool HidProtocol::BeginFlashRead(const HidTarget& t, uint32_t s) {
  // Serial Flash sends one read instruction at s, kept selected, and then the address packet once.
  // ReadFlashBlock then reads blocks with no per-block address until EndFlashRead deselects.
  if (t.chipClass == kSerialFlash)
    return Transfer(Spi({0x0B, Byte(s, 16), Byte(s, 8), Byte(s, 0), 0xFF}, kSpiSelectKeep5)) &&
           Write(FlashReadAddress(s));
  if (t.chipClass == kClass10) return WriteAndDiscardReply(Command(kHvSelect, {0}));
  return true;
}

bool HidProtocol::ReadFlashBlock(const HidTarget& t, uint32_t a, uint8_t* block) {
  // Other classes send the block's address before each read.
  if (t.chipClass != kSerialFlash && !Write(FlashReadAddress(a))) return false;
  return ReadBlock(kBlockReport, block, kHidBlockSize);
}

bool HidProtocol::EndFlashRead(const HidTarget& t) {
  return t.chipClass != kSerialFlash || Transfer(Spi({}, kSpiDeselect));
}

bool HidProtocol::BeginFlashWrite(const HidTarget& t) {
  // Reset here so that the first chunk starts a page.
  pageRemaining_ = t.pagesize;
  if (t.chipClass == kSerialFlash) return PollBusy(kDefaultPollLimit);
  if (t.chipClass == kClass10) return WriteAndDiscardReply(Command(kHvSelect, {0}));
  return true;
}

bool HidProtocol::SendFlashChunk(const HidTarget& t, std::span<const uint8_t> flash, uint32_t a, uint8_t mask,
                                 uint8_t flags, bool skipTest) {
  // With skipTest set on a highSpeed target, a chunk that ChunkIsBlank reports blank is not sent
  // at all.
  if (skipTest && t.highSpeed && ChunkIsBlank(flash, a, t.pagesize)) return true;
  uint8_t data[kHidBlockSize];
  // Bytes past the buffer's end are sent as 0xFF. A 300-byte buffer with a = 256 copies 44 bytes
  // and pads 84, and an a at or beyond the end sends all 0xFF.
  std::memset(data, 0xFF, sizeof data);
  if (a < flash.size()) std::memcpy(data, flash.data() + a, std::min<size_t>(kHidBlockSize, flash.size() - a));
  return Write(DataPacket(a, mask, flags, kMemFlash, data));
}

bool HidProtocol::WriteFlashChunk(const HidTarget& t, std::span<const uint8_t> flash, uint32_t a) {
  if (t.chipClass == kSerialFlash) {
    // Each chunk advances the page count. At a page start on subClass 0, the chip must be idle and
    // then gets an enable and an addressed instruction, kept selected for the data packet.
    if (t.pagesize > 128) {
      const PageStep step = NextPageStep(t.pagesize, pageRemaining_);
      pageRemaining_ = step.r;
      if (step.pageStart && t.subClass == 0) {
        if (!PollBusy(kDefaultPollLimit) || !Transfer(Spi({0x06}, kSpiSelect1)) ||
            !Transfer(Spi({0x02, Byte(a, 16), Byte(a, 8), Byte(a, 0), 0xFF}, kSpiSelectKeep4)))
          return false;
      }
      if (!SendFlashChunk(t, flash, a, 0, step.flags, true)) return false;
    }
    // When the count equals the page size again, subClass 0 deselects to close the page.
    if (pageRemaining_ == t.pagesize && t.subClass == 0 && !Transfer(Spi({}, kSpiDeselect))) return false;
    return true;
  }
  const PageStep step = NextPageStep(t.pagesize, pageRemaining_);
  pageRemaining_ = step.r;
  return SendFlashChunk(t, flash, a, FlashPageMask(t.pagesize), step.flags, true);
}

bool HidProtocol::EndFlashWrite(const HidTarget& t, std::span<const uint8_t> flash, uint32_t a) {
  if (t.chipClass == kSerialFlash) {
    // A page left open is deselected on subClass 0, and the write counts as done only once the
    // chip is no longer busy.
    if (pageRemaining_ != t.pagesize && t.subClass == 0 && !Transfer(Spi({}, kSpiDeselect))) return false;
    return PollBusy(kDefaultPollLimit);
  }
  // When the end is not on a page boundary, one more chunk is sent at end with the blank test off,
  // so it always goes out. Page size 256 and end 384 send the chunk at 384.
  if (t.pagesize > 128 && a % t.pagesize != 0) {
    const PageStep step = NextPageStep(t.pagesize, pageRemaining_);
    pageRemaining_ = step.r;
    return SendFlashChunk(t, flash, a, FlashPageMask(t.pagesize), step.flags, false);
  }
  return true;
}

bool HidProtocol::BeginEepromRead(const HidTarget& t) {
  return t.chipClass != kClass10 || WriteAndDiscardReply(Command(kHvSelect, {1}));
}

bool HidProtocol::ReadEepromBlock(const HidTarget& t, uint32_t a, uint8_t* block) {
  const size_t size = Programmer::EepromBlockSize(t);
  // A 128-byte block uses the block report; any other size uses the small block report.
  return Write(EepromReadAddress(a)) && ReadBlock(size == 128 ? kBlockReport : kSmallBlockReport, block, size);
}

bool HidProtocol::BeginEepromWrite(const HidTarget& t) { return BeginEepromRead(t); }

bool HidProtocol::WriteEepromChunk(const HidTarget& t, uint32_t a, const uint8_t* data) {
  const TChipInfo& info = *t.info;
  return Write(
      DataPacket(a, EepromPageMask(t.hv, info.EepromPageSize), EepromFlags(info.EepromSize), kMemEeprom, data));
}

bool HidProtocol::WriteFuses(const HidTarget& t, const std::array<uint8_t, 3>& v) {
  const TChipInfo& info = *t.info;
  // High voltage writes all three values in one command with FuseCount. ISP sends one instruction
  // per fuse, at most three, each followed by WD_FUSE.
  if (t.hv) return WriteAndDiscardReply(Command(kHvWriteFuses, {info.FuseCount, v[0], v[1], v[2]}));
  for (int i = 0; i < info.FuseCount && i < 3; ++i) {
    const Instruction in =
        FuseWriteInstruction(t.chipClass, t.subClass, info.FuseWCMD[i], info.FuseWPos, v[i], info.FuseProgMask[i]);
    if (!Transfer(Spi(in, kSpi4))) return false;
    clock_.DelayMs(info.WD_FUSE);
  }
  return true;
}

bool HidProtocol::ReadFuses(const HidTarget& t, std::array<uint8_t, 3>& values) {
  const TChipInfo& info = *t.info;
  CommandPacket reply;
  if (t.hv) {
    if (!Write(Command(kHvReadFuses, {info.FuseCount})) || !Read8(reply)) return false;
    for (int i = 0; i < info.FuseCount && i < 3; ++i) values[i] = reply[i];
    return true;
  }
  for (int i = 0; i < info.FuseCount && i < 3; ++i) {
    if (!Transfer(Spi(info.FuseRCMD[i], kSpi4), reply)) return false;
    // FuseRPos & 3 keeps the reply index in 0..3.
    values[i] = reply[info.FuseRPos & 3];
  }
  return true;
}

bool HidProtocol::WriteLock(const HidTarget& t, uint8_t v) {
  const TChipInfo& info = *t.info;
  const int pos = info.LockWPos & 3;
  if (t.hv) return WriteAndDiscardReply(Command(kHvWriteLock, {static_cast<uint8_t>(info.LockWCMD[pos] | v)}));
  Instruction in = info.LockWCMD;
  switch (t.chipClass) {
    case kAvr:
      in[pos] |= v;
      if (!Transfer(Spi(in, kSpi4))) return false;
      clock_.DelayMs(info.WD_LOCK);
      return true;
    case k8051: {
      // Counted in a wider integer so that a limit of 0xFF ends after 0xFF.
      const int limit = in[pos] & v;
      // Steps the byte at pos from 0xE1 up to in[pos] & v, with one write and one WD_LOCK delay
      // each. A limit of 0xE3 sends 0xE1, 0xE2 and 0xE3; a limit below 0xE1 sends nothing.
      for (int mode = 0xE1; mode <= limit; ++mode) {
        in[pos] = static_cast<uint8_t>(mode);
        if (!Transfer(Spi(in, kSpi4))) return false;
        clock_.DelayMs(info.WD_LOCK);
      }
      return true;
    }
    case kSerialFlash:
      // Only subClass 0 and 1 get an enable first; other subClasses write the status directly.
      if ((t.subClass == 0 || t.subClass == 1) &&
          !Transfer(Spi({static_cast<uint8_t>(t.subClass == 0 ? 0x06 : 0x50)}, kSpiSelect1)))
        return false;
      // Done only once the status register's write cycle has ended.
      return Transfer(Spi({0x01, v}, kSpiSelect2)) && PollBusy(kDefaultPollLimit);
    default: return true;
  }
}

bool HidProtocol::ReadLock(const HidTarget& t, uint8_t& value) {
  const TChipInfo& info = *t.info;
  CommandPacket reply;
  if (t.hv) {
    // High voltage takes reply byte 0, serial Flash takes its status byte, and other ISP classes
    // take the reply byte at LockRPos & 3.
    if (!Write(Command(kHvReadLock)) || !Read8(reply)) return false;
    value = reply[0];
    return true;
  }
  if (t.chipClass == kSerialFlash) {
    if (!Transfer(Spi({0x05}, kSpiSelect2), reply)) return false;
    value = reply[1];
    return true;
  }
  if (!Transfer(Spi(info.LockRCMD, kSpi4), reply)) return false;
  value = reply[info.LockRPos & 3];
  return true;
}

bool HidProtocol::ReadCalibration(const HidTarget& t, std::array<uint8_t, 4>& values) {
  const uint8_t mask = t.info->CalibMask;
  // A zero CalibMask reads nothing and leaves values untouched.
  if (mask == 0) return true;
  CommandPacket reply{};
  if (t.hv) {
    if (!Write(Command(kHvReadCalibration, {4})) || !Read8(reply)) return false;
    // Only entries whose mask bit is set are replaced: mask 0x5 fills entries 0 and 2.
    for (int j = 0; j < 4; ++j)
      if (mask & (1u << j)) values[j] = reply[j];
    return true;
  }
  bool sent = false;
  // One read instruction is sent per set mask bit, with j as the byte index.
  for (uint8_t j = 0; j < 4; ++j) {
    if (mask & (1u << j)) {
      if (!Transfer(Spi({0x38, 0, j, 0}, kSpi4), reply)) return false;
      sent = true;
    }
    if (sent) values[j] = reply[3];
  }
  return true;
}

bool HidProtocol::ReadTargetSerial(const HidTarget& t, std::array<uint8_t, 24>& bytes) {
  CommandPacket reply;
  if (t.hv) {
    // High voltage uses the same select-3 command as ReadSignature and fills only bytes 0 to 2;
    // the other 21 keep their values.
    if (!Write(Command(kHvSelect, {3})) || !Read8(reply)) return false;
    bytes[0] = reply[0], bytes[1] = reply[1], bytes[2] = reply[2];
    return true;
  }
  for (uint8_t j = 0; j < 24; ++j) {
    if (!Transfer(Spi(TargetSerialInstruction(t.chipClass, t.subClass, j), kSpi4), reply)) return false;
    bytes[j] = reply[3];
  }
  return true;
}

// ---- Offline image store ----

int HidProtocol::ImageBlockCode() {
  CommandPacket reply;
  // Returns -1 when the transfer fails, otherwise reply byte 6 as a value in 0..255.
  if (!Transfer(Command(kImageInfo), reply)) return -1;
  return reply[6];
}

bool HidProtocol::WriteImageChunk(uint32_t address, uint8_t pageMask, uint8_t flags, const uint8_t* data) {
  return Write(DataPacket(address, pageMask, flags, kMemImage, data));
}

bool HidProtocol::EndImageDownload() { return Write(Command(kImageAddress, {0, 0, 0, 1})); }

bool HidProtocol::ReadImageBlock(uint32_t a, uint8_t* block) {
  // The address goes least significant byte first, with bits above 24 dropped: 0x012345 sends
  // 0x45, 0x23, 0x01.
  const uint8_t bytes[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16)};
  return Write(Command(kImageAddress, {bytes[0], bytes[1], bytes[2]})) && ReadBlock(kBlockReport, block, kHidBlockSize);
}

}  // namespace quorvel::hid
