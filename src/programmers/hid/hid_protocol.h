// The command sequences of the maker's HID programmers over CUsbhid, for
// every chip family and both modes (ISP and high-voltage), step by step (one
// block or chunk per call). The HID programmer (hid_programmer.h) offers them
// to the operations through the one programmer interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/clock.h"
#include "core/hw/hid_backend.h"
#include "programmers/hid/hid_packets.h"
#include "programmers/hid/usbhid.h"
#include "quorvel/programmer.h"

namespace quorvel {

// What a sequence needs to know about the target and the mode.
using HidTarget = Target;

enum class HidStatus {
  Ok,
  CommError,  // a report could not be sent or read
  NoEcho,     // the target did not answer as it should (enable, erase)
};

constexpr size_t kHidBlockSize = kBlockSize;

}  // namespace quorvel

namespace quorvel::hid {

// Flash and EEPROM move in blocks: Flash reads one 128-byte block per address
// from `start` upward between Begin and End; Flash writes go in 128-byte
// chunks at 0, 128, ... below the end, with `flash` the whole Flash buffer
// (the chunk's data, the look-ahead of the blank test and the page-completion
// packet come from it); EEPROM blocks are Programmer::EepromBlockSize long.
// Configuration writes do not examine their replies; reads leave entries
// beyond the part's count as they were. The pin tests answer `active` from
// the reply's word (false when it could not be read).
class HidProtocol final {
 public:
  HidProtocol(HidBackend& backend, Clock& clock) : usb_(backend), clock_(clock) {}

  CUsbhid& Usb() { return usb_; }

  bool FindProgrammer();
  void Close() { usb_.Close(); }
  HidStatus Enter(const HidTarget& t);
  void Leave(const HidTarget& t);
  bool ReadSignature(const HidTarget& t, std::array<uint8_t, 3>& signature);
  HidStatus Erase(const HidTarget& t);
  bool BeginFlashRead(const HidTarget& t, uint32_t start);
  bool ReadFlashBlock(const HidTarget& t, uint32_t address, uint8_t* block);
  bool EndFlashRead(const HidTarget& t);
  bool BeginFlashWrite(const HidTarget& t);
  bool WriteFlashChunk(const HidTarget& t, std::span<const uint8_t> flash, uint32_t address);
  bool EndFlashWrite(const HidTarget& t, std::span<const uint8_t> flash, uint32_t end);
  // Serial Flash: the 4 KiB sector at `address` erased, the chip ready again.
  HidStatus EraseSector(const HidTarget& t, uint32_t address);
  bool BeginEepromRead(const HidTarget& t);
  bool ReadEepromBlock(const HidTarget& t, uint32_t address, uint8_t* block);
  bool BeginEepromWrite(const HidTarget& t);
  bool WriteEepromChunk(const HidTarget& t, uint32_t address, const uint8_t* data);
  bool WriteFuses(const HidTarget& t, const std::array<uint8_t, 3>& values);
  bool ReadFuses(const HidTarget& t, std::array<uint8_t, 3>& values);
  bool WriteLock(const HidTarget& t, uint8_t value);
  bool ReadLock(const HidTarget& t, uint8_t& value);
  bool ReadCalibration(const HidTarget& t, std::array<uint8_t, 4>& values);
  bool ReadTargetSerial(const HidTarget& t, std::array<uint8_t, 24>& bytes);
  int ImageBlockCode();
  bool WriteImageChunk(uint32_t address, uint8_t pageMask, uint8_t flags, const uint8_t* data);
  bool EndImageDownload();
  bool ReadImageBlock(uint32_t address, uint8_t* block);
  // pin_test_link.cpp
  bool SocketPinTest(uint8_t pin, bool& active);
  bool IspLineTest(uint8_t line, bool& active);

 private:
  bool Write(const CommandPacket& p);
  bool Write(const DataPacketBytes& p);
  bool Read8(CommandPacket& reply);
  // A command whose reply is read but not examined (a failed read is not reported).
  bool WriteAndDiscardReply(const CommandPacket& p);
  bool ReadBlock(uint8_t reportId, uint8_t* block, size_t length);
  bool Transfer(const CommandPacket& p, CommandPacket& reply);
  bool Transfer(const CommandPacket& p) {
    CommandPacket reply;
    return Transfer(p, reply);
  }
  // Serial Flash: status reads until not busy; false when the chip is still
  // busy after `limit` polls, a report failed or the operation is stopping.
  bool PollBusy(int limit);
  HidStatus PollBusyOutcome(int limit);
  HidStatus EraseSerialFlash(const HidTarget& t, int limit);
  bool SendFlashChunk(const HidTarget& t, std::span<const uint8_t> flash, uint32_t address, uint8_t mask, uint8_t flags,
                      bool skipTest);

  CUsbhid usb_;
  Clock& clock_;
  int pageRemaining_ = 0;  // r of the Flash write
};

}  // namespace quorvel::hid
