// The memories of a simulated chip and the rules the silicon applies to them,
// below any serial protocol: the serial-programming models translate their
// instructions into these calls, the high-voltage programmer model calls them
// directly, and tests inspect the contents through the raw accessors.
//
// Rules (the same whichever interface reaches the chip):
// - Flash programming only clears bits: a cell written without an erase keeps
//   the AND of its old and new value. Only a chip erase (or, for serial Flash,
//   nothing else either) sets cells back to 0xFF.
// - A programming cycle (Flash page or byte, EEPROM byte or page, erase, fuse,
//   lock, status register) makes the chip busy for the part's delay on the
//   clock; while busy, further writes are refused and reads of the cells being
//   programmed return the polling value (0xFF within a Flash page being
//   written, 0x7F for an AVR Flash byte, the data with bit 7 inverted on an
//   AT89S part, 0xFF for an EEPROM cell).
// - AVR lock bits (LB1, LB2) refuse further programming of Flash, EEPROM and
//   fuses (LB1) and read-back (LB2) until the next chip erase, which also
//   clears the lock byte. AT89S lock bits: LB1 stops programming, LB2 also
//   reading (and the signature); LB2 or LB3 programmed alone protects as
//   their mode does, lower modes included. Serial Flash: the block-protection bits 2..5
//   of the status register protect the top of the memory.
// - EEPROM writes replace the cell (auto-erase).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"

namespace quorvel {
class Clock;
}

namespace quorvel::sim {

class FaultPlan;

enum class ChipFamily { kAvr, kAt89s, kSpiFlash };

enum class MemStatus {
  kOk,
  kBusy,        // a programming cycle is still running; nothing was done
  kLocked,      // refused by the lock / protection bits
  kOutOfRange,  // no such address, fuse or memory
};

const char* MemStatusName(MemStatus status);

// What is being programmed right now (for the polling values and busy polls).
enum class BusyKind { kNone, kFlashPage, kFlashByte, kEeprom, kErase, kFuse, kLock, kStatus };

class ChipMemory {
 public:
  // `clock` and `faults` (may be null) must outlive the memory.
  ChipMemory(const TChipInfoHead& head, const TChipInfo& info, Clock& clock, const FaultPlan* faults = nullptr);

  const TChipInfoHead& Head() const { return head_; }
  const TChipInfo& Info() const { return info_; }
  ChipFamily Family() const { return family_; }
  Clock& Time() const { return clock_; }

  uint32_t FlashSize() const { return static_cast<uint32_t>(flash_.size()); }
  uint32_t FlashPageSize() const { return flashPage_; }  // 0: byte-wise programming
  uint32_t EepromSize() const { return static_cast<uint32_t>(eeprom_.size()); }
  uint32_t EepromPageSize() const { return info_.EepromPageSize; }
  unsigned FuseCount() const { return info_.FuseCount; }

  // ---- Busy state ----
  bool Busy() const;
  BusyKind BusyWith() const;  // kNone when idle
  uint64_t BusyUntilNs() const { return busyUntilNs_; }

  // ---- Identity ----
  std::array<uint8_t, 3> Signature() const;  // as stored in the chip (the part's signature)
  // Signature byte k as a serial read returns it (0xFF beyond the third byte,
  // and on an AT89S part read-locked with LB2).
  uint8_t SignatureByte(unsigned k) const;
  // Calibration byte k: present when bit k of the part's CalibMask is set, else 0xFF.
  uint8_t Calibration(unsigned k) const;

  // ---- Flash ----
  MemStatus ReadFlash(uint32_t address, uint8_t& value) const;  // value = polling value when kBusy
  // One programming cycle: `data` lies within one Flash page (paged parts and
  // serial Flash) or is one byte (byte-wise parts). Cells take old AND new.
  MemStatus ProgramFlash(uint32_t address, std::span<const uint8_t> data);
  // Chip erase: Flash (and EEPROM on AVR / AT89S) to 0xFF, lock bits cleared.
  MemStatus EraseChip();
  // Serial Flash: one sector of `size` bytes from `address` to 0xFF.
  MemStatus EraseSector(uint32_t address, uint32_t size);

  // ---- EEPROM ----
  MemStatus ReadEeprom(uint32_t address, uint8_t& value) const;
  // One write cycle for one byte or the loaded bytes of one EEPROM page
  // (`loaded`: non-zero for each of data's bytes that was loaded; empty = all).
  MemStatus WriteEeprom(uint32_t address, std::span<const uint8_t> data, std::span<const uint8_t> loaded = {});

