#include "core/flash_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/engine.h"
#include "core/progress.h"
#include "core/texts.h"

namespace quorvel {
namespace {

constexpr int kDriverReadPiece = 128;
constexpr int kDriverWritePiece = 256;

void Error(ProgrammingContext& ctx, const Text& text) { ReportError(ctx, text); }

void ShowStatus(ProgrammingContext& ctx, const Text& text) { ctx.Port().SetStatus(1, ctx.T(text)); }

void StartProgress(ProgrammingContext& ctx, ProgressPhase phase, int max) { BeginPhase(ctx, phase, max); }

// The phase is over: its last step, and the bar hidden.
void FinishProgress(ProgrammingContext& ctx) {
  EndPhase(ctx);
  ctx.Port().ProgressVisible(false);
}

// Progress after a block, the message pump, and the cancellation checkpoint:
// false when the operation was stopped (the target is released then).
bool Progress(ProgrammingContext& ctx, int64_t position) {
  PhaseStep(ctx, position);
  ctx.Port().Pump();
  return !CancelPoint(ctx);
}

// Progress of the driver-table reads, which do not pump.
bool DriverProgress(ProgrammingContext& ctx, int64_t position) {
  PhaseStep(ctx, position);
  return !CancelPoint(ctx);
}

// Ranges never reach past the buffers, whatever the part description says.
int32_t FlashEnd(const ProgrammingContext& ctx) {
  return std::clamp<int32_t>(ctx.CurrentChip->flashsize, 0, static_cast<int32_t>(kFlashBufferSize));
}
int32_t EepromEnd(const ProgrammingContext& ctx) {
  return std::min<int32_t>(ctx.ChipInfo.EepromSize, static_cast<int32_t>(kEepromBufferSize));
}

// The maker's USB firmware (device kinds 1 and 3) moves only 16 address bits:
// a Flash range past 64 KiB would wrap onto address 0. False after the box
// (target released), before any data moves.
bool FlashRangeReachable(ProgrammingContext& ctx, int32_t end) {
  const bool sixteenBit = !ctx.Active()->Traits().flashAbove64K;
  if (!sixteenBit || end <= 0x10000) return true;
  char message[256];
  std::snprintf(message, sizeof message, ctx.T(txt::kFlashBeyond64k), end);
  NoteFormatted(ctx, ErrorCode::OutOfRange, txt::kFlashBeyond64k, static_cast<unsigned long>(end));
  TransferFailed(ctx, message);
  return false;
}

void ShowMismatch(ProgrammingContext& ctx, const Text& format, int64_t address) {
  ReportFormatted(ctx, ErrorCode::VerifyMismatch, format, static_cast<unsigned>(address),
                  static_cast<uint32_t>(address));
}

// A serial Flash whose status register protects blocks ignores page programs
// there and would leave a write looking successful: refuse it before writing
// (the chip erase clears the protection first). ISP mode reads the status
// register as its lock byte. False after the box (target released).
bool SerialFlashWritable(ProgrammingContext& ctx, const Target& t) {
  if (t.chipClass != 8 || t.hv) return true;
  uint8_t status = 0;
  const Status read = ctx.Active()->ReadLock(t, status);
  if (read == Status::NotSupported) return true;
  if (CancelPoint(ctx)) return false;
  if (read != Status::Ok) {
    TransferFailed(ctx, txt::kUsbWriteFlashError);
    return false;
  }
  if ((status & 0x3C) == 0) return true;
  char message[256];
  std::snprintf(message, sizeof message, ctx.T(txt::kSerialFlashProtected), status);
  NoteFormatted(ctx, ErrorCode::Protected, txt::kSerialFlashProtected, status);
  TransferFailed(ctx, message);
  return false;
}

// Reads [0, end) of Flash (code 4) or EEPROM (code 7) into `dest`. False after
// the read error box.
bool ReadIntoBuffer(ProgrammingContext& ctx, bool flash, uint8_t* dest, int32_t end) {
  Programmer& p = *ctx.Active();
  if (p.Traits().blockStreams) {
    const Target t = MakeTarget(ctx);
    const size_t block = flash ? kBlockSize : Programmer::EepromBlockSize(t);
    uint8_t work[kBlockSize];
    bool ok = (flash ? p.BeginFlashRead(t, 0) : p.BeginEepromRead(t)) == Status::Ok;
    for (int64_t a = 0; ok && a < end; a += static_cast<int64_t>(block)) {
      ok = (flash ? p.ReadFlashBlock(t, static_cast<uint32_t>(a), work)
                  : p.ReadEepromBlock(t, static_cast<uint32_t>(a), work)) == Status::Ok;
      if (!ok) break;
      // The last block may reach past the range; the buffer holds what fits.
      const size_t room = flash ? kFlashBufferSize + kEepromBufferSize - static_cast<size_t>(a)
                                : kEepromBufferSize - static_cast<size_t>(a);
      std::memcpy(dest + a, work, std::min(block, room));
      if (!Progress(ctx, a)) return false;
    }
    if (ok && flash) ok = p.EndFlashRead(t) == Status::Ok;
    if (!ok) {
      TransferFailed(ctx, flash ? txt::kUsbReadFlashError : txt::kUsbReadEepromError);
      return false;
    }
    return true;
  }
  for (int32_t a = 0; a < end;) {
    const int n = std::min(end - a, kDriverReadPiece);
    const Status got = p.PagedLoad(dest + a, flash ? kReadFlash : kReadEeprom, n, a);
    if (CancelPoint(ctx)) return false;
    if (got != Status::Ok) {
      Error(ctx, flash ? txt::kReadFlashError : txt::kReadEepromError);
      ShowStatus(ctx, txt::kReady);
      EndOperation(ctx);
      return false;
    }
    a += n;
    if (!DriverProgress(ctx, a)) return false;
  }
  return true;
}

// Compares [start, end) of the target with `expected` (Flash or EEPROM).
// Calls `onBlock` with each block's bytes; false ends the comparison.
enum class CompareOutcome { Same, Different, Failed };

struct Comparison {
  CompareOutcome outcome = CompareOutcome::Same;
  int64_t address = 0;  // the first difference
};

// Blank Check (expected null: every byte must be 0xFF) and the verifies.
Comparison CompareTarget(ProgrammingContext& ctx, bool flash, int32_t start, int32_t end, const uint8_t* expected,
                         const Text& hidError, const Text& driverError) {
  Comparison result;
  uint8_t work[kBlockSize];
  auto compare = [&](int64_t a, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t want = expected ? expected[a + static_cast<int64_t>(i)] : 0xFF;
      if (work[i] != want) {
        result.outcome = CompareOutcome::Different;
        result.address = a + static_cast<int64_t>(i);
        return false;
      }
    }
    return true;
  };
  Programmer& p = *ctx.Active();
  if (p.Traits().blockStreams) {
    const Target t = MakeTarget(ctx);
    const size_t block = flash ? kBlockSize : Programmer::EepromBlockSize(t);
    bool ok = (flash ? p.BeginFlashRead(t, static_cast<uint32_t>(start)) : p.BeginEepromRead(t)) == Status::Ok;
    for (int64_t a = start; ok && a < end; a += static_cast<int64_t>(block)) {
      ok = (flash ? p.ReadFlashBlock(t, static_cast<uint32_t>(a), work)
                  : p.ReadEepromBlock(t, static_cast<uint32_t>(a), work)) == Status::Ok;
      if (CancelPoint(ctx)) {
        result.outcome = CompareOutcome::Failed;
        return result;
      }
      if (!ok) break;
      // Blank Check tests the whole block; a verify compares what the buffers hold.
      const size_t room = (flash ? kFlashBufferSize + kEepromBufferSize : kEepromBufferSize) - static_cast<size_t>(a);
      if (!compare(a, expected ? std::min(block, room) : block)) {
        // A serial Flash is left selected; releasing the target deselects it.
        return result;
      }
      if (!Progress(ctx, a)) {
        result.outcome = CompareOutcome::Failed;
        return result;
      }
    }
    if (ok && flash) ok = p.EndFlashRead(t) == Status::Ok;
    if (!ok) {
      TransferFailed(ctx, hidError);
      result.outcome = CompareOutcome::Failed;
    }
    return result;
  }
  for (int32_t a = start; a < end;) {
    const int n = std::min(end - a, kDriverReadPiece);
    const Status got = p.PagedLoad(work, flash ? kReadFlash : kReadEeprom, n, a);
    if (CancelPoint(ctx)) {
      result.outcome = CompareOutcome::Failed;
      return result;
    }
    if (got != Status::Ok) {
      // A failed read must not let the previous block pass the comparison.
      TransferFailed(ctx, driverError);
      result.outcome = CompareOutcome::Failed;
      return result;
    }
    if (!compare(a, static_cast<size_t>(n))) return result;
    a += n;
    if (!DriverProgress(ctx, a)) {
      result.outcome = CompareOutcome::Failed;
      return result;
    }
  }
  return result;
}

// Read Flash and Read EEPROM: the buffer cleared to 0xFF, the read, the data
// length, the log line. Read EEPROM disables the page and shows its status
// before it clears its buffer and takes the start time; its length is not
// rounded to even.
bool ReadMemory(ProgrammingContext& ctx, bool flash) {
  OperatorPort& port = ctx.Port();
  const std::span<uint8_t> buffer = flash ? ctx.FlashBuffer() : ctx.EepromBuffer();
  const Text& status = flash ? txt::kReadingFlash : txt::kReadingEeprom;
  if (flash) {
    ctx.StartTime = NowSeconds(ctx);
  } else {
    port.SetProgramPageEnabled(false);
    ShowStatus(ctx, status);
  }
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  if (!flash) ctx.StartTime = NowSeconds(ctx);
  const int32_t size = flash ? FlashEnd(ctx) : EepromEnd(ctx);
  StartProgress(ctx, ProgressPhase::Read, size);
  if (flash) port.SetProgramPageEnabled(false);
  if (!ConnectProgrammer(ctx)) {
    port.SetProgramPageEnabled(true);
    return false;
  }
  ShowStatus(ctx, status);
  if (flash && !FlashRangeReachable(ctx, size)) return false;
  if (!ReadIntoBuffer(ctx, flash, buffer.data(), size)) return false;
  EndOperation(ctx);
  int32_t length = TrimmedLength(buffer.data(), size);
  if (flash && length % 2) ++length;
  (flash ? ctx.FlashDataLength : ctx.EepromDataLength) = length;
  FinishProgress(ctx);
  ShowStatus(ctx, txt::kReady);
  // The front end shows the size label (and for the Flash the checksum label
  // and the hex view) from the new data length.
  ctx.EndTime = NowSeconds(ctx);
  LogSuccess(ctx, ctx.T(flash ? txt::kFlashReadOk : txt::kEepromReadOk));
  ShowElapsed(ctx);
  port.Beep();
  port.SetProgramPageEnabled(true);
  return true;
}

// Driver table: [0, n) of `data` in blocks of up to 256 bytes from address 0,
// flags 1 with the first block, 0 with the middle ones, 2 ORed into the last.
// False after the write error box (the target released).
bool DriverWrite(ProgrammingContext& ctx, const uint8_t* data, uint8_t memory, int page, int32_t n, const Text& error) {
  uint8_t flags = kFirstBlock;
  for (int32_t a = 0; a < n;) {
    const int count = std::min(n - a, kDriverWritePiece);
    if (a + count >= n) flags |= kLastBlock;
    const Status r = ctx.Active()->PagedWrite(data + a, memory, page, count, a, flags);
    if (CancelPoint(ctx)) return false;
    if (r != Status::Ok) {
      TransferFailed(ctx, error);
      return false;
    }
    flags = 0;
    a += count;
    if (!Progress(ctx, a)) return false;
  }
  return true;
}

// Verify Flash and Verify EEPROM: [start, n) of the target against the
// buffer, n = the smaller of the memory size and the data length; the
// progress runs up to the data length.
bool VerifyMemory(ProgrammingContext& ctx, bool flash) {
  const int32_t dataLength = flash ? ctx.FlashDataLength : ctx.EepromDataLength;
  const int32_t memorySize = flash ? ctx.CurrentChip->flashsize : ctx.ChipInfo.EepromSize;
  const int32_t n = std::clamp<int32_t>(std::min(memorySize, dataLength), 0,
                                        static_cast<int32_t>(flash ? kFlashBufferSize : kEepromBufferSize));
  const uint8_t* expected = flash ? ctx.FlashBuffer().data() : ctx.EepromBuffer().data();
  ctx.Port().Pump();
  if (CancelPoint(ctx)) return false;
  ShowStatus(ctx, flash ? txt::kVerifyingFlash : txt::kVerifyingEeprom);
  StartProgress(ctx, ProgressPhase::Verify, dataLength);
  if (flash && !FlashRangeReachable(ctx, n)) return false;
  // "High Speed" starts a HID Flash verify after the blank blocks the buffer begins with.
  int32_t start = 0;
  if (flash && ctx.Active()->Traits().blockStreams && ctx.Options.highSpeed)
    start = BlankLeadingBlocks(expected, std::min<int32_t>(dataLength, kFlashBufferSize));
  const Comparison c =
      CompareTarget(ctx, flash, start, n, expected, flash ? txt::kUsbVerifyFlashError : txt::kUsbVerifyEepromError,
                    flash ? txt::kReadFlashError : txt::kReadEepromError);
  if (c.outcome == CompareOutcome::Failed) return false;
  if (c.outcome == CompareOutcome::Different) {
    ShowMismatch(ctx, flash ? txt::kFlashVerifyErrorAt : txt::kEepromVerifyErrorAt, c.address);
    return false;
  }
  FinishProgress(ctx);
  return true;
}

}  // namespace

