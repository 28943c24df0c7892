/*
 * Simulates the USB HID programmer at the level of feature reports. Each set report is decoded as
 * a boot-loader report, a command or a data packet, and drives the simulated serial chip or the
 * high-voltage socket. Each get report returns the last reply or a read block taken from the
 * current stream. The stream is set by an address command and advances with each block. Time is
 * charged per report and per byte exchanged. It is advanced at once on a simulated clock, or slept
 * at the end of the report on a real one. A restart command only sets a pending flag; the next
 * report or handle close turns the device into its boot loader, whose reports write the
 * application Flash.
 */
#include "sim/hid_firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "sim/faults.h"
#include "sim/spi_chip.h"
#include "sim/timing.h"
#include "sim/transfer_log.h"

namespace quorvel::sim {
namespace {

using namespace hidwire;

// Polling for a programmed byte gives up after 30 ms of clock time. An EEPROM byte of 0xFF is not
// polled; it gets a fixed 10 ms wait instead.
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kPollLimitNs = 30 * kNsPerMs;
constexpr uint64_t kBlindEepromWaitNs = 10 * kNsPerMs;
// The image store holds 512 blocks: 65536 bytes with 128-byte blocks, or 131072 with 256-byte
// blocks.
constexpr uint32_t kImageBlocks = 512;

// Where the application carries its tag and version byte.
constexpr size_t kTagOffset = 0x100;
constexpr char kFirmwareTag[] = "VEVAVI-FW:";
// sizeof counts the terminating NUL, so the length leaves it out and the version byte sits right
// after the tag, at 0x100 + kTagLength.
constexpr size_t kTagLength = sizeof kFirmwareTag - 1;

// SCK of the speed positions of the 0x0D command.
uint32_t SpeedHz(int speed) {
  // The position is clamped to 0..6, and positions 0 and 1 both run at 1 MHz. Callers turn this
  // into the time of one byte as 8e9 / Hz ns: 8000 ns at 1 MHz, 500000 ns at 16 kHz.
  static constexpr uint32_t kHz[] = {1000000, 1000000, 500000, 250000, 100000, 32000, 16000};
  if (speed < 0) speed = 0;
  if (speed > 6) speed = 6;
  return kHz[speed];
}

std::string Hex(uint32_t v, int digits) {
  char b[16];
  // Gives zero-padded uppercase hex for messages; Hex(0x1A, 6) gives "00001A".
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// The version carried by a valid application, or -1.
int ApplicationVersion(const std::vector<uint8_t>& flash, size_t usable) {
  // Both the stored Flash and its usable part must reach past the version byte. A version byte
  // above 15 counts as no application.
  if (flash.size() < kTagOffset + kTagLength + 1 || usable < kTagOffset + kTagLength + 1) return -1;
  if (std::memcmp(flash.data() + kTagOffset, kFirmwareTag, kTagLength) != 0) return -1;
  const uint8_t v = flash[kTagOffset + kTagLength];
  return v <= 15 ? v : -1;
}

}  // namespace

std::vector<uint8_t> SimulatedFirmwareImage(uint8_t version, size_t length) {
  // The image is always at least long enough to hold the tag and the version byte.
  length = std::max(length, kTagOffset + kTagLength + 1);
  std::vector<uint8_t> image(length);
  // A jump table and code-like filler; only the tag and version matter.
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  for (size_t i = 0; i < 0x40; i += 4) {
    image[i] = 0x0C;
    image[i + 1] = 0x94;
  }
  std::memcpy(image.data() + kTagOffset, kFirmwareTag, kTagLength);
  // Only the low four bits of the version are kept, so version 0x13 is stored as 3.
  image[kTagOffset + kTagLength] = static_cast<uint8_t>(version & 0x0F);
  return image;
}

// A VirtualClock or DeviceClock counts as simulated. This decides whether Elapse advances the
// clock at once or saves the time for Flush.
HidProgrammerModel::HidProgrammerModel(Clock& clock, Setup setup, SpiChip* chip, HvSocket* hv)
    : clock_(clock),
      simulatedClock_(dynamic_cast<VirtualClock*>(&clock) != nullptr || dynamic_cast<DeviceClock*>(&clock) != nullptr),
      setup_(std::move(setup)),
      chip_(chip),
      hv_(hv),
      appFlash_(kBootFlashSize, 0xFF) {
  // Without the high-voltage model the programmer never starts in high-voltage mode.
  if (!setup_.highVoltageModel) setup_.startInHighVoltageMode = false;
  hvMode_ = setup_.startInHighVoltageMode;
  version_ = setup_.version & 0x0F;
  // Unless the model starts in the boot loader, the application Flash gets a valid image carrying
  // version_. PowerUpWith and LeaveBootLoader later test Flash like this with ApplicationVersion.
  if (!setup_.startInBootLoader) {
    const std::vector<uint8_t> app = SimulatedFirmwareImage(version_);
    std::copy(app.begin(), app.end(), appFlash_.begin());
  }
  inBootLoader_ = setup_.startInBootLoader;
  image_.assign(ImageCapacity(), 0xFF);
  byteNs_ = 8000000000ull / SpeedHz(speed_);
}

// Both spans must match the store sizes exactly, or nothing changes. Afterwards the model is in
// the boot loader exactly when the application has no valid tag. generation_ is bumped, as on each
// restart.
bool HidProgrammerModel::PowerUpWith(std::span<const uint8_t> application, std::span<const uint8_t> image) {
  if (application.size() != appFlash_.size() || image.size() != image_.size()) return false;
  std::copy(application.begin(), application.end(), appFlash_.begin());
  std::copy(image.begin(), image.end(), image_.begin());
  const int v = ApplicationVersion(appFlash_, BootUsableSize());
  inBootLoader_ = v < 0;
  if (v >= 0) version_ = static_cast<uint8_t>(v);
  ++generation_;
  return true;
}

size_t HidProgrammerModel::ImageCapacity() const {
  // Block code 2 means 256-byte blocks; any other code gives 128.
  const size_t block = setup_.imageBlockCode == 2 ? 256 : 128;
  return kImageBlocks * block;
}

HidIdentity HidProgrammerModel::Identity() const {
  // The boot loader answers with its own product ID, so after a restart the host sees a different
  // identity.
  if (inBootLoader_) return {kVendorId, kBootProductId, u"morvantlabs", u"ROVerev"};
  return {kVendorId, kProductId, u"morvantlabs", u"VEVAVI"};
}

// ---- Reports -----------------------------------------------------------------

bool HidProgrammerModel::Silent() const { return faults_ && faults_->NoAnswer(); }

bool HidProgrammerModel::Logging() const { return log_ && log_->Enabled(); }

void HidProgrammerModel::Event(const std::string& text) const {
  if (Logging()) log_->Line("hid  event %s", text.c_str());
}

// Records the reason in refusals_ and always returns false, so callers can return it directly.
bool HidProgrammerModel::Refuse(const char* what, const std::string& why) {
  refusals_.push_back(why);
  if (Logging()) log_->Line("hid  %s refused: %s", what, why.c_str());
  return false;
}

// On a real clock the time is only summed here. Flush sleeps it in one go, so a report with many
// byte exchanges sleeps once rather than once per byte.
void HidProgrammerModel::Elapse(uint64_t ns) {
  if (simulatedClock_) {
    AdvanceOrSleep(clock_, ns);
  } else {
    pendingNs_ += ns;
  }
}

void HidProgrammerModel::Flush() {
  if (pendingNs_ == 0) return;
  AdvanceOrSleep(clock_, pendingNs_);
  pendingNs_ = 0;
}

// One report on the bus: its frame and latency pass; false when the fault plan fails it.
bool HidProgrammerModel::ReportArrives(const std::string& what) {
  // The USB frame time only advances a simulated clock, while the configured latency is slept on a
  // real one too. Both pass before the fault plan is asked, so a failed report still costs its
  // time. A report failed by the plan is logged but not added to refusals_.
  ++reports_;
  AdvanceIfSimulated(clock_, kUsbFrameNs);
  AdvanceOrSleep(clock_, uint64_t{setup_.latencyUs} * 1000);
  if (faults_ && faults_->NextTransferFails()) {
    if (Logging())
      log_->Line("hid  %s failed (fault plan, report %llu)", what.c_str(), static_cast<unsigned long long>(reports_));
    return false;
  }
  return true;
}

bool HidProgrammerModel::SetFeature(const uint8_t* data, size_t length) {
  const std::string what = "set" + std::to_string(data[0]);
  // After the restart command, any set report completes the restart and is refused without
  // reaching the bus. So it is never counted by the fault plan.
  if (restartPending_) {
    // The programmer has gone to its boot loader; this handle talks to no one.
    Restart();
    return Refuse(what.c_str(), "the device has re-enumerated");
  }
  if (!ReportArrives(what)) return false;
  if (Logging()) log_->Bytes("hid ", what, std::span<const uint8_t>(data, length));
  std::string why;
  bool ok = false;
  // The boot loader decodes its own reports. Otherwise a report is tried first as a command, then
  // as a data packet.
  if (inBootLoader_) {
    ok = BootSetFeature(data, length, why);
  } else if (const auto c = ParseCommand(data, length)) {
    ok = Command(*c, why);
  } else if (const auto d = ParseDataPacket(data, length)) {
    ok = DataPacket(*d, why);
  } else {
    why = "report " + std::to_string(data[0]) + " of " + std::to_string(length) +
          " bytes (commands are report 1 of 8 bytes, data packets report 2 of 136)";
  }
  // Pending time is slept before a refusal as well, so a refused report takes as long as an
  // accepted one.
  Flush();
  return ok ? true : Refuse(what.c_str(), why);
}

bool HidProgrammerModel::GetFeature(uint8_t* data, size_t length) {
  const uint8_t id = data[0];
  const std::string what = "get" + std::to_string(id);
  // While a restart is pending, only the 8-byte reply report can still be read, so the host can
  // fetch the answer to the restart command. That read then completes the restart at its end.
  if (restartPending_ && (id != kCommandReport || length != kCommandLength)) {
    Restart();
    return Refuse(what.c_str(), "the device has re-enumerated");
  }
  if (!ReportArrives(what)) return false;
  std::string why;
  bool ok = false;
  if (inBootLoader_) {
    ok = BootGetFeature(data, length, why);
  } else if (id == kCommandReport) {
    if (length == kCommandLength) {
      std::copy(reply_.begin(), reply_.end(), data);
      ok = true;
    } else {
      why = "reply report 1 read with " + std::to_string(length) + " bytes, it has 8";
    }
  } else {
    ok = ReadBlock(id, data, length, why);
  }
  Flush();
  if (!ok) return Refuse(what.c_str(), why);
  if (Logging()) log_->Bytes("hid ", what, std::span<const uint8_t>(&id, 1), std::span<const uint8_t>(data, length));
  if (restartPending_) Restart();
  return true;
}

void HidProgrammerModel::HandleClosed() {
  if (restartPending_) Restart();
}

// ---- Commands ------------------------------------------------------------------

bool HidProgrammerModel::Command(const hidwire::Command& c, std::string& why) {
  // Each command starts from a zeroed reply, so bytes it does not set read back as 0.
  reply_.fill(0);
  const auto& p = c.p;
  switch (c.code) {
    case kHvPrepare:
    case kHvErase:
    case kHvCalibration:
    case kHvFuseRead:
    case kHvFuseWrite:
    case kHvLockRead:
    case kHvLockWrite: return HvCommand(c, why);
    case kFlashReadAddress:
      stream_ = Stream::kFlash;
      streamAddress_ = Address24(c);
      return true;
    case kEepromReadAddress:
      stream_ = Stream::kEeprom;
      streamAddress_ = Address16(c);
      return true;
    case kTargetSetup:
      // The chip class stored here decides TargetFamily until ReleaseTarget clears setupValid_.
      setupValid_ = true;
      setupSubClass_ = p[0];
      setupChipClass_ = p[1];
      setupClock_ = p[2];
      return true;
    case kEnter:
      if (UsesHvSocket()) {
        if (hv_ && !Silent()) hv_->Enter();
        hvEntered_ = true;
      } else if (TargetFamily() == Family::kSerialFlash) {
        SetResetLine(true);  // chip select inactive until the first transfer
      }
      // The extended address byte is taken as 0 after entry. SelectExtendedAddress therefore sends
      // 0x4D only once an address above the first 128 KiB is used.
      extendedAddress_ = 0;
      return true;
    case kLeave: ReleaseTarget(); return true;
    case kResetAndSpeed:
      speed_ = p[1];
      byteNs_ = 8000000000ull / SpeedHz(speed_);
      // Bit 0 of p[0] selects the AT89S reset polarity. Driving the line to that level then
      // asserts reset for either family: high for AT89S, low for AVR. The opcodes for Flash read,
      // EEPROM read, Flash write and EEPROM write are taken from p[2] onward.
      at89Reset_ = (p[0] & 0x01) != 0;
      for (size_t i = 0; i < ops_.size(); ++i) ops_[i] = p[2 + i];
      extendedAddress_ = 0;
      SetResetLine(at89Reset_);
      return true;
    case kSpiTransfer: {
      const auto r = ParseSpiTransfer(c);
      if (!r) {
        why = "SpiTransfer control byte " + Hex(p[5], 2) + " (1 to 5 bytes, or a bare select change)";
        return false;
      }
      // For serial Flash the reset line is the chip select: low selects before the bytes, and high
      // deselects after them. Each byte's reply lands in reply_ in order.
      if (r->selectBefore) SetResetLine(false);
      for (uint8_t i = 0; i < r->count; ++i) reply_[i] = Exchange(r->out[i]);
      if (r->deselectAfter) SetResetLine(true);
      return true;
    }
    case kUtility: return Utility(c, why);
    case kImageAddress:
      // p[3] = 1 only marks the download complete, and 0 starts an image read stream; any other
      // value is refused.
      if (p[3] == 1) {
        imageComplete_ = true;
        Event("image download complete");
        return true;
      }
      if (p[3] != 0) {
        why = "image command with byte 5 = " + std::to_string(p[3]);
        return false;
      }
      stream_ = Stream::kImage;
      streamAddress_ = Address24(c);
      return true;
    default: why = "unknown command " + Hex(c.code, 2); return false;
  }
}

bool HidProgrammerModel::HvCommand(const hidwire::Command& c, std::string& why) {
  const auto& p = c.p;
  if (c.code == kHvPrepare && (p[0] == 0 || p[0] == 1)) return true;  // Flash / EEPROM access of other families
  if (!hvMode_) {
    why = "high-voltage command " + Hex(c.code, 2) + " in ISP mode";
    return false;
  }
  // While the no-answer fault is active the socket is never touched, and every reply byte reads
  // 0xFF.
  HvSocket* hv = Silent() ? nullptr : hv_;
  switch (c.code) {
    case kHvPrepare:
      if (p[0] != 3) {
        why = "command 01 with selector " + std::to_string(p[0]);
        return false;
      }
      for (int k = 0; k < 3; ++k) reply_[k] = hv ? hv->Signature(k) : 0xFF;
      return true;
    case kHvErase:
      if (hv) hv->ChipErase();
      // The erase takes p[0] milliseconds of clock time, even with no socket.
      Elapse(uint64_t{p[0]} * kNsPerMs);
      return true;
    case kHvCalibration:
      // p[0] asks for calibration bytes, but at most four are returned.
      for (int j = 0; j < std::min<int>(p[0], 4); ++j) reply_[j] = hv ? hv->Calibration(j) : 0xFF;
      return true;
    case kHvFuseRead:
      if (p[0] > 3) {
        why = "fuse read of " + std::to_string(p[0]) + " bytes";
        return false;
      }
      for (int i = 0; i < p[0]; ++i) reply_[i] = hv ? hv->ReadFuse(i) : 0xFF;
      return true;
    case kHvFuseWrite:
      if (p[0] > 3) {
        why = "fuse write of " + std::to_string(p[0]) + " bytes";
        return false;
      }
      for (int i = 0; i < p[0]; ++i) {
        if (hv) hv->WriteFuse(i, p[1 + i]);
      }
      return true;
    case kHvLockRead: reply_[0] = hv ? hv->ReadLock() : 0xFF; return true;
    case kHvLockWrite:
      if (hv) hv->WriteLock(p[0]);
      return true;
    default: why = "unknown command " + Hex(c.code, 2); return false;
  }
}

uint32_t HidProgrammerModel::SupplyMillivolts() const {
  if (!powerOn_) return 0;
  return supply3v3_ ? 3300 : 5000;
}

uint8_t HidProgrammerModel::VersionCode() const {
  // The high-voltage model reports its version in the high nibble: version 5 reads 0x50 there, and
  // 0x05 on the other model.
  return setup_.highVoltageModel ? static_cast<uint8_t>(version_ << 4) : version_;
}

bool HidProgrammerModel::Utility(const hidwire::Command& c, std::string& why) {
  const auto& p = c.p;
  // Writes a 32-bit value little-endian into reply bytes 2 to 5, so 0x12345678 becomes 78 56 34
  // 12.
  auto put32 = [this](uint32_t v) {
    for (int i = 0; i < 4; ++i) reply_[2 + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  switch (p[0]) {
    case 0x00:
      if (p[2] == 0x01) {  // ISP line test
        ispLine_ = (p[3] >= 1 && p[3] <= 6) ? p[3] : 0;
        const bool dead = std::count(setup_.deadIspLines.begin(), setup_.deadIspLines.end(), ispLine_) > 0;
        const bool supplied = ispLine_ != 6 || powerOn_;
        reply_[7] = (ispLine_ != 0 && !dead && supplied) ? 1 : 0;
        return true;
      }
      if (p[2] != 0) {
        why = "utility 00 with byte 4 = " + std::to_string(p[2]);
        return false;
      }
      put32(setup_.serialNumber);
      reply_[6] = setup_.imageBlockCode;
      return true;
    case 0x01:
      switch (p[4]) {
        case 0:
          // Selector 0 picks the mode. High-voltage mode needs the high-voltage model and p[1] =
          // 1, and it also switches the ISP supply off.
          hvMode_ = setup_.highVoltageModel && p[1] == 1;
          if (hvMode_) powerOn_ = false;  // the socket has its own supply
          break;
        case 1: powerOn_ = true; break;
        case 2: powerOn_ = false; break;
        case 3: supply3v3_ = false; break;
        case 4: supply3v3_ = true; break;
        default: why = "utility 01 with byte 6 = " + std::to_string(p[4]); return false;
      }
      // Every accepted utility 01 reports the mode, the supply in millivolts (0, 3300 or 5000) and
      // the version code, whatever it changed.
      reply_[0] = hvMode_ ? 1 : 0;
      put32(SupplyMillivolts());
      reply_[6] = VersionCode();
      return true;
    case 0x02: {  // socket pin test
      socketPin_ = (p[3] >= 1 && p[3] <= 45) ? p[3] : 0;
      const bool dead = std::count(setup_.deadSocketPins.begin(), setup_.deadSocketPins.end(), socketPin_) > 0;
      // Socket pins 1 to 45 exist only on the high-voltage model; on the other model every pin
      // test fails.
      reply_[7] = (setup_.highVoltageModel && socketPin_ != 0 && !dead) ? 1 : 0;
      return true;
    }
    case 0xAA:
      // The restart itself waits for the next report or a handle close, so the reply to this
      // command can still be read.
      restartPending_ = true;
      Event("restart into the boot loader");
      return true;
    default: why = "utility with byte 2 = " + Hex(p[0], 2); return false;
  }
}

// ---- Target lines and the serial interface ---------------------------------------

HidProgrammerModel::Family HidProgrammerModel::TargetFamily() const {
  // Chip class 0 is split by the reset polarity. Without a valid setup, the polarity alone chooses
  // between AT89S and AVR.
  if (setupValid_) {
    switch (setupChipClass_) {
      case 0: return at89Reset_ ? Family::kAt89 : Family::kAvr;
      case 1: return Family::kAt89;
      case 8: return Family::kSerialFlash;
      default: return Family::kOther;
    }
  }
  return at89Reset_ ? Family::kAt89 : Family::kAvr;
}

bool HidProgrammerModel::UsesHvSocket() const { return hvMode_ && TargetFamily() != Family::kSerialFlash; }

void HidProgrammerModel::SetResetLine(bool high) {
  resetHigh_ = high;
  resetDriven_ = true;
  // The level is recorded even when the target is silent, so ReleaseTarget still knows that the
  // line was driven.
  if (chip_ && !Silent()) chip_->SetReset(high);
}

void HidProgrammerModel::ReleaseTarget() {
  if (hvEntered_ && hv_ && !Silent()) hv_->Leave();
  hvEntered_ = false;
  // Only a line this model drove is set back, so a release with no earlier drive leaves the chip
  // alone.
  if (resetDriven_) {
    // Released lines settle at the target's own level: AVR and serial Flash
    // pull RESET / chip select up, AT89S pulls RST down.
    SetResetLine(TargetFamily() != Family::kAt89);
    resetDriven_ = false;
  }
  setupValid_ = false;
  stream_ = Stream::kNone;
  // A page that was loaded but never committed is dropped, leaving only an event in the log.
  if (pageHasData_) Event("a loaded page was left unwritten");
  pageHasData_ = false;
}

uint8_t HidProgrammerModel::Exchange(uint8_t mosi) {
  // The byte's time passes even when nothing answers. A speed position below fastestSpeed is a
  // faster clock than the target can follow, so it reads 0xFF without reaching the chip.
  Elapse(byteNs_);
  if (!chip_ || Silent()) return 0xFF;
  if (speed_ < setup_.fastestSpeed) return 0xFF;  // the target cannot follow this clock
  return chip_->Transfer(mosi);
}

std::array<uint8_t, 4> HidProgrammerModel::Isp(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return {Exchange(b0), Exchange(b1), Exchange(b2), Exchange(b3)};
}

void HidProgrammerModel::SelectExtendedAddress(uint32_t address) {
  // The extended byte is bits 17 to 24 of the byte address, which are bits 16 and up of the word
  // address. Byte address 0x23456 gives 1.
  const int ext = static_cast<int>((address >> 17) & 0xFF);
  if (ext == extendedAddress_) return;
  Isp(0x4D, 0x00, static_cast<uint8_t>(ext), 0x00);
  extendedAddress_ = ext;
}

uint8_t HidProgrammerModel::IspReadFlash(uint32_t a) {
  // AT89S takes a byte address in two bytes. AVR takes a word address and puts a & 1 into opcode
  // bit 3 to choose the odd byte. For a = 0x1235 and ops_[0] = 0x20 the AVR instruction is 28 09
  // 1A 00, and the data is the fourth reply.
  if (TargetFamily() == Family::kAt89) return Isp(ops_[0], (a >> 8) & 0xFF, a & 0xFF, 0)[3];
  SelectExtendedAddress(a);
  const uint8_t op = static_cast<uint8_t>(ops_[0] | ((a & 1) << 3));
  return Isp(op, (a >> 9) & 0xFF, (a >> 1) & 0xFF, 0)[3];
}

uint8_t HidProgrammerModel::IspReadEeprom(uint32_t a) { return Isp(ops_[1], (a >> 8) & 0xFF, a & 0xFF, 0)[3]; }

bool HidProgrammerModel::PollUntil(uint8_t expected, const std::function<uint8_t()>& read) {
  // The limit is measured on the clock, and each read advances it through Exchange, so the loop
  // ends even when the byte never matches. Flush makes a real clock sleep the reads' time before
  // each check.
  const uint64_t start = clock_.NowNs();
  while (clock_.NowNs() - start < kPollLimitNs) {
    Flush();
    if (read() == expected) return true;  // every read takes its clock time
  }
  return false;
}

// ---- Data packets ----------------------------------------------------------------

bool HidProgrammerModel::DataPacket(const hidwire::DataPacket& d, std::string& why) {
  if (d.memory == kImage) return ImagePacket(d, why);
  if (d.memory != kFlash && d.memory != kEeprom) {
    why = "data packet for memory " + std::to_string(d.memory);
    return false;
  }
  const Family family = TargetFamily();
  // Serial Flash data is clocked straight through. The chip must already hold a page-program
  // command and its address, and nothing here waits for the write to finish.
  if (family == Family::kSerialFlash) {
    if (d.memory != kFlash) {
      why = "EEPROM data for a serial Flash";
      return false;
    }
    // The host has sent the page-program instruction and left the chip selected.
    for (size_t i = 0; i < kDataBytes; ++i) Exchange(d.data[i]);
    return true;
  }
  if (UsesHvSocket()) {
    // Write failures below only leave events in the log; the packet is still accepted.
    d.memory == kFlash ? HvFlashPacket(d) : HvEepromPacket(d);
  } else {
    d.memory == kFlash ? IspFlashPacket(d) : IspEepromPacket(d);
  }
  return true;
}

void HidProgrammerModel::CommitAvrPage(uint32_t last, uint8_t mask) {
  // The flag is cleared before either path, so the next page starts empty. The socket path writes
  // the page whether or not it holds data; only the ISP path looks at the flag.
  const bool hasData = pageHasData_;
  pageHasData_ = false;
  if (UsesHvSocket()) {
    if (hv_ && !Silent()) hv_->WriteFlashPage(last & ~uint32_t{mask});
    return;
  }
  if (!hasData) return;  // a page of 0xFF leaves the Flash as it is
  // With pageMask 0x7F and last = 0x17F, the page starts at byte 0x100, which is word 0x80. The
  // word is sent high byte first.
  const uint32_t word = (last & ~uint32_t{mask}) >> 1;
  SelectExtendedAddress(last);
  Isp(0x4C, (word >> 8) & 0xFF, word & 0xFF, 0);
  // Completion is polled on the last non-0xFF byte loaded into this page, until it reads back as
  // the value written.
  const uint32_t a = pollAddress_;
  if (!PollUntil(pollValue_, [&] { return IspReadFlash(a); })) {
    Event("Flash page at " + Hex(last & ~uint32_t{mask}, 6) + " did not read back");
  }
}

void HidProgrammerModel::IspFlashPacket(const hidwire::DataPacket& d) {
  const bool at89 = TargetFamily() == Family::kAt89;
  if (d.flags & kFlagPageStart) pageHasData_ = false;
  for (size_t i = 0; i < kDataBytes; ++i) {
    const uint32_t a = (d.address + i) & 0xFFFFFF;
    const uint8_t v = d.data[i];
    // Byte mode serves AT89S, and AVR parts without pages (mask 0). Each non-0xFF byte is written
    // and polled on its own.
    if (at89 || d.pageMask == 0) {
      if (v == 0xFF) continue;  // erased Flash already reads 0xFF
      if (at89) {
        Isp(ops_[2], (a >> 8) & 0xFF, a & 0xFF, v);
      } else {
        SelectExtendedAddress(a);
        Isp(static_cast<uint8_t>(ops_[2] | ((a & 1) << 3)), (a >> 9) & 0xFF, (a >> 1) & 0xFF, v);
      }
      if (!PollUntil(v, [&] { return IspReadFlash(a); })) Event("Flash byte at " + Hex(a, 6) + " did not read back");
      continue;
    }
    // Page mode loads every byte, 0xFF included. It commits once the address is the page's last,
    // where every mask bit is set, e.g. 0x17F with mask 0x7F.
    Isp(static_cast<uint8_t>(ops_[2] | ((a & 1) << 3)), (a >> 9) & 0xFF, (a >> 1) & 0xFF, v);
    if (v != 0xFF) {
      pageHasData_ = true;
      pollAddress_ = a;
      pollValue_ = v;
    }
    if ((a & d.pageMask) == d.pageMask) CommitAvrPage(a, d.pageMask);
  }
}

void HidProgrammerModel::IspEepromPacket(const hidwire::DataPacket& d) {
  // Only the chunk length taken from the flags is written, not the whole packet.
  const size_t count = EepromChunkBytes(d.flags);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = (d.address + i) & 0xFFFF;
    const uint8_t v = d.data[i];
    // A byte that already holds the value is skipped, at the cost of one read.
    if (IspReadEeprom(a) == v) continue;
    Isp(ops_[3], (a >> 8) & 0xFF, a & 0xFF, v);
    if (v == 0xFF) {
      Elapse(kBlindEepromWaitNs);
    } else if (!PollUntil(v, [&] { return IspReadEeprom(a); })) {
      Event("EEPROM byte at " + Hex(a, 4) + " did not read back");
    }
  }
}

void HidProgrammerModel::HvFlashPacket(const hidwire::DataPacket& d) {
  HvSocket* hv = Silent() ? nullptr : hv_;
  if (d.flags & kFlagPageStart) pageHasData_ = false;
  for (size_t i = 0; i < kDataBytes; ++i) {
    const uint32_t a = (d.address + i) & 0xFFFFFF;
    const uint8_t v = d.data[i];
    if (d.pageMask == 0) {
      if (v != 0xFF && hv) hv->WriteFlashByte(a, v);
      continue;
    }
    if (hv) hv->LoadFlash(a, v);
    if (v != 0xFF) pageHasData_ = true;
    if ((a & d.pageMask) == d.pageMask) CommitAvrPage(a, d.pageMask);
  }
}

void HidProgrammerModel::HvEepromPacket(const hidwire::DataPacket& d) {
  HvSocket* hv = Silent() ? nullptr : hv_;
  const size_t count = EepromChunkBytes(d.flags);
  // The socket EEPROM gets every byte with no comparison, and nothing at all while the socket is
  // silent.
  for (size_t i = 0; i < count && hv; ++i) hv->WriteEeprom((d.address + i) & 0xFFFF, d.data[i]);
}

bool HidProgrammerModel::ImagePacket(const hidwire::DataPacket& d, std::string& why) {
  if (setup_.imageBlockCode != 1 && setup_.imageBlockCode != 2) {
    why = "image data on hardware without an image store";
    return false;
  }
  // The whole packet must lie inside the store, or it is refused.
  if (d.address + kDataBytes > image_.size()) {
    why = "image data at " + Hex(d.address, 6) + " beyond the " + std::to_string(image_.size()) + "-byte store";
    return false;
  }
  // Only a packet at address 0 with the page-start flag clears the complete mark. It also erases
  // the store, unless keepImageStore is set.
  if (d.address == 0 && (d.flags & kFlagPageStart)) {
    if (!setup_.keepImageStore) std::fill(image_.begin(), image_.end(), 0xFF);
    imageComplete_ = false;
  }
  std::copy(d.data, d.data + kDataBytes, image_.begin() + d.address);
  return true;
}

// ---- Data blocks ---------------------------------------------------------------------

bool HidProgrammerModel::ReadBlock(uint8_t id, uint8_t* data, size_t length, std::string& why) {
  size_t n = 0;
  if (id == kBlockReport) {
    n = kBlockLength;
  } else if (id == kSmallBlockReport) {
    n = kSmallBlockLength;
  } else {
    why = "read of report " + std::to_string(id);
    return false;
  }
  if (length != n) {
    why =
        "report " + std::to_string(id) + " read with " + std::to_string(length) + " bytes, it has " + std::to_string(n);
    return false;
  }
  if (stream_ == Stream::kNone) {
    why = "data block asked for with no read address set";
    return false;
  }
  // The small block report is accepted only in an EEPROM stream.
  if (id == kSmallBlockReport && stream_ != Stream::kEeprom) {
    why = "16-byte block outside an EEPROM read";
    return false;
  }
  const uint32_t a0 = streamAddress_;
  switch (stream_) {
    case Stream::kImage:
      // Image reads past the end of the store give 0xFF rather than failing.
      for (size_t i = 0; i < n; ++i) data[i] = a0 + i < image_.size() ? image_[a0 + i] : 0xFF;
      break;
    case Stream::kFlash:
      if (TargetFamily() == Family::kSerialFlash) {
        // Serial Flash data comes from clocking 0xFF into a read the host already started. Here
        // streamAddress_ is only bookkeeping.
        for (size_t i = 0; i < n; ++i) data[i] = Exchange(0xFF);  // fast read in progress
      } else if (UsesHvSocket()) {
        HvSocket* hv = Silent() ? nullptr : hv_;
        for (size_t i = 0; i < n; ++i) data[i] = hv ? hv->ReadFlash((a0 + i) & 0xFFFFFF) : 0xFF;
      } else {
        for (size_t i = 0; i < n; ++i) data[i] = IspReadFlash((a0 + i) & 0xFFFFFF);
      }
      break;
    case Stream::kEeprom:
      if (UsesHvSocket()) {
        HvSocket* hv = Silent() ? nullptr : hv_;
        for (size_t i = 0; i < n; ++i) data[i] = hv ? hv->ReadEeprom((a0 + i) & 0xFFFF) : 0xFF;
      } else {
        for (size_t i = 0; i < n; ++i) data[i] = IspReadEeprom((a0 + i) & 0xFFFF);
      }
      break;
    case Stream::kNone: break;
  }
  // The stream moves on by the block length, so the next block read continues in the same memory.
  streamAddress_ = a0 + static_cast<uint32_t>(n);
  return true;
}

// ---- Boot loader ------------------------------------------------------------------------

void HidProgrammerModel::Restart() {
  // Clearing the flag first keeps the GetFeature and HandleClosed checks from restarting twice.
  // The lines are then released and the supply switched off.
  restartPending_ = false;
  ReleaseTarget();
  powerOn_ = false;
  inBootLoader_ = true;
  ++generation_;
  Event("the boot loader enumerates (product C9B4)");
}

bool HidProgrammerModel::BootSetFeature(const uint8_t* data, size_t length, std::string& why) {
  if (data[0] == kBootDataReport) {
    const auto block = ParseBootBlock(data, length);
    if (!block) {
      why = "boot loader data report of " + std::to_string(length) + " bytes, it has 132";
      return false;
    }
    // A block may reach only up to BootUsableSize, so the boot section itself is never written.
    if (block->address + kDataBytes > BootUsableSize()) {
      why = "boot loader block at " + Hex(block->address, 6) + " reaches into the boot section";
      return false;
    }
    // Every block starts a 128-byte page: erased, then written.
    std::copy(block->data, block->data + kDataBytes, appFlash_.begin() + block->address);
    return true;
  }
  if (data[0] == kBootInfoReport) {
    // Any length from kBootInfoLength to kBootReportLength is accepted, and the content is not
    // examined.
    if (length < kBootInfoLength || length > kBootReportLength) {
      why = "boot loader leave report of " + std::to_string(length) + " bytes";
      return false;
    }
    LeaveBootLoader();
    return true;
  }
  why = "boot loader report " + std::to_string(data[0]);
  return false;
}

bool HidProgrammerModel::BootGetFeature(uint8_t* data, size_t length, std::string& why) {
  if (data[0] != kBootInfoReport) {
    why = "boot loader read of report " + std::to_string(data[0]);
    return false;
  }
  if (length < kBootInfoLength || length > kBootReportLength) {
    why = "boot loader information read with " + std::to_string(length) + " bytes";
    return false;
  }
  const auto info = BootInfo(kBootPageSize, kBootFlashSize);
  // The reply is padded with zeros to the requested length after the information bytes.
  std::fill(data, data + length, 0);
  std::copy(info.begin(), info.end(), data);
  return true;
}

void HidProgrammerModel::LeaveBootLoader() {
  // generation_ moves even when the application is invalid and the boot loader stays.
  ++generation_;
  const int v = ApplicationVersion(appFlash_, BootUsableSize());
  if (v < 0) {
    Event("no valid application: the boot loader stays");
    return;
  }
  version_ = static_cast<uint8_t>(v);
  inBootLoader_ = false;
  // A fresh start of the firmware: nothing of the previous run survives.
  reply_.fill(0);
  stream_ = Stream::kNone;
  setupValid_ = false;
  // Speed position 1 is 1 MHz, which is 8000 ns per byte. The opcodes go back to their defaults.
  speed_ = 1;
  byteNs_ = 8000000000ull / SpeedHz(speed_);
  ops_ = {0x20, 0xA0, 0x40, 0xC0};
  Event("application started, version " + std::to_string(v));
}

}  // namespace quorvel::sim
