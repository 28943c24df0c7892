// The command sequences of the maker's HID programmers over CUsbhid, for
// every chip family and both modes (ISP and high-voltage).
#pragma once

#include <memory>

#include "core/clock.h"
#include "core/hid_link.h"
#include "core/hw/hid_backend.h"
#include "programmers/hid/hid_packets.h"
#include "programmers/hid/usbhid.h"

namespace quorvel::hid {

class HidProtocol final : public HidLink {
 public:
  HidProtocol(HidBackend& backend, Clock& clock) : usb_(backend), clock_(clock) {}

  CUsbhid& Usb() { return usb_; }

  bool FindProgrammer() override;
  void Close() override { usb_.Close(); }
  HidStatus Enter(const HidTarget& t) override;
  void Leave(const HidTarget& t) override;
  bool ReadSignature(const HidTarget& t, std::array<uint8_t, 3>& signature) override;
  HidStatus Erase(const HidTarget& t) override;
  bool BeginFlashRead(const HidTarget& t, uint32_t start) override;
  bool ReadFlashBlock(const HidTarget& t, uint32_t address, uint8_t* block) override;
  bool EndFlashRead(const HidTarget& t) override;
  bool BeginFlashWrite(const HidTarget& t) override;
  bool WriteFlashChunk(const HidTarget& t, std::span<const uint8_t> flash, uint32_t address) override;
  bool EndFlashWrite(const HidTarget& t, std::span<const uint8_t> flash, uint32_t end) override;
  // Serial Flash: the 4 KiB sector at `address` erased, the chip ready again.
  HidStatus EraseSector(const HidTarget& t, uint32_t address);
  bool BeginEepromRead(const HidTarget& t) override;
  bool ReadEepromBlock(const HidTarget& t, uint32_t address, uint8_t* block) override;
  bool BeginEepromWrite(const HidTarget& t) override;
  bool WriteEepromChunk(const HidTarget& t, uint32_t address, const uint8_t* data) override;
  bool WriteFuses(const HidTarget& t, const std::array<uint8_t, 3>& values) override;
  bool ReadFuses(const HidTarget& t, std::array<uint8_t, 3>& values) override;
  bool WriteLock(const HidTarget& t, uint8_t value) override;
  bool ReadLock(const HidTarget& t, uint8_t& value) override;
  bool ReadCalibration(const HidTarget& t, std::array<uint8_t, 4>& values) override;
  bool ReadTargetSerial(const HidTarget& t, std::array<uint8_t, 24>& bytes) override;
  int ImageBlockCode() override;
  bool WriteImageChunk(uint32_t address, uint8_t pageMask, uint8_t flags, const uint8_t* data) override;
  bool EndImageDownload() override;
  bool ReadImageBlock(uint32_t address, uint8_t* block) override;
  // pin_test_link.cpp
  bool SocketPinTest(uint8_t pin, bool& active) override;
  bool IspLineTest(uint8_t line, bool& active) override;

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

// The HID link of the context over a backend.
std::unique_ptr<HidLink> MakeHidLink(HidBackend& backend, Clock& clock);

}  // namespace quorvel::hid