  // ---- Fuses, lock, serial Flash status ----
  // While a fuse or lock byte is being programmed, reading it gives its old
  // value (kBusy); the new one reads back once the cycle is over.
  MemStatus ReadFuse(unsigned index, uint8_t& value) const;
  MemStatus WriteFuse(unsigned index, uint8_t value);  // replaces the byte
  // Bits of each fuse byte the part does not have: they read 1 whatever was
  // written (none unless set).
  void SetUnusedFuseBits(const std::array<uint8_t, 3>& bits) { unusedFuseBits_ = bits; }
  // A fuse bit by its byte (0 low, 1 high, 2 extended) and mask; mask 0 when
  // the part has no such bit.
  struct FuseBit {
    unsigned index = 0;
    uint8_t mask = 0;
  };
  // The AVR fuse bits that shut serial programming out: RSTDISBL (when
  // programmed, RESET is a port pin and pulling it low enters nothing) and
  // SPIEN (when unprogrammed). High-voltage programming still reaches the chip.
  void SetSerialProgrammingFuses(FuseBit resetDisable, FuseBit serialEnable) {
    resetDisable_ = resetDisable;
    serialEnable_ = serialEnable;
  }
  // False once the fuses in force keep serial programming out.
  bool SerialProgrammingAllowed() const;
  // The lock byte: 1 = unprogrammed. AVR: bit 0 LB1, bit 1 LB2 (bits 1..2 on
  // parts whose lock instruction carries the bits in byte 1), other bits as
  // written. AT89S: bit 0 LB1, bit 1 LB2, bit 2 LB3. Serial Flash: the status
  // register. Writing programs bits (AND), except the serial-Flash status,
  // whose writable bits (2..5, 7) are replaced.
  MemStatus ReadLock(uint8_t& value) const;
  MemStatus WriteLock(uint8_t value);

  bool WriteProtected() const;  // programming refused by lock bits
  bool ReadProtected() const;   // read-back refused by lock bits
  // Serial Flash: true when the byte lies in the area the status protects.
  bool SpiProtected(uint32_t address) const;

  // Starts a busy period of `ns` (for cycles a protocol model times itself).
  void StartBusy(BusyKind kind, uint64_t ns, uint32_t address = 0, uint32_t length = 1);

  // ---- Raw access: no rules, no time (tests, state file) ----
  std::span<uint8_t> FlashCells() { return flash_; }
  std::span<const uint8_t> FlashCells() const { return flash_; }
  std::span<uint8_t> EepromCells() { return eeprom_; }
  std::span<const uint8_t> EepromCells() const { return eeprom_; }
  std::array<uint8_t, 3>& FuseCells() { return fuses_; }
  uint8_t& LockCell() { return lock_; }
  std::array<uint8_t, 4>& CalibrationCells() { return calibration_; }
  // Factory state: Flash and EEPROM 0xFF, fuses at the part's defaults, lock
  // unprogrammed, calibration bytes 0x96 + k.
  void ResetToFactory();

  // Busy times in nanoseconds, from the part's delays (with defaults when the
  // part gives none).
  uint64_t FlashCycleNs() const;
  uint64_t EepromCycleNs() const;
  uint64_t EraseNs() const;
  uint64_t FuseCycleNs() const;
  uint64_t LockCycleNs() const;

 private:
  uint8_t FlashPollValue(uint32_t address) const;
  bool Programming(BusyKind kind) const;

  TChipInfoHead head_;
  TChipInfo info_;
  Clock& clock_;
  const FaultPlan* faults_;
  ChipFamily family_;
  uint32_t flashPage_ = 0;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> eeprom_;
  std::array<uint8_t, 3> fuses_{};
  std::array<uint8_t, 3> unusedFuseBits_{};
  FuseBit resetDisable_, serialEnable_;
  uint8_t lock_ = 0xFF;
  std::array<uint8_t, 4> calibration_{};
  uint64_t busyUntilNs_ = 0;
  mutable BusyKind busyKind_ = BusyKind::kNone;  // cleared once the cycle is seen over
  uint32_t busyAddress_ = 0;
  uint32_t busyLength_ = 0;
  uint8_t busyData_ = 0xFF;
  uint8_t busyOld_ = 0xFF;  // fuse or lock value before the cycle in progress
  unsigned lockShift_ = 0;
};

// The family a catalogue entry's ChipClass selects (0 AVR, 1 AT89S, 8 serial
// Flash); false for families the simulation has no model of.
bool FamilyOf(int32_t chipClass, ChipFamily& family);

}  // namespace quorvel::sim