int32_t TrimmedLength(const uint8_t* data, int32_t size) {
  int32_t n = size;
  while (n > 0 && data[n - 1] == 0xFF) --n;
  return n;
}

int32_t BlankLeadingBlocks(const uint8_t* data, int32_t length) {
  int32_t n = 0;
  while (n < length && data[n] == 0xFF) ++n;
  return n / 128 * 128;
}

Result ReadFlash(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] { return ReadMemory(ctx, true); });
}

Result ReadEeprom(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] { return ReadMemory(ctx, false); });
}

bool BlankCheckStep(ProgrammingContext& ctx) {
  ShowStatus(ctx, txt::kBlankChecking);
  const int32_t size = FlashEnd(ctx);
  StartProgress(ctx, ProgressPhase::Verify, size);
  ctx.Port().Pump();
  if (CancelPoint(ctx) || !FlashRangeReachable(ctx, size)) return false;
  const Text& usbError =
      ctx.CurrentChip->ChipClass == 8 ? txt::kUsbBlankCheckErrorSerialFlash : txt::kUsbBlankCheckError;
  const Comparison c = CompareTarget(ctx, true, 0, size, nullptr, usbError, txt::kReadFlashError);
  if (c.outcome == CompareOutcome::Failed) return false;
  if (c.outcome == CompareOutcome::Different) {
    Error(ctx, txt::kFlashNotEmpty);
    return false;
  }
  FinishProgress(ctx);
  return true;
}

