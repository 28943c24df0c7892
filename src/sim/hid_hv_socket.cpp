#include "sim/hid_hv_socket.h"

#include <algorithm>
#include <vector>

#include "sim/chip_memory.h"
#include "sim/timing.h"

namespace quorvel::sim {
namespace {
constexpr uint64_t kReadyLimitNs = 50'000'000;
}

bool MemoryHvSocket::WaitReady() {
  Clock& clock = memory_.Time();
  uint64_t waited = 0;
  while (memory_.Busy()) {
    if (waited >= kReadyLimitNs) return false;
    const uint64_t now = clock.NowNs();
    const uint64_t until = memory_.BusyUntilNs();
    const uint64_t step = std::clamp<uint64_t>(until > now ? until - now : 1000, 1000, kReadyLimitNs - waited);
    AdvanceOrSleep(clock, step);
    waited += step;
  }
  return true;
}

void MemoryHvSocket::Enter() { loaded_.clear(); }

void MemoryHvSocket::Leave() { loaded_.clear(); }

uint8_t MemoryHvSocket::Signature(int index) {
  WaitReady();
  return memory_.SignatureByte(static_cast<unsigned>(index));
}

void MemoryHvSocket::ChipErase() {
  WaitReady();
  memory_.EraseChip();
}

uint8_t MemoryHvSocket::Calibration(int index) {
  WaitReady();
  return memory_.Calibration(static_cast<unsigned>(index));
}

uint8_t MemoryHvSocket::ReadFuse(int index) {
  WaitReady();
  uint8_t v = 0xFF;
  if (memory_.ReadFuse(static_cast<unsigned>(index), v) != MemStatus::kOk) v = 0xFF;
  return v;
}

void MemoryHvSocket::WriteFuse(int index, uint8_t value) {
  WaitReady();
  memory_.WriteFuse(static_cast<unsigned>(index), value);
}

// AT89S parts answer the lock read as Read Lock Bits does: 1 = programmed,
// LB1-LB3 in bits 2-4 on the 51/52 and in bits 0-2 on the 8253.
uint8_t MemoryHvSocket::ReadLock() {
  WaitReady();
  uint8_t v = 0xFF;
  if (memory_.ReadLock(v) != MemStatus::kOk) v = 0xFF;
  if (memory_.Family() == ChipFamily::kAt89s) {
    const auto programmed = static_cast<uint8_t>(~v & 0x07);
    return memory_.Head().SubClass == 1 ? programmed : static_cast<uint8_t>(programmed << 2);
  }
  return v;
}

void MemoryHvSocket::WriteLock(uint8_t value) {
  WaitReady();
  memory_.WriteLock(value);
}

uint8_t MemoryHvSocket::ReadFlash(uint32_t address) {
  WaitReady();
  uint8_t v = 0xFF;
  if (memory_.ReadFlash(address, v) != MemStatus::kOk) v = 0xFF;
  return v;
}

void MemoryHvSocket::LoadFlash(uint32_t address, uint8_t value) { loaded_[address] = value; }

void MemoryHvSocket::WriteFlashPage(uint32_t) {
  // The loaded bytes go to the chip one page of its own at a time (byte by
  // byte on parts without pages); unloaded bytes of a page stay 0xFF, which
  // leaves their cells as they are.
  const uint32_t page = memory_.FlashPageSize();
  auto it = loaded_.begin();
  while (it != loaded_.end()) {
    if (page == 0) {
      if (it->second != 0xFF) WriteFlashByte(it->first, it->second);
      ++it;
      continue;
    }
    const uint32_t start = it->first - it->first % page;
    std::vector<uint8_t> data(page, 0xFF);
    bool any = false;
    for (; it != loaded_.end() && it->first < start + page; ++it) {
      data[it->first - start] = it->second;
      any = any || it->second != 0xFF;
    }
    if (any && WaitReady()) memory_.ProgramFlash(start, data);
  }
  loaded_.clear();
}

void MemoryHvSocket::WriteFlashByte(uint32_t address, uint8_t value) {
  if (!WaitReady()) return;
  const uint8_t data[1] = {value};
  memory_.ProgramFlash(address, data);
}

uint8_t MemoryHvSocket::ReadEeprom(uint32_t address) {
  WaitReady();
  uint8_t v = 0xFF;
  if (memory_.ReadEeprom(address, v) != MemStatus::kOk) v = 0xFF;
  return v;
}

void MemoryHvSocket::WriteEeprom(uint32_t address, uint8_t value) {
  if (!WaitReady()) return;
  uint8_t current = 0;
  if (memory_.ReadEeprom(address, current) == MemStatus::kOk && current == value) return;
  const uint8_t data[1] = {value};
  memory_.WriteEeprom(address, data);
}

}  // namespace quorvel::sim
