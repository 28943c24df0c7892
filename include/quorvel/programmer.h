// One interface for every programmer: the maker's HID programmer (ISP and
// high-voltage mode), USBasp-compatible devices, the bit-bang cables on a
// parallel or serial port, and each of their simulations.
//
// A programmer offers a few required primitives (open, close, enter and leave
// programming mode) and optional capabilities. Every optional call answers
// Status::NotSupported when the programmer does not have it; the operations
// then take a generic path over what it does have:
//  - its own signature read, erase and configuration-byte commands, else the
//    part's serial-programming instructions through Transfer;
//  - its own block streams (a begin, blocks, an end), else paged loads and
//    writes of the memory codes below;
//  - an offline image store in its own block format, else (where paged
//    writes take the image memory codes) the paged image store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel/part.h"

namespace quorvel {

enum class Status {
  Ok,
  NotSupported,  // the programmer has no such capability: take the generic path
  CommError,     // a report, request or line change could not be exchanged
  NoEcho,        // the target did not answer as it should (enable, erase)
};

// What a programmer needs to know about the target and the chosen mode.
struct Target {
  bool hv = false;  // high-voltage programming mode (programmers that have it)
  int32_t chipClass = 0;
  int32_t subClass = 0;
  int32_t flashsize = 0;
  uint16_t pagesize = 0;
  const PartDescription* info = nullptr;  // never null while an operation runs
  int speedPosition = 1;                  // programming speed step, 1..5
  bool enabledXtal = false;               // drive a clock to the target
  bool highSpeed = false;                 // skip blank Flash pages when writing
};

// Memory codes of paged loads and writes.
enum MemoryCode : uint8_t {
  kReadFlash = 4,
  kWriteFlash = 6,
  kReadEeprom = 7,
  kWriteEeprom = 8,
  kReadImage = 9,
  kWriteImage = 10,
};

// Block flags of paged writes.
enum BlockFlags : uint8_t { kFirstBlock = 1, kLastBlock = 2 };

// What the open programmer is and can do beyond the calls below, known once
// Open succeeded.
struct ProgrammerTraits {
  bool blockStreams = false;    // moves memories through its own block streams
  bool flashAbove64K = true;    // reaches Flash addresses above 64 KiB
  bool pageMask = false;        // paged Flash writes take the page size less one
  bool highVoltage = false;     // has a high-voltage mode
  bool pagedImageStore = true;  // paged writes of the image codes reach an image store
  bool readsBackFuses = false;  // nothing confirms a fuse write: each byte is read back
  int deviceKind = 0;           // USBasp-compatible devices: the firmware kind 1..3
};

constexpr size_t kBlockSize = 128;

class Programmer {
 public:
  virtual ~Programmer() = default;

  // The family's name as the programmer list shows it ("hid", "usbasp", "lpt", "serial").
  virtual const char* Family() const = 0;

  // --- Required primitives.
  // Looks for the device and opens it; true when open.
  virtual bool Open() = 0;
  // Closes the device (the target released first with Leave where needed).
  virtual void Close(const Target& t) = 0;
  // Puts the target into programming mode.
  virtual Status Enter(const Target& t) = 0;
  // Releases the target; the device stays open.
  virtual void Leave(const Target& t) = 0;
  virtual ProgrammerTraits Traits() const { return {}; }

  // --- Optional: one raw four-byte serial-programming instruction.
  virtual Status Transfer(const uint8_t /*instruction*/[4], uint8_t /*reply*/[4]) { return Status::NotSupported; }

  // --- Optional: the programmer's own commands for the target.
  virtual Status ReadSignature(const Target&, std::array<uint8_t, 3>&) { return Status::NotSupported; }
  // The erase with the family's delays (not the 10 ms before it).
  virtual Status ChipErase(const Target&) { return Status::NotSupported; }
  virtual Status WriteFuses(const Target&, const std::array<uint8_t, 3>&) { return Status::NotSupported; }
  // Entries from the part's fuse count on are left as they are.
  virtual Status ReadFuses(const Target&, std::array<uint8_t, 3>&) { return Status::NotSupported; }
  virtual Status WriteLock(const Target&, uint8_t) { return Status::NotSupported; }
  virtual Status ReadLock(const Target&, uint8_t&) { return Status::NotSupported; }
  // Entries are set as the family's rule says; others keep what they held.
  virtual Status ReadCalibration(const Target&, std::array<uint8_t, 4>&) { return Status::NotSupported; }
  virtual Status ReadTargetSerial(const Target&, std::array<uint8_t, 24>&) { return Status::NotSupported; }

