// The maker's HID programmer outside the device operations: its utility
// commands (identity, mode, target power and supply, hardware serial number,
// restart into the boot loader) and its boot loader (device information, data
// blocks, leave). The HID programmer module implements it over its transport;
// identity and firmware update (programmer_identity.h, firmware_update.h) use
// it. Every handler finds the device, exchanges what it needs and closes it.
#pragma once

#include <cstdint>

namespace quorvel {

// The reply bytes of a utility command that are looked at.
struct UtilityReply {
  bool highVoltage = false;  // byte 0 is 1
  uint32_t number = 0;       // bytes 2-5, little-endian
  uint8_t version = 0;       // byte 6
};

struct BootLoaderInfo {
  int16_t pageSize = -1;
  uint32_t flashSize = 0;
};

class ProgrammerUtilities {
 public:
  virtual ~ProgrammerUtilities() = default;

  // The running programmer (product 0xC8B4) or its boot loader (0xC9B4):
  // found and opened; false when absent.
  virtual bool FindProgrammer() = 0;
  virtual bool FindBootLoader() = 0;
  virtual void Close() = 0;

  // One command and its reply on the open programmer. Transfers are not
  // checked: a reply that could not be read reads as report id 1 followed by
  // zeros (high-voltage, number 0, version 0).
  virtual UtilityReply Identify() = 0;
  virtual UtilityReply SetMode(bool highVoltage) = 0;
  virtual UtilityReply TargetPower(bool highVoltageImage, bool on) = 0;
  virtual UtilityReply Supply(bool supply3v3) = 0;
  virtual UtilityReply HardwareSerialNumber() = 0;
  // The reply is read and not examined.
  virtual void RestartIntoBootLoader() = 0;

  // On the open boot loader. False when the report could not be moved.
  virtual bool ReadBootInfo(BootLoaderInfo& info) = 0;
  // 128 bytes from `data` at `address`.
  virtual bool WriteBootBlock(uint32_t address, const uint8_t* data) = 0;
  virtual bool LeaveBootLoader() = 0;
};

}  // namespace quorvel
