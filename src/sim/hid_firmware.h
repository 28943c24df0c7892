// The maker's HID programmer as a simulated device: its firmware (ISP model
// or high-voltage model) and its boot loader, on one piece of hardware.
//
// Running firmware (vendor 0x03EB, product 0xC8B4, "morvantlabs", "VEVAVI"):
// command reports (id 1, 8 bytes) answered by an 8-byte reply read back as
// report 1; data packets (id 2, 136 bytes); data blocks read as report 3
// (128 bytes) or report 4 (16 bytes, EEPROM only). Reports of another length
// or id are refused (the request stalls), as is every command the firmware
// does not know.
//
// How this firmware works inside (the host relies only on the wire):
// - Serial interface: SpiTransfer clocks up to 5 bytes at the speed of the
//   last 0x0D (1 = 1 MHz, 2 = 500 kHz, 3 = 250 kHz, 4 = 100 kHz, 5 = 32 kHz,
//   6 and above 16 kHz); select / deselect drive the RESET line, which is the
//   chip select of a serial Flash. An empty socket reads 0xFF.
// - The target family: a 0x0A set-up names it (ChipClass 8 = serial Flash);
//   without one, the reset level of the last 0x0D tells AVR (held low) from
//   AT89S (held high).
// - 0x0D bytes 4-7 are the instruction codes the firmware uses for Flash
//   read, EEPROM read, Flash load / byte write and EEPROM write; page write
//   (0x4C) and the extended address (0x4D, sent when bit 17 and up of the
//   address change) are its own.
// - Flash data packets: page mask 0 writes byte by byte (0xFF bytes are
//   skipped, each byte is data-polled); otherwise each byte goes into the
//   page buffer and the page is written when its last byte (address and mask
//   = mask) has been loaded, then data-polled on its last non-0xFF byte;
//   pages of nothing but 0xFF are not written. AT89S parts are always written
//   byte by byte. Serial Flash: the 128 bytes are clocked out as they are,
//   with the chip left selected by the host.
// - EEPROM data packets: byte by byte; a byte that already holds the value
//   is not rewritten; polling until the value reads back, or 10 ms for 0xFF.
// - Data polling gives up after 30 ms; the host's verify finds such bytes.
// - Offline image store: 512 blocks of 128 or 256 bytes (block code 1 / 2).
//   A packet for image address 0 with the first-block flag starts a new
//   image and blanks the whole store, so blocks the host skips read 0xFF;
//   with Setup::keepImageStore the store keeps what it held instead, and
//   blocks the host skips return the older image's bytes.
// - Utilities (0x0F): byte 2 = 0 with byte 4 = 0: reply bytes 2-5 hardware
//   serial number, byte 6 image block code; byte 2 = 0 with byte 4 = 1: ISP
//   line test; byte 2 = 1: byte 6 = 0 set mode (byte 3), 1 / 2 target power
//   on / off, 3 / 4 target supply 5 V / 3.3 V, and every one of them replies
//   byte 0 = 1 in high-voltage mode, bytes 2-5 the target supply in mV (0
//   while off), byte 6 the firmware version (shifted left by 4 on the
//   high-voltage model); byte 2 = 2: socket pin test (high-voltage model
//   only; the ISP model answers inactive); byte 2 = 0xAA: restart into the
//   boot loader once the reply has been read (or the handle closed).
//
// Boot loader (vendor 0x03EB, product 0xC9B4, "morvantlabs", "ROVerev"):
// report 1 read = page size 128 and Flash size 32768 (the upper 4 KiB hold the
// boot loader and cannot be written); report 2 (132 bytes) writes a 128-byte
// block; report 1 written leaves: the application starts when it carries the
// firmware tag (see SimulatedFirmwareImage), otherwise the boot loader stays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/hid_sim_backend.h"
#include "sim/hid_wire.h"

namespace quorvel {
class Clock;
}  // namespace quorvel

