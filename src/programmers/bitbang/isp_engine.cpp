#include "programmers/bitbang/isp_engine.h"

#include <algorithm>

#include "core/context.h"
#include "core/driver_table.h"

namespace quorvel::bitbang {
namespace {

constexpr int kEnableTries = 32;
constexpr int kBytePollMs = 5;         // AVR Flash byte: first poll, for parts without a write time
constexpr int kPagePollMs = 10;        // AVR Flash page: first poll, for parts without a write time
constexpr int kBytePollBoundMs = 150;  // AVR Flash byte: the longest it may take after the first poll
constexpr int kPagePollBoundMs = 300;  // AVR Flash page: the same
constexpr int32_t kPollPauseUs = 50;   // between two reads of a poll
constexpr int kAvrResetMs = 20;        // AVR: RESET low to Programming Enable
constexpr int kAt89sResetMs = 10;      // AT89S: RST high to Programming Enable
constexpr int kAt89sMinWriteMs = 1;    // AT89S code byte: the shortest write time polled for
constexpr uint64_t kNsPerMs = 1'000'000;

}  // namespace

IspEngine::IspEngine(ProgrammingContext& context, IspLines& lines, int eepromWaitMs)
    : ctx_(context), lines_(lines), eepromWaitMs_(eepromWaitMs) {}

void IspEngine::Remember(int enable) {
  chipClass_ = enable & 0x7F;
  extended_ = -1;
}

bool IspEngine::Stopping() const { return ctx_.Time().Stopping(); }

int IspEngine::WaitMs(int figureMs, uint16_t partMs) const { return std::max<int>(figureMs, partMs); }

void IspEngine::WaitAfterReset() {
  ctx_.Time().DelayMs(
      static_cast<float>(WaitMs(chipClass_ == 0 ? kAvrResetMs : kAt89sResetMs, ctx_.ChipInfo.WD_RESET)));
}

void IspEngine::WaitBit() {
  const int d = ctx_.BitDelayUs;
  if (d > 0) ctx_.Time().DelayUs(d);
}

void IspEngine::ClockPulse() {
  WaitBit();
  lines_.SetSck(true);
  WaitBit();
  lines_.SetSck(false);
  WaitBit();
}

uint8_t IspEngine::ShiftByte(uint8_t out) {
  uint8_t in = 0;
  for (int bit = 0; bit < 8; ++bit) {
    in = static_cast<uint8_t>(in << 1 | (lines_.ReadMiso() ? 1 : 0));
    lines_.SetMosi((out & 0x80) != 0);
    ClockPulse();
    out = static_cast<uint8_t>(out << 1);
  }
  return in;
}

int IspEngine::Cmd(const uint8_t instruction[4], uint8_t reply[4]) {
  for (int i = 0; i < 4; ++i) reply[i] = ShiftByte(instruction[i]);
  return lines_.LinesFailed() ? 0 : 1;
}

uint8_t IspEngine::Exchange(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t instruction[4] = {b0, b1, b2, b3};
  uint8_t reply[4] = {};
  Cmd(instruction, reply);
  return reply[3];
}

int IspEngine::ProgramEnable() {
  static const uint8_t kEnable[4] = {0xAC, 0x53, 0x00, 0x00};
  for (int attempt = 0; attempt < kEnableTries && !Stopping(); ++attempt) {
    uint8_t reply[4] = {};
    if (!Cmd(kEnable, reply)) return 0;
    // The AVR echo, or the AT89S51/52 answer, whatever the chip class.
    if (reply[2] == 0x53 || reply[3] == 0x69) return 1;
    ClockPulse();  // shifts the frame by one bit
  }
  return 0;
}

void IspEngine::SelectExtendedAddress(int address) {
  // Only parts above 128 KiB have the byte. The chip keeps it until it is
  // changed, possibly through a reset (the datasheets do not say a reset
  // clears it): it goes out before the first access of a connection and then
  // whenever an access needs another one than the chip holds, which on a read
  // from 0 upward is once more, just before the byte at 0x20000.
  if (!ctx_.CurrentChip || ctx_.CurrentChip->flashsize <= 0x20000) return;
  const int needed = (address >> 17) & 0xFF;
  if (needed == extended_) return;
  Exchange(0x4D, 0x00, static_cast<uint8_t>(needed), 0x00);
  extended_ = needed;
}

uint8_t IspEngine::ReadProgramByte(int address) {
  const auto a = static_cast<unsigned>(address);
  if (chipClass_ != 0) return Exchange(0x20, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0);
  SelectExtendedAddress(address);
  return Exchange((a & 1) ? 0x28 : 0x20, static_cast<uint8_t>(a >> 9), static_cast<uint8_t>(a >> 1), 0);
}

template <class Read>
bool IspEngine::Poll(uint64_t boundNs, Read read) {
  Clock& clock = ctx_.Time();
  const uint64_t start = clock.NowNs();
  for (;;) {
    if (Stopping()) return true;  // the caller ends the transfer
    const uint64_t began = clock.NowNs();
    const PollRead result = read();
    if (lines_.LinesFailed()) return false;
    if (result != PollRead::kBusy) return result == PollRead::kDone;
    if (began - start >= boundNs) return false;  // still busy on a read begun after the bound: the write failed
    clock.DelayUs(kPollPauseUs);
  }
}

bool IspEngine::WriteProgramByte(uint8_t value, int address, bool poll) {
  const auto a = static_cast<unsigned>(address);
  Clock& clock = ctx_.Time();
  const uint16_t partMs = ctx_.ChipInfo.WD_Flash;
  if (chipClass_ != 0) {
    Exchange(0x40, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), value);
    if (lines_.LinesFailed()) return false;
    // Data polling until the byte reads back, bounded by the part's write time
    // (not by a count of reads, which a fast port finishes before the chip).
    return Poll(uint64_t(WaitMs(kAt89sMinWriteMs, partMs)) * kNsPerMs,
                [&] { return ReadProgramByte(address) == value ? PollRead::kDone : PollRead::kBusy; });
  }
  SelectExtendedAddress(address);
  Exchange((a & 1) ? 0x48 : 0x40, static_cast<uint8_t>(a >> 9), static_cast<uint8_t>(a >> 1), value);
  if (lines_.LinesFailed()) return false;
  if (!poll) return true;
  if (value == 0x7F) {
    // The polling value itself: wait the part's whole write time.
    clock.DelayMs(static_cast<float>(WaitMs(kBytePollMs, partMs)));
    return true;
  }
  // The first read once the part's write time is over; a chip that keeps to
  // its datasheet has then finished.
  clock.DelayMs(static_cast<float>(partMs ? partMs : kBytePollMs));
  // Done once the cell no longer reads 0x7F; it must then hold the byte (a
  // chip that ignored the write reads its old content).
  return Poll(uint64_t(kBytePollBoundMs) * kNsPerMs, [&] {
    const uint8_t read = ReadProgramByte(address);
    return read == 0x7F ? PollRead::kBusy : read == value ? PollRead::kDone : PollRead::kWrong;
  });
}