namespace {

// The bytes a Flash write covers: the image, within the chip and the buffer.
int32_t FlashWriteLength(const ProgrammingContext& ctx) {
  return std::clamp<int32_t>(std::min(ctx.CurrentChip->flashsize, ctx.FlashDataLength), 0,
                             static_cast<int32_t>(kFlashBufferSize));
}

constexpr int32_t kSectorSize = 4096;

enum class SectorWrite { Done, Failed, Unsupported };

// A 25-series Flash: the chip is read over the image's sectors, and only the
// 4 KiB sectors whose contents differ are touched. A sector is erased only
// when some bit has to go from 0 to 1 (a blank one never is), then
// programmed when the image holds data there. Bytes of the last sector past
// the image keep what the chip holds. Unsupported when the programmer cannot
// erase a sector (nothing was changed then).
SectorWrite WriteChangedSectors(ProgrammingContext& ctx, const Target& t, int32_t n) {
  Programmer& p = *ctx.Active();
  const int32_t end = std::min<int32_t>((n + kSectorSize - 1) / kSectorSize * kSectorSize, FlashEnd(ctx));
  std::vector<uint8_t> chip(static_cast<size_t>(end) + kBlockSize, 0xFF);
  ShowStatus(ctx, txt::kReadingFlash);
  StartProgress(ctx, ProgressPhase::Read, end);
  if (!ReadIntoBuffer(ctx, true, chip.data(), end)) return SectorWrite::Failed;
  EndPhase(ctx);
  std::vector<uint8_t> want(chip.begin(), chip.begin() + end);
  std::copy_n(ctx.FlashBuffer().begin(), n, want.begin());

  std::vector<int32_t> erase, program;
  for (int32_t s = 0; s < end; s += kSectorSize) {
    const int32_t e = std::min(s + kSectorSize, end);
    bool differs = false, needsErase = false, hasData = false;
    for (int32_t i = s; i < e; ++i) {
      differs |= chip[i] != want[i];
      needsErase |= (~chip[i] & want[i] & 0xFF) != 0;
      hasData |= want[i] != 0xFF;
    }
    if (!differs) continue;
    if (needsErase) erase.push_back(s);
    if (!needsErase || hasData) program.push_back(s);
  }

  if (!erase.empty()) {
    ShowStatus(ctx, txt::kErasingSectors);
    StartProgress(ctx, ProgressPhase::Erase, static_cast<int>(erase.size()) * kSectorSize);
    int64_t done = 0;
    for (const int32_t s : erase) {
      const Status r = p.EraseSector(t, static_cast<uint32_t>(s));
      if (r == Status::NotSupported) return SectorWrite::Unsupported;
      if (CancelPoint(ctx)) return SectorWrite::Failed;
      if (r != Status::Ok) {
        TransferFailed(ctx, txt::kUsbWriteFlashError);
        return SectorWrite::Failed;
      }
      done += kSectorSize;
      if (!Progress(ctx, done)) return SectorWrite::Failed;
    }
    EndPhase(ctx);
  }

  ShowStatus(ctx, txt::kProgrammingFlash);
  StartProgress(ctx, ProgressPhase::Write, static_cast<int>(program.size()) * kSectorSize);
  const std::span<const uint8_t> image(want.data(), want.size());
  int64_t done = 0;
  for (const int32_t s : program) {
    const int32_t e = std::min(s + kSectorSize, end);
    bool ok = p.BeginFlashWrite(t) == Status::Ok;
    for (int32_t a = s; ok && a < e; a += static_cast<int32_t>(kBlockSize)) {
      ok = p.WriteFlashChunk(t, image, static_cast<uint32_t>(a)) == Status::Ok;
      if (ok && !Progress(ctx, done + (a - s))) return SectorWrite::Failed;
    }
    if (ok) ok = p.EndFlashWrite(t, image, static_cast<uint32_t>(e)) == Status::Ok;
    if (CancelPoint(ctx)) return SectorWrite::Failed;
    if (!ok) {
      TransferFailed(ctx, txt::kUsbWriteFlashError);
      return SectorWrite::Failed;
    }
    done += e - s;
  }
  FinishProgress(ctx);
  ctx.NothingWritten = erase.empty() && program.empty();
  return SectorWrite::Done;
}

}  // namespace

