// The maker's HID programmer (ISP and high-voltage mode, and its simulation)
// behind the one programmer interface: its own command sequences for every
// capability it has, over the HID protocol.
#pragma once

#include <memory>

#include "core/clock.h"
#include "core/hw/hid_backend.h"
#include "programmers/hid/hid_protocol.h"
#include "quorvel/programmer.h"

namespace quorvel::hid {

// Every override hands its work to protocol_, the only member, so all device state lives there,
// including the USB link and the Flash page count.
class HidProgrammer final : public Programmer {
 public:
  // The backend goes to the protocol's CUsbhid and the clock is held by reference in the protocol,
  // so the clock must outlive this object.
  HidProgrammer(HidBackend& backend, Clock& clock) : protocol_(backend, clock) {}

  // Gives callers direct access to the sequences and the USB link, bypassing the Status conversion
  // done in the .cpp.
  HidProtocol& Protocol() { return protocol_; }

  const char* Family() const override { return "hid"; }
  // Succeeds only when FindProgrammer reports the device found.
  bool Open() override { return protocol_.FindProgrammer(); }
  // The target is not needed to close the link.
  void Close(const Target&) override { protocol_.Close(); }
  Status Enter(const Target& t) override;
  // The result of the leave report is dropped, so Leave cannot report failure.
  void Leave(const Target& t) override { protocol_.Leave(t); }
  ProgrammerTraits Traits() const override;

  Status ReadSignature(const Target& t, std::array<uint8_t, 3>& signature) override;
  Status ChipErase(const Target& t) override;
  Status WriteFuses(const Target& t, const std::array<uint8_t, 3>& values) override;
  Status ReadFuses(const Target& t, std::array<uint8_t, 3>& values) override;
  Status WriteLock(const Target& t, uint8_t value) override;
  Status ReadLock(const Target& t, uint8_t& value) override;
  Status ReadCalibration(const Target& t, std::array<uint8_t, 4>& values) override;
  Status ReadTargetSerial(const Target& t, std::array<uint8_t, 24>& bytes) override;

  Status BeginFlashRead(const Target& t, uint32_t start) override;
  Status ReadFlashBlock(const Target& t, uint32_t address, uint8_t* block) override;
  Status EndFlashRead(const Target& t) override;
  Status BeginFlashWrite(const Target& t) override;
  Status WriteFlashChunk(const Target& t, std::span<const uint8_t> flash, uint32_t address) override;
  Status EndFlashWrite(const Target& t, std::span<const uint8_t> flash, uint32_t end) override;
  Status EraseSector(const Target& t, uint32_t address) override;
  Status BeginEepromRead(const Target& t) override;
  Status ReadEepromBlock(const Target& t, uint32_t address, uint8_t* block) override;
  Status BeginEepromWrite(const Target& t) override;
  Status WriteEepromChunk(const Target& t, uint32_t address, const uint8_t* data) override;

  Status ImageBlockCode(int& code) override;
  Status WriteImageChunk(uint32_t address, uint8_t pageMask, uint8_t flags, const uint8_t* data) override;
  Status EndImageDownload() override;
  Status ReadImageBlock(uint32_t address, uint8_t* block) override;

  Status SocketPinTest(uint8_t pin, bool& active) override;
  Status IspLineTest(uint8_t line, bool& active) override;

 private:
  // Holds the Flash page count across BeginFlashWrite, WriteFlashChunk and EndFlashWrite. Two
  // Flash writes interleaved on one instance would therefore mix their counts.
  HidProtocol protocol_;
};

}  // namespace quorvel::hid