bool IspEngine::WritePage(int address, uint8_t expected) {
  const auto a = static_cast<unsigned>(address);
  Clock& clock = ctx_.Time();
  const uint16_t partMs = ctx_.ChipInfo.WD_Flash;
  SelectExtendedAddress(address);
  Exchange(0x4C, static_cast<uint8_t>(a >> 9), static_cast<uint8_t>(a >> 1), 0);
  if (lines_.LinesFailed()) return false;
  // The part's page write time (the fixed 10 ms for a part that gives none)
  // before the first poll; 0xFF cannot be polled, so that wait is all.
  clock.DelayMs(static_cast<float>(partMs ? partMs : kPagePollMs));
  if (expected == 0xFF) return true;
  return Poll(uint64_t(kPagePollBoundMs) * kNsPerMs,
              [&] { return ReadProgramByte(address) != 0xFF ? PollRead::kDone : PollRead::kBusy; });
}

void IspEngine::WriteEepromByte(uint8_t value, int address) {
  const auto a = static_cast<unsigned>(address);
  Exchange(0xC0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), value);
  // Never polled: the cable's figure, or the part's write time when that is longer.
  ctx_.Time().DelayMs(static_cast<float>(WaitMs(eepromWaitMs_, ctx_.ChipInfo.WD_EEPROM)));
}

int IspEngine::PagedLoad(uint8_t* buffer, uint8_t memory, int length, int address) {
  if (memory != kReadFlash && memory != kReadEeprom) return 0;
  for (int i = 0; i < length; ++i) {
    if (Stopping()) return 0;
    const auto a = static_cast<unsigned>(address + i);
    buffer[i] = memory == kReadFlash ? ReadProgramByte(address + i)
                                     : Exchange(0xA0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0);
    if (lines_.LinesFailed()) return 0;
  }
  return length;
}

int IspEngine::PagedWrite(const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags) {
  if (memory == kWriteEeprom) {
    for (int i = 0; i < length; ++i) {
      if (Stopping()) return 0;
      WriteEepromByte(buffer[i], address + i);
      if (lines_.LinesFailed()) return 0;
    }
    return length;
  }
  if (memory != kWriteFlash) return length;
  int countdown = page;
  int remaining = length;
  for (int i = 0; i < length; ++i) {
    if (Stopping()) return 0;
    // A poll that runs out is the write's failure (0), never a silent success.
    if (page == 0) {
      if (!WriteProgramByte(buffer[i], address + i, true)) return 0;
    } else {
      if (!WriteProgramByte(buffer[i], address + i, false)) return 0;
      if (countdown == 0) {
        if (chipClass_ == 0 && !WritePage(address + i, buffer[i])) return 0;
        countdown = page;
      } else {
        --countdown;
      }
    }
    --remaining;
  }
  // A last block that ends inside a page: that page still has to be written.
  // Its location after the data was not loaded, so the page reads 0xFF there.
  if (page > 0 && remaining == 0 && (flags & kLastBlock) && countdown != page && chipClass_ == 0 &&
      !WritePage(address + length, 0xFF))  // 0xFF is waited for, not polled
    return 0;
  return length;
}

}  // namespace quorvel::bitbang