FlashMatch FlashHoldsImage(ProgrammingContext& ctx) {
  const int32_t n = FlashWriteLength(ctx);
  if (n <= 0) return FlashMatch::Different;
  ShowStatus(ctx, txt::kComparingFlash);
  StartProgress(ctx, ProgressPhase::Verify, n);
  ctx.Port().Pump();
  if (CancelPoint(ctx) || !FlashRangeReachable(ctx, n)) return FlashMatch::Failed;
  const uint8_t* image = ctx.FlashBuffer().data();
  Programmer& p = *ctx.Active();
  auto compare = [&](int32_t from, int32_t to) {
    const Comparison c = CompareTarget(ctx, true, from, to, image, txt::kUsbVerifyFlashError, txt::kReadFlashError);
    if (c.outcome == CompareOutcome::Failed) return FlashMatch::Failed;
    if (c.outcome == CompareOutcome::Same) return FlashMatch::Same;
    // The comparison stopped at the first difference: its read stream ends
    // here, and a failure to end it is a failed transfer like any other.
    if (p.Traits().blockStreams && p.EndFlashRead(MakeTarget(ctx)) != Status::Ok) {
      if (!CancelPoint(ctx)) TransferFailed(ctx, txt::kUsbVerifyFlashError);
      return FlashMatch::Failed;
    }
    ctx.Port().ProgressVisible(false);
    return FlashMatch::Different;
  };
  // The image's data first, so that a blank chip differs at the first block
  // of data; then the blank blocks before it, which "High Speed" leaves to the
  // erase as its write and verify do.
  const int32_t lead = std::min(BlankLeadingBlocks(image, n), n);
  if (lead < n)
    if (const FlashMatch m = compare(lead, n); m != FlashMatch::Same) return m;
  if (lead > 0 && !(p.Traits().blockStreams && ctx.Options.highSpeed))
    if (const FlashMatch m = compare(0, lead); m != FlashMatch::Same) return m;
  FinishProgress(ctx);
  return FlashMatch::Same;
}