  // --- Optional: block streams in 128-byte blocks (EEPROM: EepromBlockSize).
  // Flash read: Begin once, one block per address from `start` upward, End
  // after the last block.
  virtual Status BeginFlashRead(const Target&, uint32_t /*start*/) { return Status::NotSupported; }
  virtual Status ReadFlashBlock(const Target&, uint32_t /*address*/, uint8_t* /*block*/) { return Status::NotSupported; }
  virtual Status EndFlashRead(const Target&) { return Status::NotSupported; }
  // Flash write in chunks at 0, 128, ... below the end; `flash` is the whole
  // Flash buffer (look-ahead and page completion come from it).
  virtual Status BeginFlashWrite(const Target&) { return Status::NotSupported; }
  virtual Status WriteFlashChunk(const Target&, std::span<const uint8_t> /*flash*/, uint32_t /*address*/) {
    return Status::NotSupported;
  }
  virtual Status EndFlashWrite(const Target&, std::span<const uint8_t> /*flash*/, uint32_t /*end*/) {
    return Status::NotSupported;
  }
  // A 25-series Flash: erases the 4 KiB sector at `address` (instruction
  // 0x20 after a write enable) and waits until the chip is ready.
  virtual Status EraseSector(const Target&, uint32_t /*address*/) { return Status::NotSupported; }
  static size_t EepromBlockSize(const Target& t) { return t.info->EepromSize >= 128 ? 128 : 16; }
  virtual Status BeginEepromRead(const Target&) { return Status::NotSupported; }
  virtual Status ReadEepromBlock(const Target&, uint32_t /*address*/, uint8_t* /*block*/) {
    return Status::NotSupported;
  }
  virtual Status BeginEepromWrite(const Target&) { return Status::NotSupported; }
  virtual Status WriteEepromChunk(const Target&, uint32_t /*address*/, const uint8_t* /*data*/) {
    return Status::NotSupported;
  }

  // --- Optional: paged loads and writes (the generic block path).
  // `length` bytes into `buffer`.
  virtual Status PagedLoad(uint8_t* /*buffer*/, uint8_t /*memory*/, int /*length*/, int /*address*/) {
    return Status::NotSupported;
  }
  virtual Status PagedWrite(const uint8_t* /*buffer*/, uint8_t /*memory*/, int /*page*/, int /*length*/,
                            int /*address*/, uint8_t /*flags*/) {
    return Status::NotSupported;
  }
  // Ends a paged image transfer.
  virtual void FinishImage() {}

  // --- Optional: the programmer's own offline image store. The block code
  // (1 = 128-byte, 2 = 256-byte blocks); NotSupported, or CommError when the
  // query could not be exchanged.
  virtual Status ImageBlockCode(int& /*code*/) { return Status::NotSupported; }
  virtual Status WriteImageChunk(uint32_t /*address*/, uint8_t /*pageMask*/, uint8_t /*flags*/,
                                 const uint8_t* /*data*/) {
    return Status::NotSupported;
  }
  virtual Status EndImageDownload() { return Status::NotSupported; }
  virtual Status ReadImageBlock(uint32_t /*address*/, uint8_t* /*block*/) { return Status::NotSupported; }

  // --- Optional: pin tests (socket pin 1..45, ISP line 1..6; 0 releases).
  virtual Status SocketPinTest(uint8_t /*pin*/, bool& active) {
    active = false;
    return Status::NotSupported;
  }
  virtual Status IspLineTest(uint8_t /*line*/, bool& active) {
    active = false;
    return Status::NotSupported;
  }
};

}  // namespace quorvel
