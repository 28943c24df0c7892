// The command sequences of the maker's HID programmers, step by step (one
// block or chunk per call). The HID protocol implements them over its
// transport; the HID programmer (hid_programmer.h) offers them to the
// operations through the one programmer interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

class HidLink {
 public:
  virtual ~HidLink() = default;

  // Looks for the maker's programmer and opens it; true when open.
  virtual bool FindProgrammer() = 0;
  virtual void Close() = 0;

  // Puts the target into programming mode (with the speed retries in ISP mode).
  virtual HidStatus Enter(const HidTarget& t) = 0;
  // Releases the target; the result of the packet is not looked at. The
  // device stays open (the caller closes it).
  virtual void Leave(const HidTarget& t) = 0;

  virtual bool ReadSignature(const HidTarget& t, std::array<uint8_t, 3>& signature) = 0;
  // The erase sequence of the family, with its delays (not the 10 ms before it).
  virtual HidStatus Erase(const HidTarget& t) = 0;

  // Flash block read: Begin once, one block of 128 bytes per address from
  // `start` upward, End after the last block (also after a failed block it is
  // not called).
  virtual bool BeginFlashRead(const HidTarget& t, uint32_t start) = 0;
  virtual bool ReadFlashBlock(const HidTarget& t, uint32_t address, uint8_t* block) = 0;
  virtual bool EndFlashRead(const HidTarget& t) = 0;

  // Flash write in 128-byte chunks at 0, 128, ... below the end; `flash` is
  // the whole Flash buffer (the chunk's data, the look-ahead of the blank
  // test and the page-completion packet are taken from it). End gets the
  // address after the last chunk.
  virtual bool BeginFlashWrite(const HidTarget& t) = 0;
  virtual bool WriteFlashChunk(const HidTarget& t, std::span<const uint8_t> flash, uint32_t address) = 0;
  virtual bool EndFlashWrite(const HidTarget& t, std::span<const uint8_t> flash, uint32_t end) = 0;

  // EEPROM block size of the target: 128, or 16 below 128 bytes of EEPROM.
  static size_t EepromBlockSize(const HidTarget& t) { return t.info->EepromSize >= 128 ? 128 : 16; }
  virtual bool BeginEepromRead(const HidTarget& t) = 0;
  virtual bool ReadEepromBlock(const HidTarget& t, uint32_t address, uint8_t* block) = 0;
  virtual bool BeginEepromWrite(const HidTarget& t) = 0;
  // 128 data bytes from `data`.
  virtual bool WriteEepromChunk(const HidTarget& t, uint32_t address, const uint8_t* data) = 0;

  // Configuration bytes. False when a report could not be moved; the replies
  // of the writes are not examined.
  virtual bool WriteFuses(const HidTarget& t, const std::array<uint8_t, 3>& values) = 0;
  // Entries from FuseCount on are left as they are.
  virtual bool ReadFuses(const HidTarget& t, std::array<uint8_t, 3>& values) = 0;
  virtual bool WriteLock(const HidTarget& t, uint8_t value) = 0;
  virtual bool ReadLock(const HidTarget& t, uint8_t& value) = 0;
  // Entries are set as the family's rule says; others keep what they held.
  virtual bool ReadCalibration(const HidTarget& t, std::array<uint8_t, 4>& values) = 0;
  virtual bool ReadTargetSerial(const HidTarget& t, std::array<uint8_t, 24>& bytes) = 0;

  // Offline image store (image_data.h). The block code of the store (reply
  // byte 6 of the utility query: 1 = 128-byte, 2 = 256-byte blocks); -1 when
  // the query could not be exchanged.
  virtual int ImageBlockCode() { return -1; }
  // One 128-byte data packet for image address `address`.
  virtual bool WriteImageChunk(uint32_t /*address*/, uint8_t /*pageMask*/, uint8_t /*flags*/, const uint8_t* /*data*/) {
    return false;
  }
  // "Download complete".
  virtual bool EndImageDownload() { return false; }
  // The 128 bytes from image address `address`.
  virtual bool ReadImageBlock(uint32_t /*address*/, uint8_t* /*block*/) { return false; }

  // Pin tests of the CHECKIO page, one command each on the open device: the
  // socket pin test (pin 1..45) and the ISP line test (line 1..6); 0 releases
  // the pin driven. `active` is the reply's word; a reply that could not be
  // read leaves it false. False when the command could not be sent.
  virtual bool SocketPinTest(uint8_t /*pin*/, bool& active) { return active = false; }
  virtual bool IspLineTest(uint8_t /*line*/, bool& active) { return active = false; }
};

}  // namespace quorvel