bool PreverifyApplies(const ProgrammingContext& ctx) {
  return ctx.Options.preverify && ctx.CurrentChip && ctx.CurrentChip->ChipClass != 8 && ctx.FlashDataLength > 0;
}

bool WriteFlashStep(ProgrammingContext& ctx) {
  ctx.NothingWritten = false;
  ShowStatus(ctx, txt::kProgrammingFlash);
  const int32_t n = FlashWriteLength(ctx);
  StartProgress(ctx, ProgressPhase::Write, n);
  ctx.Port().Pump();
  if (CancelPoint(ctx) || !FlashRangeReachable(ctx, n)) return false;
  const std::span<const uint8_t> flash(ctx.DeviceBuffer.get(), kDeviceBufferSize);
  Programmer& p = *ctx.Active();
  if (p.Traits().blockStreams) {
    const Target t = MakeTarget(ctx);
    if (!SerialFlashWritable(ctx, t)) return false;
    if (t.chipClass == 8 && n > 0) {
      const SectorWrite sectors = WriteChangedSectors(ctx, t, n);
      if (sectors != SectorWrite::Unsupported) return sectors == SectorWrite::Done;
      ShowStatus(ctx, txt::kProgrammingFlash);
      StartProgress(ctx, ProgressPhase::Write, n);
    }
    bool ok = p.BeginFlashWrite(t) == Status::Ok;
    int64_t a = 0;
    for (; ok && a < n; a += static_cast<int64_t>(kBlockSize)) {
      ok = p.WriteFlashChunk(t, flash, static_cast<uint32_t>(a)) == Status::Ok;
      if (ok && !Progress(ctx, a)) return false;
    }
    if (ok) ok = p.EndFlashWrite(t, flash, static_cast<uint32_t>(a)) == Status::Ok;
    if (CancelPoint(ctx)) return false;
    if (!ok) {
      TransferFailed(ctx, txt::kUsbWriteFlashError);
      return false;
    }
  } else {
    const int pagesize = ctx.CurrentChip->pagesize;
    const int page = (p.Traits().pageMask && pagesize > 0) ? pagesize - 1 : pagesize;
    if (!DriverWrite(ctx, flash.data(), kWriteFlash, page, n, txt::kWriteFlashError)) return false;
  }
  FinishProgress(ctx);
  return true;
}

