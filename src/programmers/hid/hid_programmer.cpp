/*
 * Forwards each Programmer call to its HidProtocol member and converts the result to Status. Steps
 * that report only success or failure pass through Moved, which turns them into Ok or CommError.
 * Steps that return HidStatus pass through From, so NoEcho reaches the caller. EraseSector is the
 * only call with a check of its own, on the chip class, and ImageBlockCode turns a negative code
 * into CommError.
 */
#include "programmers/hid/hid_programmer.h"

namespace quorvel::hid {
namespace {

// Used for every step that reports only a bool, so such steps can never yield NoEcho.
Status Moved(bool ok) { return ok ? Status::Ok : Status::CommError; }

// Maps the three HidStatus values one to one. A value outside the enumerators falls through to
// CommError.
Status From(HidStatus s) {
  switch (s) {
    case HidStatus::Ok: return Status::Ok;
    case HidStatus::CommError: return Status::CommError;
    case HidStatus::NoEcho: return Status::NoEcho;
  }
  return Status::CommError;
}

}  // namespace

Status HidProgrammer::Enter(const Target& t) { return From(protocol_.Enter(t)); }

// Sets only these two traits; every other field keeps the default that ProgrammerTraits gives it.
ProgrammerTraits HidProgrammer::Traits() const {
  ProgrammerTraits limits;
  limits.blockStreams = true;
  limits.highVoltage = true;
  return limits;
}

Status HidProgrammer::ReadSignature(const Target& t, std::array<uint8_t, 3>& s) {
  return Moved(protocol_.ReadSignature(t, s));
}
Status HidProgrammer::ChipErase(const Target& t) { return From(protocol_.Erase(t)); }
Status HidProgrammer::WriteFuses(const Target& t, const std::array<uint8_t, 3>& v) {
  return Moved(protocol_.WriteFuses(t, v));
}
Status HidProgrammer::ReadFuses(const Target& t, std::array<uint8_t, 3>& v) { return Moved(protocol_.ReadFuses(t, v)); }
Status HidProgrammer::WriteLock(const Target& t, uint8_t v) { return Moved(protocol_.WriteLock(t, v)); }
Status HidProgrammer::ReadLock(const Target& t, uint8_t& v) { return Moved(protocol_.ReadLock(t, v)); }
Status HidProgrammer::ReadCalibration(const Target& t, std::array<uint8_t, 4>& v) {
  return Moved(protocol_.ReadCalibration(t, v));
}
Status HidProgrammer::ReadTargetSerial(const Target& t, std::array<uint8_t, 24>& b) {
  return Moved(protocol_.ReadTargetSerial(t, b));
}

Status HidProgrammer::BeginFlashRead(const Target& t, uint32_t start) {
  return Moved(protocol_.BeginFlashRead(t, start));
}
Status HidProgrammer::ReadFlashBlock(const Target& t, uint32_t a, uint8_t* block) {
  return Moved(protocol_.ReadFlashBlock(t, a, block));
}
Status HidProgrammer::EndFlashRead(const Target& t) { return Moved(protocol_.EndFlashRead(t)); }
Status HidProgrammer::BeginFlashWrite(const Target& t) { return Moved(protocol_.BeginFlashWrite(t)); }
Status HidProgrammer::WriteFlashChunk(const Target& t, std::span<const uint8_t> flash, uint32_t a) {
  return Moved(protocol_.WriteFlashChunk(t, flash, a));
}
Status HidProgrammer::EndFlashWrite(const Target& t, std::span<const uint8_t> flash, uint32_t end) {
  return Moved(protocol_.EndFlashWrite(t, flash, end));
}
// Class 8 is the class the protocol calls kSerialFlash. Any other class gets NotSupported without
// a report being sent, while the protocol's CommError or NoEcho pass through From.
Status HidProgrammer::EraseSector(const Target& t, uint32_t address) {
  if (t.chipClass != 8) return Status::NotSupported;  // 25-series Flash only
  return From(protocol_.EraseSector(t, address));
}
Status HidProgrammer::BeginEepromRead(const Target& t) { return Moved(protocol_.BeginEepromRead(t)); }
Status HidProgrammer::ReadEepromBlock(const Target& t, uint32_t a, uint8_t* block) {
  return Moved(protocol_.ReadEepromBlock(t, a, block));
}
Status HidProgrammer::BeginEepromWrite(const Target& t) { return Moved(protocol_.BeginEepromWrite(t)); }
Status HidProgrammer::WriteEepromChunk(const Target& t, uint32_t a, const uint8_t* data) {
  return Moved(protocol_.WriteEepromChunk(t, a, data));
}

// code is written even on failure. The protocol returns -1 when its info transfer fails and
// otherwise a reply byte in 0..255, so only a negative value means CommError.
Status HidProgrammer::ImageBlockCode(int& code) {
  code = protocol_.ImageBlockCode();
  return code < 0 ? Status::CommError : Status::Ok;
}
Status HidProgrammer::WriteImageChunk(uint32_t a, uint8_t mask, uint8_t flags, const uint8_t* data) {
  return Moved(protocol_.WriteImageChunk(a, mask, flags, data));
}
Status HidProgrammer::EndImageDownload() { return Moved(protocol_.EndImageDownload()); }
Status HidProgrammer::ReadImageBlock(uint32_t a, uint8_t* block) { return Moved(protocol_.ReadImageBlock(a, block)); }

Status HidProgrammer::SocketPinTest(uint8_t pin, bool& active) { return Moved(protocol_.SocketPinTest(pin, active)); }
Status HidProgrammer::IspLineTest(uint8_t line, bool& active) { return Moved(protocol_.IspLineTest(line, active)); }

}  // namespace quorvel::hid