namespace quorvel::sim {

class SpiChip;
class FaultPlan;
class TransferLog;

// The socket as the high-voltage programming path drives it: whole bytes of
// the part's memories, without the serial interface.
class HvSocket {
 public:
  virtual ~HvSocket() = default;
  virtual void Enter() = 0;  // programming voltage on
  virtual void Leave() = 0;  // target released
  virtual uint8_t Signature(int index) = 0;
  virtual void ChipErase() = 0;
  virtual uint8_t Calibration(int index) = 0;
  virtual uint8_t ReadFuse(int index) = 0;
  virtual void WriteFuse(int index, uint8_t value) = 0;
  virtual uint8_t ReadLock() = 0;
  virtual void WriteLock(uint8_t value) = 0;
  virtual uint8_t ReadFlash(uint32_t address) = 0;
  // Page-buffer load and page write; parts without pages get WriteFlashByte.
  virtual void LoadFlash(uint32_t address, uint8_t value) = 0;
  virtual void WriteFlashPage(uint32_t address) = 0;
  virtual void WriteFlashByte(uint32_t address, uint8_t value) = 0;
  virtual uint8_t ReadEeprom(uint32_t address) = 0;
  virtual void WriteEeprom(uint32_t address, uint8_t value) = 0;
};

// A firmware file the simulated boot loader accepts: `length` bytes with the
// firmware tag and `version` (0-15) at offset 0x100, the rest code-like filler.
std::vector<uint8_t> SimulatedFirmwareImage(uint8_t version, size_t length = 4096);

class HidProgrammerModel final : public SimHidDevice {
 public:
  struct Setup {
    bool highVoltageModel = false;
    bool startInHighVoltageMode = false;  // high-voltage model only
    uint8_t version = 3;                  // 0-15
    uint32_t serialNumber = 10001;
    uint8_t imageBlockCode = 2;       // 1 or 2; anything else plays old hardware
    bool startInBootLoader = false;   // powered up with no valid application
    uint32_t latencyUs = 0;           // per report
    int fastestSpeed = 1;             // faster 0x0D speeds garble the target's clock
    std::vector<int> deadSocketPins;  // socket pins that never read active
    std::vector<int> deadIspLines;    // ISP lines that never read active
    bool keepImageStore = false;      // a new image overwrites only the blocks it sends
  };
  static constexpr uint16_t kVendorId = 0x03EB;
  static constexpr uint16_t kProductId = 0xC8B4;
  static constexpr uint16_t kBootProductId = 0xC9B4;
  static constexpr int16_t kBootPageSize = 128;
  static constexpr uint32_t kBootFlashSize = 32768;
  static constexpr uint32_t kBootSectionSize = 4096;

  // `chip` and `hv` may be null (empty socket / no high-voltage access).
  // Everything given must outlive the model.
  HidProgrammerModel(Clock& clock, Setup setup, SpiChip* chip = nullptr, HvSocket* hv = nullptr);

  void SetChip(SpiChip* chip, HvSocket* hv) {
    chip_ = chip;
    hv_ = hv;
  }
  // Fault plan: the Nth report (counted over the device's life, both
  // directions) fails without reaching the firmware; "noanswer" leaves the
  // target silent (MISO high, the high-voltage socket does nothing).
  void SetFaults(FaultPlan* faults) { faults_ = faults; }
  // One line per report and per notable firmware event.
  void SetLog(TransferLog* log) { log_ = log; }

  // SimHidDevice
  bool Present() const override { return true; }
  HidIdentity Identity() const override;
  uint32_t Generation() const override { return generation_; }
  bool SetFeature(const uint8_t* data, size_t length) override;
  bool GetFeature(uint8_t* data, size_t length) override;
  void HandleClosed() override;

  // State, for tests and for keeping the programmer between runs.
  bool InBootLoader() const { return inBootLoader_; }
  bool HighVoltageMode() const { return hvMode_; }
  uint8_t Version() const { return version_; }
  bool TargetPowered() const { return powerOn_; }
  bool Supply3V3() const { return supply3v3_; }
  bool ResetLineHigh() const { return resetHigh_; }
  int Speed() const { return speed_; }
  size_t ImageCapacity() const;
  std::vector<uint8_t>& ImageStore() { return image_; }
  bool ImageComplete() const { return imageComplete_; }
  std::vector<uint8_t>& ApplicationFlash() { return appFlash_; }
  // Takes the non-volatile memories kept from an earlier run (application
  // Flash, image store) and powers up on them: the application starts when it
  // is valid, otherwise the boot loader. False (nothing taken) on other sizes.
  bool PowerUpWith(std::span<const uint8_t> application, std::span<const uint8_t> image);
  // Requests the firmware refused, with the reason; empty when the host behaved.
  const std::vector<std::string>& Refusals() const { return refusals_; }

