/*
 * Models a chip's memories and the rules the silicon applies to them. The constructor sizes Flash
 * and EEPROM from the catalogue entry, picks the family and calls ResetToFactory. The programming
 * calls (ProgramFlash, EraseChip, EraseSector, WriteEeprom, WriteFuse, WriteLock) check the busy
 * state, and most also check the range and the lock bits; they then change the cells at once and
 * call StartBusy to record a cycle that ends at a time on the clock. Busy and BusyWith read that
 * record, so reads made during the cycle return polling values for the cells it covers.
 */
#include "sim/chip_memory.h"

#include <algorithm>

#include "core/clock.h"
#include "sim/faults.h"

namespace quorvel::sim {

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;

// A part description gives its delays as datasheet maxima rounded up to whole
// milliseconds (4.5 ms becomes 5); the silicon's cycle is 90 % of that figure.
uint64_t DelayNs(uint16_t ms, uint64_t fallbackNs) { return ms ? uint64_t{ms} * kNsPerMs * 9 / 10 : fallbackNs; }

}  // namespace

const char* MemStatusName(MemStatus status) {
  switch (status) {
    case MemStatus::kOk: return "ok";
    case MemStatus::kBusy: return "busy";
    case MemStatus::kLocked: return "locked";
    case MemStatus::kOutOfRange: return "out of range";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to MemStatus.
  return "?";
}

// On false, `family` is left untouched, which is why the constructor sets its own default.
bool FamilyOf(int32_t chipClass, ChipFamily& family) {
  switch (chipClass) {
    case 0: family = ChipFamily::kAvr; return true;
    case 1: family = ChipFamily::kAt89s; return true;
    case 8: family = ChipFamily::kSpiFlash; return true;
    default: return false;
  }
}

ChipMemory::ChipMemory(const TChipInfoHead& head, const TChipInfo& info, Clock& clock, const FaultPlan* faults)
    : head_(head), info_(info), clock_(clock), faults_(faults) {
  if (!FamilyOf(head.ChipClass, family_)) family_ = ChipFamily::kAvr;
  // A negative or oversized catalogue figure is clamped, so the buffer never exceeds
  // kFlashBufferSize.
  const int64_t flash = std::clamp<int64_t>(head.flashsize, 0, int64_t{kFlashBufferSize});
  flash_.assign(static_cast<size_t>(flash), 0xFF);
  switch (family_) {
    // An AVR entry with page size 0 is programmed byte by byte, like AT89S.
    case ChipFamily::kAvr: flashPage_ = head.pagesize; break;
    case ChipFamily::kAt89s: flashPage_ = 0; break;  // byte-wise serial programming
    case ChipFamily::kSpiFlash: flashPage_ = head.pagesize ? head.pagesize : 256; break;
  }
  // Serial Flash keeps an empty EEPROM, so every EEPROM read or write on it returns kOutOfRange.
  if (family_ != ChipFamily::kSpiFlash) eeprom_.assign(info.EepromSize, 0xFF);
  // With the shift, WriteProtected and ReadProtected read LB1 and LB2 from bits 1..2 instead of
  // 0..1.
  if (family_ == ChipFamily::kAvr && info.LockWPos == 1) lockShift_ = 1;
  ResetToFactory();
}

void ChipMemory::ResetToFactory() {
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
  // Fuse bytes beyond the part's FuseCount read 0xFF.
  for (unsigned i = 0; i < 3; ++i) fuses_[i] = i < info_.FuseCount ? info_.FuseDefault[i] : 0xFF;
  lock_ = 0xFF;
  // 0x1C sets bits 2..4, so bp = 7 and SpiProtected covers the whole memory; other serial Flash
  // parts start unprotected.
  if (family_ == ChipFamily::kSpiFlash) lock_ = head_.SubClass == 1 ? 0x1C : 0x00;
  for (unsigned k = 0; k < 4; ++k) calibration_[k] = static_cast<uint8_t>(0x96 + k);
  busyUntilNs_ = 0;
  busyKind_ = BusyKind::kNone;
}

// ---- Timing ----

uint64_t ChipMemory::FlashCycleNs() const {
  // With WD_Flash = 5, the AVR cycle is 5 × 1'000'000 × 9 / 10 = 4'500'000 ns; with 0 the fallback
  // is used.
  switch (family_) {
    case ChipFamily::kAvr: return DelayNs(info_.WD_Flash, 4'500'000);
    case ChipFamily::kAt89s: return DelayNs(info_.WD_Flash, 500'000);
    case ChipFamily::kSpiFlash: return DelayNs(info_.WD_Flash, 700'000);
  }
  return 0;
}
uint64_t ChipMemory::EepromCycleNs() const { return DelayNs(info_.WD_EEPROM, 9'000'000); }
uint64_t ChipMemory::EraseNs() const {
  // For example, WD_ERASE = 40 gives 20'000'000 ns; no figure gives 2 s.
  if (family_ == ChipFamily::kSpiFlash) {
    // The part's figure is the maximum; a typical part is done in about half of it.
    return info_.WD_ERASE ? uint64_t{info_.WD_ERASE} * kNsPerMs / 2 : 2000 * kNsPerMs;
  }
  return DelayNs(info_.WD_ERASE, family_ == ChipFamily::kAt89s ? 500 * kNsPerMs : 9'000'000);
}
uint64_t ChipMemory::FuseCycleNs() const { return DelayNs(info_.WD_FUSE, 4'500'000); }
uint64_t ChipMemory::LockCycleNs() const {
  // This value is not scaled, and it is 0 when the part gives none; WriteLock then starts no busy
  // period.
  if (family_ == ChipFamily::kSpiFlash) return uint64_t{info_.WD_LOCK} * kNsPerMs;  // status write time
  return DelayNs(info_.WD_LOCK, 4'500'000);
}

// ---- Busy state ----

bool ChipMemory::Busy() const {
  // A fault plan that keeps the chip busy overrides the clock entirely.
  if (faults_ && faults_->StaysBusy()) return true;
  if (busyKind_ == BusyKind::kNone) return false;
  if (clock_.NowNs() < busyUntilNs_) return true;
  // busyKind_ is mutable, so this const check can retire a finished cycle; later calls return
  // early without reading the clock.
  busyKind_ = BusyKind::kNone;  // no clock reading needed until the next cycle
  return false;
}

BusyKind ChipMemory::BusyWith() const {
  // With no cycle recorded, the fault reports an erase, so ReadFlash gives 0xFF and kBusy for
  // every cell.
  if (faults_ && faults_->StaysBusy()) return busyKind_ != BusyKind::kNone ? busyKind_ : BusyKind::kErase;
  return Busy() ? busyKind_ : BusyKind::kNone;
}

bool ChipMemory::Programming(BusyKind kind) const { return BusyWith() == kind; }

// This overwrites any earlier record; the callers check Busy() first.
void ChipMemory::StartBusy(BusyKind kind, uint64_t ns, uint32_t address, uint32_t length) {
  busyKind_ = kind;
  busyUntilNs_ = clock_.NowNs() + ns;
  busyAddress_ = address;
  busyLength_ = length;
}

// ---- Identity ----

std::array<uint8_t, 3> ChipMemory::Signature() const { return info_.Signature; }

uint8_t ChipMemory::SignatureByte(unsigned k) const {
  if (k >= 3) return 0xFF;
  // On AT89S, LB2 or LB3 (ReadProtected) hides the signature as well.
  if (family_ == ChipFamily::kAt89s && ReadProtected()) return 0xFF;
  return info_.Signature[k];
}

uint8_t ChipMemory::Calibration(unsigned k) const {
  // For example, CalibMask 0x05 exposes bytes 0 and 2, while bytes 1 and 3 read 0xFF.
  if (k >= 4 || !((info_.CalibMask >> k) & 1)) return 0xFF;
  return calibration_[k];
}

// ---- Protection ----

bool ChipMemory::WriteProtected() const {
  switch (family_) {
    // With lockShift_ 0, lock 0xFE (LB1 programmed) gives 2 & 3 != 3, so writes are refused but
    // reads are not; 0xFC also clears bit 1, so ReadProtected is true.
    case ChipFamily::kAvr: return ((lock_ >> lockShift_) & 3) != 3;
    // The lock modes build on each other: a higher mode keeps the protection
    // of the lower ones even when it was programmed on its own (AC E2 / E3).
    case ChipFamily::kAt89s: return (lock_ & 7) != 7;
    case ChipFamily::kSpiFlash: return (lock_ & 0x3C) != 0;
  }
  return false;
}

bool ChipMemory::ReadProtected() const {
  switch (family_) {
    case ChipFamily::kAvr: return ((lock_ >> lockShift_) & 2) == 0;
    // For example, 0xFB (LB3 alone) gives 0xFB & 6 = 2, so the chip is read protected.
    case ChipFamily::kAt89s: return (lock_ & 6) != 6;
    case ChipFamily::kSpiFlash: return false;
  }
  return false;
}

bool ChipMemory::SpiProtected(uint32_t address) const {
  const unsigned bp = (lock_ >> 2) & 0x0F;
  if (bp == 0) return false;
  const uint64_t size = flash_.size();
  // The protected block ends at the top of memory. For 1 MiB, bp 1 protects the last 16 KiB, bp 3
  // the last 64 KiB, bp 6 the upper half, and bp 7..15 everything.
  const uint64_t top = bp >= 7 ? size : std::min<uint64_t>(size, (size / 64) << (bp - 1));
  return address >= size - top;
}

// ---- Flash ----

uint8_t ChipMemory::FlashPollValue(uint32_t address) const {
  switch (BusyWith()) {
    case BusyKind::kNone: return flash_[address];
    case BusyKind::kFlashPage:
      // Every cell of the page being written reads 0xFF; cells in other pages read their stored
      // value.
      if (flashPage_ && address / flashPage_ == busyAddress_ / flashPage_) return 0xFF;
      return flash_[address];
    case BusyKind::kFlashByte:
      if (address != busyAddress_) return flash_[address];
      // AT89S inverts bit 7 of the first byte written (0x12 polls as 0x92); AVR returns 0x7F.
      return family_ == ChipFamily::kAt89s ? static_cast<uint8_t>(busyData_ ^ 0x80) : 0x7F;
    default: return 0xFF;  // erase and every other cycle
  }
}

MemStatus ChipMemory::ReadFlash(uint32_t address, uint8_t& value) const {
  // Preset so that every refused read hands back 0xFF.
  value = 0xFF;
  if (address >= flash_.size()) return MemStatus::kOutOfRange;
  if (ReadProtected()) return MemStatus::kLocked;
  if (!Busy()) {
    value = flash_[address];
    return MemStatus::kOk;
  }
  value = FlashPollValue(address);
  const BusyKind kind = BusyWith();
  const bool affected =
      kind == BusyKind::kErase ||
      (kind == BusyKind::kFlashPage && flashPage_ && address / flashPage_ == busyAddress_ / flashPage_) ||
      (kind == BusyKind::kFlashByte && address == busyAddress_);
  // A cell outside the running cycle gets its real value with kOk, even while the chip is busy.
  return affected ? MemStatus::kBusy : MemStatus::kOk;
}

MemStatus ChipMemory::ProgramFlash(uint32_t address, std::span<const uint8_t> data) {
  // An empty write starts no cycle.
  if (data.empty()) return MemStatus::kOk;
  if (Busy()) return MemStatus::kBusy;
  // Written as a subtraction so that address + size cannot wrap around.
  if (address >= flash_.size() || data.size() > flash_.size() - address) return MemStatus::kOutOfRange;
  // Serial Flash checks the block protection of the start address; the other families check the
  // lock bits.
  if (family_ == ChipFamily::kSpiFlash ? SpiProtected(address) : WriteProtected()) return MemStatus::kLocked;
  uint8_t* cells = flash_.data() + address;
  if (faults_ && faults_->HasStuckCells()) {
    for (size_t i = 0; i < data.size(); ++i)
      if (!faults_->IsStuck(static_cast<uint32_t>(address + i))) cells[i] &= data[i];
  } else {
    // Cells keep old AND new: writing 0xF0 over 0x3C leaves 0x30.
    for (size_t i = 0; i < data.size(); ++i) cells[i] &= data[i];
  }
  const bool byteWise = flashPage_ == 0;
  // The cells already hold their final value; only reads inside the busy window see polling
  // values.
  StartBusy(byteWise ? BusyKind::kFlashByte : BusyKind::kFlashPage, FlashCycleNs(), address,
            static_cast<uint32_t>(data.size()));
  busyData_ = data[0];
  return MemStatus::kOk;
}

MemStatus ChipMemory::EraseChip() {
  if (Busy()) return MemStatus::kBusy;
  if (family_ == ChipFamily::kSpiFlash) {
    // A serial Flash chip erase keeps its status register. The other families also erase EEPROM
    // and clear the lock byte.
    if (lock_ & 0x3C) return MemStatus::kLocked;  // any protected block stops a chip erase
  } else {
    std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
    lock_ = 0xFF;
  }
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  StartBusy(BusyKind::kErase, EraseNs());
  return MemStatus::kOk;
}

MemStatus ChipMemory::EraseSector(uint32_t address, uint32_t size) {
  if (Busy()) return MemStatus::kBusy;
  if (address >= flash_.size()) return MemStatus::kOutOfRange;
  const uint32_t end = std::min<uint32_t>(address + size, static_cast<uint32_t>(flash_.size()));
  // The protected area is one block reaching the top, so the last byte decides; the start is
  // checked as well.
  if (SpiProtected(address) || SpiProtected(end - 1)) return MemStatus::kLocked;
  std::fill(flash_.begin() + address, flash_.begin() + end, uint8_t{0xFF});
  // A sector erase takes tens of milliseconds, a small share of the chip erase.
  StartBusy(BusyKind::kErase, std::min<uint64_t>(EraseNs(), 50'000'000));
  return MemStatus::kOk;
}

// ---- EEPROM ----

MemStatus ChipMemory::ReadEeprom(uint32_t address, uint8_t& value) const {
  value = 0xFF;
  if (address >= eeprom_.size()) return MemStatus::kOutOfRange;
  if (ReadProtected()) return MemStatus::kLocked;
  const BusyKind kind = BusyWith();
  // A page write at 32 of length 4 makes cells 32..35 busy; other cells read normally unless an
  // erase is running.
  if (kind == BusyKind::kErase ||
      (kind == BusyKind::kEeprom && address >= busyAddress_ && address - busyAddress_ < busyLength_))
    return MemStatus::kBusy;
  value = eeprom_[address];
  return MemStatus::kOk;
}

MemStatus ChipMemory::WriteEeprom(uint32_t address, std::span<const uint8_t> data, std::span<const uint8_t> loaded) {
  if (data.empty()) return MemStatus::kOk;
  if (Busy()) return MemStatus::kBusy;
  if (address >= eeprom_.size() || data.size() > eeprom_.size() - address) return MemStatus::kOutOfRange;
  if (WriteProtected()) return MemStatus::kLocked;
  for (size_t i = 0; i < data.size(); ++i)
    if (loaded.empty() || (i < loaded.size() && loaded[i] != 0)) eeprom_[address + i] = data[i];
  StartBusy(BusyKind::kEeprom, EepromCycleNs(), address, static_cast<uint32_t>(data.size()));
  return MemStatus::kOk;
}

// ---- Fuses and lock ----

MemStatus ChipMemory::ReadFuse(unsigned index, uint8_t& value) const {
  value = 0xFF;
  // The bound of 3 also guards the fixed-size arrays when the part claims more fuses.
  if (index >= info_.FuseCount || index >= 3) return MemStatus::kOutOfRange;
  // busyAddress_ holds the fuse index, which WriteFuse passes to StartBusy.
  if (busyAddress_ == index && BusyWith() == BusyKind::kFuse) {
    value = busyOld_ | unusedFuseBits_[index];
    return MemStatus::kBusy;
  }
  value = fuses_[index] | unusedFuseBits_[index];
  return MemStatus::kOk;
}

bool ChipMemory::SerialProgrammingAllowed() const {
  // A programmed fuse bit reads 0.
  const bool resetDisabled = resetDisable_.mask && resetDisable_.index < 3 &&
                             (fuses_[resetDisable_.index] & resetDisable_.mask) == 0;
  const bool serialDisabled = serialEnable_.mask && serialEnable_.index < 3 &&
                              (fuses_[serialEnable_.index] & serialEnable_.mask) != 0;
  return !resetDisabled && !serialDisabled;
}

MemStatus ChipMemory::WriteFuse(unsigned index, uint8_t value) {
  if (index >= info_.FuseCount || index >= 3) return MemStatus::kOutOfRange;
  if (Busy()) return MemStatus::kBusy;
  // Only AVR fuse writes honour the lock bits.
  if (family_ == ChipFamily::kAvr && WriteProtected()) return MemStatus::kLocked;
  // Kept so that ReadFuse returns the old byte until the cycle ends.
  busyOld_ = fuses_[index];
  fuses_[index] = value;
  StartBusy(BusyKind::kFuse, FuseCycleNs(), index);
  return MemStatus::kOk;
}

MemStatus ChipMemory::ReadLock(uint8_t& value) const {
  // Serial Flash status writes run as kStatus, so the new status reads back at once.
  if (BusyWith() == BusyKind::kLock) {
    value = busyOld_;
    return MemStatus::kBusy;
  }
  value = lock_;
  return MemStatus::kOk;
}

MemStatus ChipMemory::WriteLock(uint8_t value) {
  if (Busy()) return MemStatus::kBusy;
  if (family_ == ChipFamily::kSpiFlash) {
    // Only bits 2..5 and 7 are replaced. For example, status 0x1C with value 0x00 becomes 0x00,
    // and bits 0, 1 and 6 keep their value.
    lock_ = static_cast<uint8_t>((lock_ & ~0xBCu) | (value & 0xBCu));
    const uint64_t ns = LockCycleNs();
    if (ns) StartBusy(BusyKind::kStatus, ns);
  } else {
    busyOld_ = lock_;
    // Writing 0xFE and then 0xFD leaves 0xFC; only EraseChip sets the bits back to 1.
    lock_ &= value;  // lock bits can only be programmed; an erase clears them
    StartBusy(BusyKind::kLock, LockCycleNs());
  }
  return MemStatus::kOk;
}

}  // namespace quorvel::sim
