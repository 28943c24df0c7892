#include "core/flash_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/hid_link.h"
#include "core/texts.h"

namespace quorvel {
namespace {

constexpr int kDriverReadPiece = 128;
constexpr int kDriverWritePiece = 256;

void Error(ProgrammingContext& ctx, const Text& text) { ShowError(ctx.Port(), ctx.T(text)); }

void Status(ProgrammingContext& ctx, const Text& text) { ctx.Port().SetStatus(1, ctx.T(text)); }

void StartProgress(ProgrammingContext& ctx, int max) {
  ctx.Port().ProgressMax(max);
  ctx.Port().ProgressPosition(0);
  ctx.Port().ProgressVisible(true);
}

// Progress after a block, the message pump, and the cancellation checkpoint:
// false when the operation was stopped (the target is released then).
bool Progress(ProgrammingContext& ctx, int64_t position) {
  ctx.Port().ProgressPosition(static_cast<int>(position));
  ctx.Port().Pump();
  return !CancelPoint(ctx);
}

// Progress of the driver-table reads, which do not pump.
bool DriverProgress(ProgrammingContext& ctx, int64_t position) {
  ctx.Port().ProgressPosition(static_cast<int>(position));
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
  const bool sixteenBit = ctx.ProgrammerKind == 2 && (ctx.UsbDeviceKind == 1 || ctx.UsbDeviceKind == 3);
  if (!sixteenBit || end <= 0x10000) return true;
  char message[256];
  std::snprintf(message, sizeof message, ctx.T(txt::kFlashBeyond64k), end);
  TransferFailed(ctx, message);
  return false;
}

void ShowMismatch(ProgrammingContext& ctx, const Text& format, int64_t address) {
  char message[256];
  std::snprintf(message, sizeof message, ctx.T(format), static_cast<unsigned>(address));
  ShowError(ctx.Port(), message);
}

// A serial Flash whose status register protects blocks ignores page programs
// there and would leave a write looking successful: refuse it before writing
// (the chip erase clears the protection first). ISP mode reads the status
// register as its lock byte. False after the box (target released).
bool SerialFlashWritable(ProgrammingContext& ctx, const HidTarget& t) {
  if (t.chipClass != 8 || t.hv) return true;
  uint8_t status = 0;
  const bool read = ctx.Hid->ReadLock(t, status);
  if (CancelPoint(ctx)) return false;
  if (!read) {
    TransferFailed(ctx, txt::kUsbWriteFlashError);
    return false;
  }
  if ((status & 0x3C) == 0) return true;
  char message[256];
  std::snprintf(message, sizeof message, ctx.T(txt::kSerialFlashProtected), status);
  TransferFailed(ctx, message);
  return false;
}

// Reads [0, end) of Flash (code 4) or EEPROM (code 7) into `dest`. False after
// the read error box.
bool ReadIntoBuffer(ProgrammingContext& ctx, bool flash, uint8_t* dest, int32_t end) {
  if (IsHidKind(ctx)) {
    const HidTarget t = MakeHidTarget(ctx);
    HidLink& hid = *ctx.Hid;
    const size_t block = flash ? kHidBlockSize : HidLink::EepromBlockSize(t);
    uint8_t work[kHidBlockSize];
    bool ok = flash ? hid.BeginFlashRead(t, 0) : hid.BeginEepromRead(t);
    for (int64_t a = 0; ok && a < end; a += static_cast<int64_t>(block)) {
      ok = flash ? hid.ReadFlashBlock(t, static_cast<uint32_t>(a), work)
                 : hid.ReadEepromBlock(t, static_cast<uint32_t>(a), work);
      if (!ok) break;
      // The last block may reach past the range; the buffer holds what fits.
      const size_t room = flash ? kFlashBufferSize + kEepromBufferSize - static_cast<size_t>(a)
                                : kEepromBufferSize - static_cast<size_t>(a);
      std::memcpy(dest + a, work, std::min(block, room));
      if (!Progress(ctx, a)) return false;
    }
    if (ok && flash) ok = hid.EndFlashRead(t);
    if (!ok) {
      TransferFailed(ctx, flash ? txt::kUsbReadFlashError : txt::kUsbReadEepromError);
      return false;
    }
    return true;
  }
  for (int32_t a = 0; a < end;) {
    const int n = std::min(end - a, kDriverReadPiece);
    const int got = ctx.Ops.paged_load ? ctx.Ops.paged_load(dest + a, flash ? kReadFlash : kReadEeprom, n, a) : 0;
    if (CancelPoint(ctx)) return false;
    if (got == 0) {
      Error(ctx, flash ? txt::kReadFlashError : txt::kReadEepromError);
      Status(ctx, txt::kReady);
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
  uint8_t work[kHidBlockSize];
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
  if (IsHidKind(ctx)) {
    const HidTarget t = MakeHidTarget(ctx);
    HidLink& hid = *ctx.Hid;
    const size_t block = flash ? kHidBlockSize : HidLink::EepromBlockSize(t);
    bool ok = flash ? hid.BeginFlashRead(t, static_cast<uint32_t>(start)) : hid.BeginEepromRead(t);
    for (int64_t a = start; ok && a < end; a += static_cast<int64_t>(block)) {
      ok = flash ? hid.ReadFlashBlock(t, static_cast<uint32_t>(a), work)
                 : hid.ReadEepromBlock(t, static_cast<uint32_t>(a), work);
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
    if (ok && flash) ok = hid.EndFlashRead(t);
    if (!ok) {
      TransferFailed(ctx, hidError);
      result.outcome = CompareOutcome::Failed;
    }
    return result;
  }
  for (int32_t a = start; a < end;) {
    const int n = std::min(end - a, kDriverReadPiece);
    const int got = ctx.Ops.paged_load ? ctx.Ops.paged_load(work, flash ? kReadFlash : kReadEeprom, n, a) : 0;
    if (CancelPoint(ctx)) {
      result.outcome = CompareOutcome::Failed;
      return result;
    }
    if (got == 0) {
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
bool ReadMemory1Click(ProgrammingContext& ctx, bool flash) {
  OperatorPort& port = ctx.Port();
  const std::span<uint8_t> buffer = flash ? ctx.FlashBuffer() : ctx.EepromBuffer();
  const Text& status = flash ? txt::kReadingFlash : txt::kReadingEeprom;
  if (flash) {
    ctx.StartTime = NowSeconds(ctx);
  } else {
    port.SetProgramPageEnabled(false);
    Status(ctx, status);
  }
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  if (!flash) ctx.StartTime = NowSeconds(ctx);
  const int32_t size = flash ? FlashEnd(ctx) : EepromEnd(ctx);
  StartProgress(ctx, size);
  if (flash) port.SetProgramPageEnabled(false);
  if (!ConnectProgrammer(ctx)) {
    port.SetProgramPageEnabled(true);
    return false;
  }
  Status(ctx, status);
  if (flash && !FlashRangeReachable(ctx, size)) return false;
  if (!ReadIntoBuffer(ctx, flash, buffer.data(), size)) return false;
  EndOperation(ctx);
  int32_t length = TrimmedLength(buffer.data(), size);
  if (flash && length % 2) ++length;
  (flash ? ctx.FlashDataLength : ctx.EepromDataLength) = length;
  port.ProgressVisible(false);
  Status(ctx, txt::kReady);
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
    const int r = ctx.Ops.paged_write ? ctx.Ops.paged_write(data + a, memory, page, count, a, flags) : 0;
    if (CancelPoint(ctx)) return false;
    if (r == 0) {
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
  Status(ctx, flash ? txt::kVerifyingFlash : txt::kVerifyingEeprom);
  StartProgress(ctx, dataLength);
  if (flash && !FlashRangeReachable(ctx, n)) return false;
  // "High Speed" starts a HID Flash verify after the blank blocks the buffer begins with.
  int32_t start = 0;
  if (flash && IsHidKind(ctx) && ctx.Options.highSpeed)
    start = BlankLeadingBlocks(expected, std::min<int32_t>(dataLength, kFlashBufferSize));
  const Comparison c =
      CompareTarget(ctx, flash, start, n, expected, flash ? txt::kUsbVerifyFlashError : txt::kUsbVerifyEepromError,
                    flash ? txt::kReadFlashError : txt::kReadEepromError);
  if (c.outcome == CompareOutcome::Failed) return false;
  if (c.outcome == CompareOutcome::Different) {
    ShowMismatch(ctx, flash ? txt::kFlashVerifyErrorAt : txt::kEepromVerifyErrorAt, c.address);
    return false;
  }
  ctx.Port().ProgressVisible(false);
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

Outcome ReadFlash1Click(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] { return ReadMemory1Click(ctx, true); });
}

Outcome ReadEeprom1Click(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] { return ReadMemory1Click(ctx, false); });
}

bool BlankCheck(ProgrammingContext& ctx) {
  Status(ctx, txt::kBlankChecking);
  const int32_t size = FlashEnd(ctx);
  StartProgress(ctx, size);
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
  ctx.Port().ProgressVisible(false);
  return true;
}

bool WriteFlash(ProgrammingContext& ctx) {
  Status(ctx, txt::kProgrammingFlash);
  const int32_t n = std::clamp<int32_t>(std::min(ctx.CurrentChip->flashsize, ctx.FlashDataLength), 0,
                                        static_cast<int32_t>(kFlashBufferSize));
  StartProgress(ctx, n);
  ctx.Port().Pump();
  if (CancelPoint(ctx) || !FlashRangeReachable(ctx, n)) return false;
  const std::span<const uint8_t> flash(ctx.DeviceBuffer.get(), kDeviceBufferSize);
  if (IsHidKind(ctx)) {
    const HidTarget t = MakeHidTarget(ctx);
    HidLink& hid = *ctx.Hid;
    if (!SerialFlashWritable(ctx, t)) return false;
    bool ok = hid.BeginFlashWrite(t);
    int64_t a = 0;
    for (; ok && a < n; a += static_cast<int64_t>(kHidBlockSize)) {
      ok = hid.WriteFlashChunk(t, flash, static_cast<uint32_t>(a));
      if (ok && !Progress(ctx, a)) return false;
    }
    if (ok) ok = hid.EndFlashWrite(t, flash, static_cast<uint32_t>(a));
    if (CancelPoint(ctx)) return false;
    if (!ok) {
      TransferFailed(ctx, txt::kUsbWriteFlashError);
      return false;
    }
  } else {
    const int pagesize = ctx.CurrentChip->pagesize;
    const int page = (ctx.UsePageMask == 1 && pagesize > 0) ? pagesize - 1 : pagesize;
    if (!DriverWrite(ctx, flash.data(), kWriteFlash, page, n, txt::kWriteFlashError)) return false;
  }
  ctx.Port().ProgressVisible(false);
  return true;
}

bool VerifyFlash(ProgrammingContext& ctx) { return VerifyMemory(ctx, true); }

bool WriteEeprom(ProgrammingContext& ctx) {
  Status(ctx, txt::kProgrammingEeprom);
  const int32_t n = std::clamp<int32_t>(std::min<int32_t>(ctx.EepromDataLength, ctx.ChipInfo.EepromSize), 0,
                                        static_cast<int32_t>(kEepromBufferSize));
  StartProgress(ctx, n);
  const uint8_t* data = ctx.EepromBuffer().data();
  if (IsHidKind(ctx)) {
    const HidTarget t = MakeHidTarget(ctx);
    HidLink& hid = *ctx.Hid;
    bool ok = hid.BeginEepromWrite(t);
    for (int32_t a = 0; ok && a < n; a += static_cast<int32_t>(kHidBlockSize)) {
      ok = hid.WriteEepromChunk(t, static_cast<uint32_t>(a), data + a);
      if (ok && !Progress(ctx, a)) return false;
    }
    if (!ok) {
      TransferFailed(ctx, txt::kUsbWriteEepromError);
      return false;
    }
  } else {
    if (!DriverWrite(ctx, data, kWriteEeprom, ctx.ChipInfo.EepromPageSize, n, txt::kWriteEepromError)) return false;
  }
  ctx.Port().ProgressVisible(false);
  return true;
}

bool VerifyEeprom(ProgrammingContext& ctx) { return VerifyMemory(ctx, false); }

namespace {

// ConnectProgrammer; the procedure; its log line on success; EndOperation; beep.
Outcome RunProcedure(ProgrammingContext& ctx, bool (*procedure)(ProgrammingContext&), const Text& okText,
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

Outcome BlankCheck1Click(ProgrammingContext& ctx) { return RunProcedure(ctx, BlankCheck, txt::kBlankCheckOk); }

Outcome WriteFlash1Click(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (ctx.FlashDataLength <= 0) return false;
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = WriteFlash(ctx);
    if (ok) {
      LogSuccess(ctx, std::to_string(ctx.WriteCounter) + ctx.T(txt::kFlashWrittenOk));
      ++ctx.WriteCounter;
    }
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

Outcome VerifyFlash1Click(ProgrammingContext& ctx) { return RunProcedure(ctx, VerifyFlash, txt::kFlashVerifyOk); }

Outcome WriteEEprom1Click(ProgrammingContext& ctx) { return RunProcedure(ctx, WriteEeprom, txt::kEepromWrittenOk); }

Outcome VerifyEEprom1Click(ProgrammingContext& ctx) {
  return RunProcedure(ctx, VerifyEeprom, txt::kEepromVerifyOk, &txt::kEepromVerifyError);
}

}  // namespace quorvel