 private:
  enum class Family { kAvr, kAt89, kSerialFlash, kOther };
  enum class Stream { kNone, kFlash, kEeprom, kImage };
  using Reply = std::array<uint8_t, hidwire::kCommandLength>;

  // Firmware
  bool Command(const hidwire::Command& c, std::string& why);
  bool HvCommand(const hidwire::Command& c, std::string& why);
  bool Utility(const hidwire::Command& c, std::string& why);
  bool DataPacket(const hidwire::DataPacket& d, std::string& why);
  bool ReadBlock(uint8_t reportId, uint8_t* data, size_t length, std::string& why);
  void Restart();

  Family TargetFamily() const;
  bool UsesHvSocket() const;
  void SetResetLine(bool high);
  void ReleaseTarget();
  uint8_t Exchange(uint8_t mosi);
  std::array<uint8_t, 4> Isp(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  void SelectExtendedAddress(uint32_t address);
  uint8_t IspReadFlash(uint32_t address);
  uint8_t IspReadEeprom(uint32_t address);
  bool PollUntil(uint8_t expected, const std::function<uint8_t()>& read);
  void IspFlashPacket(const hidwire::DataPacket& d);
  void IspEepromPacket(const hidwire::DataPacket& d);
  void HvFlashPacket(const hidwire::DataPacket& d);
  void HvEepromPacket(const hidwire::DataPacket& d);
  void CommitAvrPage(uint32_t lastAddress, uint8_t mask);
  bool ImagePacket(const hidwire::DataPacket& d, std::string& why);
  uint32_t SupplyMillivolts() const;
  uint8_t VersionCode() const;

  // Boot loader
  bool BootSetFeature(const uint8_t* data, size_t length, std::string& why);
  bool BootGetFeature(uint8_t* data, size_t length, std::string& why);
  uint32_t BootUsableSize() const { return kBootFlashSize - kBootSectionSize; }
  void LeaveBootLoader();

  // Firmware time: moved on at once on a simulated clock; on the real clock
  // gathered and slept in one piece per report (or before each poll).
  void Elapse(uint64_t ns);
  void Flush();
  bool ReportArrives(const std::string& what);
  bool Silent() const;
  bool Logging() const;
  void Event(const std::string& text) const;
  bool Refuse(const char* what, const std::string& why);

  Clock& clock_;
  bool simulatedClock_;
  uint64_t pendingNs_ = 0;
  Setup setup_;
  SpiChip* chip_;
  HvSocket* hv_;
  FaultPlan* faults_ = nullptr;
  TransferLog* log_ = nullptr;
  uint64_t reports_ = 0;
  uint32_t generation_ = 1;
  std::vector<std::string> refusals_;

  // Hardware state
  bool inBootLoader_ = false;
  bool restartPending_ = false;
  uint8_t version_ = 0;
  bool hvMode_ = false;
  bool powerOn_ = false;
  bool supply3v3_ = false;
  std::vector<uint8_t> appFlash_;

  // Firmware state
  Reply reply_{};
  bool setupValid_ = false;
  uint8_t setupSubClass_ = 0, setupChipClass_ = 0, setupClock_ = 0;
  bool hvEntered_ = false;
  bool resetHigh_ = true;  // level last driven on RESET
  bool resetDriven_ = false;
  bool at89Reset_ = false;  // last 0x0D held RESET high
  int speed_ = 1;
  uint64_t byteNs_ = 8000;
  std::array<uint8_t, 4> ops_{0x20, 0xA0, 0x40, 0xC0};  // read Flash, read EEPROM, load / write Flash, write EEPROM
  int extendedAddress_ = 0;
  Stream stream_ = Stream::kNone;
  uint32_t streamAddress_ = 0;
  // Page being loaded (ISP and high-voltage Flash, high-voltage EEPROM)
  bool pageHasData_ = false;
  uint32_t pollAddress_ = 0;
  uint8_t pollValue_ = 0xFF;
  // Offline image store
  std::vector<uint8_t> image_;
  bool imageComplete_ = false;
  // Pin tests
  int socketPin_ = 0, ispLine_ = 0;
};

}  // namespace quorvel::sim