bool VerifyFlashStep(ProgrammingContext& ctx) { return VerifyMemory(ctx, true); }

// The chip's EEPROM is read over the range to write first; only the 128-byte
// blocks (block streams) or the pages (paged writes) that differ are written.
bool WriteEepromStep(ProgrammingContext& ctx) {
  ctx.NothingWritten = false;
  const int32_t n = std::clamp<int32_t>(std::min<int32_t>(ctx.EepromDataLength, ctx.ChipInfo.EepromSize), 0,
                                        static_cast<int32_t>(kEepromBufferSize));
  // Block streams write whole 128-byte blocks: those are compared whole.
  const bool blockStreams = ctx.Active()->Traits().blockStreams;
  const int32_t readEnd =
      blockStreams ? std::min<int32_t>(EepromEnd(ctx), (n + kBlockSize - 1) / kBlockSize * kBlockSize) : n;
  std::vector<uint8_t> chip(kEepromBufferSize + kBlockSize, 0xFF);
  ShowStatus(ctx, txt::kReadingEeprom);
  StartProgress(ctx, ProgressPhase::Read, readEnd);
  if (readEnd > 0 && !ReadIntoBuffer(ctx, false, chip.data(), readEnd)) return false;
  EndPhase(ctx);

  ShowStatus(ctx, txt::kProgrammingEeprom);
  const uint8_t* data = ctx.EepromBuffer().data();
  auto differs = [&](int32_t from, int32_t to) { return !std::equal(data + from, data + to, chip.data() + from); };
  Programmer& p = *ctx.Active();
  bool wrote = false;
  if (blockStreams) {
    const Target t = MakeTarget(ctx);
    std::vector<int32_t> blocks;
    for (int32_t a = 0; a < n; a += static_cast<int32_t>(kBlockSize))
      if (differs(a, std::min<int32_t>(a + static_cast<int32_t>(kBlockSize), readEnd))) blocks.push_back(a);
    StartProgress(ctx, ProgressPhase::Write, static_cast<int>(blocks.size() * kBlockSize));
    if (!blocks.empty()) {
      bool ok = p.BeginEepromWrite(t) == Status::Ok;
      for (size_t i = 0; ok && i < blocks.size(); ++i) {
        ok = p.WriteEepromChunk(t, static_cast<uint32_t>(blocks[i]), data + blocks[i]) == Status::Ok;
        if (ok && !Progress(ctx, static_cast<int64_t>((i + 1) * kBlockSize))) return false;
      }
      if (!ok) {
        TransferFailed(ctx, txt::kUsbWriteEepromError);
        return false;
      }
      wrote = true;
    }
  } else {
    // Runs of differing pages, each written from its first to its last block.
    const int32_t page = std::max<int32_t>(1, ctx.ChipInfo.EepromPageSize);
    std::vector<std::pair<int32_t, int32_t>> runs;
    int32_t start = -1;
    for (int32_t a = 0; a < n; a += page) {
      const bool changed = differs(a, std::min(a + page, n));
      if (changed && start < 0) start = a;
      if (!changed && start >= 0) {
        runs.emplace_back(start, a);
        start = -1;
      }
    }
    if (start >= 0) runs.emplace_back(start, n);
    int64_t total = 0;
    for (const auto& [from, to] : runs) total += to - from;
    StartProgress(ctx, ProgressPhase::Write, static_cast<int>(total));
    int64_t done = 0;
    for (const auto& [from, to] : runs) {
      uint8_t flags = kFirstBlock;
      for (int32_t a = from; a < to;) {
        const int count = std::min(to - a, kDriverWritePiece);
        if (a + count >= to) flags |= kLastBlock;
        const Status r =
            p.PagedWrite(data + a, kWriteEeprom, ctx.ChipInfo.EepromPageSize, count, a, flags);
        if (CancelPoint(ctx)) return false;
        if (r != Status::Ok) {
          TransferFailed(ctx, txt::kWriteEepromError);
          return false;
        }
        flags = 0;
        a += count;
        done += count;
        if (!Progress(ctx, done)) return false;
      }
    }
    wrote = !runs.empty();
  }
  FinishProgress(ctx);
  ctx.NothingWritten = !wrote;
  return true;
}

bool VerifyEepromStep(ProgrammingContext& ctx) { return VerifyMemory(ctx, false); }

namespace {

// ConnectProgrammer; the procedure; its log line on success; EndOperation; beep.
Result RunProcedure(ProgrammingContext& ctx, bool (*procedure)(ProgrammingContext&), const Text& okText,
                     const Text* secondError = nullptr) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = procedure(ctx);
    if (ok) LogSuccess(ctx, ctx.T(okText));
    if (!ok && secondError && !CancelPoint(ctx)) Error(ctx, *secondError);
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

}  // namespace

Result BlankCheck(ProgrammingContext& ctx) { return RunProcedure(ctx, BlankCheckStep, txt::kBlankCheckOk); }

Result WriteFlash(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (ctx.FlashDataLength <= 0) return false;
    ctx.NothingWritten = false;
    if (!ConnectProgrammer(ctx)) return false;
    if (PreverifyApplies(ctx)) {
      const FlashMatch match = FlashHoldsImage(ctx);
      if (match == FlashMatch::Failed) return false;
      if (match == FlashMatch::Same) {
        ctx.NothingWritten = true;
        LogSuccess(ctx, ctx.T(txt::kFlashAlreadyHeld));
        EndOperation(ctx);
        ctx.Port().SetStatus(1, ctx.T(txt::kReady));
        ctx.Port().Beep();
        return true;
      }
    }
    const bool ok = WriteFlashStep(ctx);
    if (ok) {
      LogSuccess(ctx, std::to_string(ctx.WriteCounter) + ctx.T(txt::kFlashWrittenOk));
      ++ctx.WriteCounter;
    }
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

Result VerifyFlash(ProgrammingContext& ctx) { return RunProcedure(ctx, VerifyFlashStep, txt::kFlashVerifyOk); }

Result WriteEeprom(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = WriteEepromStep(ctx);
    if (ok) LogSuccess(ctx, ctx.T(ctx.NothingWritten ? txt::kEepromAlreadyHeld : txt::kEepromWrittenOk));
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

Result VerifyEeprom(ProgrammingContext& ctx) {
  return RunProcedure(ctx, VerifyEepromStep, txt::kEepromVerifyOk, &txt::kEepromVerifyError);
}

}  // namespace quorvel
