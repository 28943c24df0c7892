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

void Progress(ProgrammingContext& ctx, int64_t position) {
  ctx.Port().ProgressPosition(static_cast<int>(position));
  ctx.Port().Pump();
}

// Ranges never reach past the buffers, whatever the part description says.
int32_t FlashEnd(const ProgrammingContext& ctx) {
  return std::clamp<int32_t>(ctx.CurrentChip->flashsize, 0, static_cast<int32_t>(kFlashBufferSize));
}
int32_t EepromEnd(const ProgrammingContext& ctx) {
  return std::min<int32_t>(ctx.ChipInfo.EepromSize, static_cast<int32_t>(kEepromBufferSize));
}

// A transfer failure inside a procedure: status "Ready", the box, release.
void TransferFailed(ProgrammingContext& ctx, const Text& text) {
  Status(ctx, txt::kReady);
  Error(ctx, text);
  EndOperation(ctx);
}

void ShowMismatch(ProgrammingContext& ctx, const Text& format, int64_t address) {
  char message[256];
  std::snprintf(message, sizeof message, ctx.T(format), static_cast<unsigned>(address));
  ShowError(ctx.Port(), message);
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
      Progress(ctx, a);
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
    if (got == 0) {
      Error(ctx, flash ? txt::kReadFlashError : txt::kReadEepromError);
      Status(ctx, txt::kReady);
      EndOperation(ctx);
      return false;
    }
    a += n;
    ctx.Port().ProgressPosition(a);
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
      if (!ok) break;
      // Blank Check tests the whole block; a verify compares what the buffers hold.
      const size_t room = (flash ? kFlashBufferSize + kEepromBufferSize : kEepromBufferSize) - static_cast<size_t>(a);
      if (!compare(a, expected ? std::min(block, room) : block)) {
        // A serial Flash is left selected; releasing the target deselects it.
        return result;
      }
      Progress(ctx, a);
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
    if (got == 0) {
      // A failed read must not let the previous block pass the comparison.
      TransferFailed(ctx, driverError);
      result.outcome = CompareOutcome::Failed;
      return result;
    }
    if (!compare(a, static_cast<size_t>(n))) return result;
    a += n;
    ctx.Port().ProgressPosition(a);
  }
  return result;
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

bool ReadFlash1Click(ProgrammingContext& ctx) {
  OperatorPort& port = ctx.Port();
  ctx.StartTime = NowSeconds(ctx);
  std::fill(ctx.FlashBuffer().begin(), ctx.FlashBuffer().end(), uint8_t{0xFF});
  const int32_t size = FlashEnd(ctx);
  StartProgress(ctx, size);
  port.SetProgramPageEnabled(false);
  if (!ConnectProgrammer(ctx)) {
    port.SetProgramPageEnabled(true);
    return false;
  }
  Status(ctx, txt::kReadingFlash);
  if (!ReadIntoBuffer(ctx, true, ctx.FlashBuffer().data(), size)) return false;
  EndOperation(ctx);
  int32_t length = TrimmedLength(ctx.FlashBuffer().data(), size);
  if (length % 2) ++length;
  ctx.FlashDataLength = length;
  port.ProgressVisible(false);
  Status(ctx, txt::kReady);
  // The front end shows the size and checksum labels and the hex view from the
  // new data length.
  ctx.EndTime = NowSeconds(ctx);
  LogSuccess(ctx, ctx.T(txt::kFlashReadOk));
  ShowElapsed(ctx);
  port.Beep();
  port.SetProgramPageEnabled(true);
  return true;
}

bool ReadEeprom1Click(ProgrammingContext& ctx) {
  OperatorPort& port = ctx.Port();
  port.SetProgramPageEnabled(false);
  Status(ctx, txt::kReadingEeprom);
  std::fill(ctx.EepromBuffer().begin(), ctx.EepromBuffer().end(), uint8_t{0xFF});
  ctx.StartTime = NowSeconds(ctx);
  const int32_t size = EepromEnd(ctx);
  StartProgress(ctx, size);
  if (!ConnectProgrammer(ctx)) {
    port.SetProgramPageEnabled(true);
    return false;
  }
  Status(ctx, txt::kReadingEeprom);
  if (!ReadIntoBuffer(ctx, false, ctx.EepromBuffer().data(), size)) return false;
  EndOperation(ctx);
  const int32_t length = TrimmedLength(ctx.EepromBuffer().data(), size);
  ctx.EepromDataLength = length;
  port.ProgressVisible(false);
  Status(ctx, txt::kReady);
  ctx.EndTime = NowSeconds(ctx);
  LogSuccess(ctx, ctx.T(txt::kEepromReadOk));
  ShowElapsed(ctx);
  port.Beep();
  port.SetProgramPageEnabled(true);
  return true;
}

bool BlankCheck(ProgrammingContext& ctx) {
  Status(ctx, txt::kBlankChecking);
  const int32_t size = FlashEnd(ctx);
  StartProgress(ctx, size);
  ctx.Port().Pump();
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
  const std::span<const uint8_t> flash(ctx.DeviceBuffer.get(), kDeviceBufferSize);
  if (IsHidKind(ctx)) {
    const HidTarget t = MakeHidTarget(ctx);
    HidLink& hid = *ctx.Hid;
    bool ok = hid.BeginFlashWrite(t);
    int64_t a = 0;
    for (; ok && a < n; a += static_cast<int64_t>(kHidBlockSize)) {
      ok = hid.WriteFlashChunk(t, flash, static_cast<uint32_t>(a));
      if (ok) Progress(ctx, a);
    }
    if (ok) ok = hid.EndFlashWrite(t, flash, static_cast<uint32_t>(a));
    if (!ok) {
      TransferFailed(ctx, txt::kUsbWriteFlashError);
      return false;
    }
  } else {
    const int pagesize = ctx.CurrentChip->pagesize;
    const int page = (ctx.UsePageMask == 1 && pagesize > 0) ? pagesize - 1 : pagesize;
    uint8_t flags = kFirstBlock;
    for (int32_t a = 0; a < n;) {
      const int count = std::min(n - a, kDriverWritePiece);
      if (a + count >= n) flags |= kLastBlock;
      const int r = ctx.Ops.paged_write ? ctx.Ops.paged_write(flash.data() + a, kWriteFlash, page, count, a, flags) : 0;
      if (r == 0) {
        TransferFailed(ctx, txt::kWriteFlashError);
        return false;
      }
      flags = 0;
      a += count;
      Progress(ctx, a);
    }
  }
  ctx.Port().ProgressVisible(false);
  return true;
}

bool VerifyFlash(ProgrammingContext& ctx) {
  const int32_t n = std::clamp<int32_t>(std::min(ctx.CurrentChip->flashsize, ctx.FlashDataLength), 0,
                                        static_cast<int32_t>(kFlashBufferSize));
  ctx.Port().Pump();
  Status(ctx, txt::kVerifyingFlash);
  StartProgress(ctx, ctx.FlashDataLength);
  int32_t start = 0;
  if (IsHidKind(ctx) && ctx.Options.highSpeed)
    start = BlankLeadingBlocks(ctx.FlashBuffer().data(), std::min<int32_t>(ctx.FlashDataLength, kFlashBufferSize));
  const Comparison c =
      CompareTarget(ctx, true, start, n, ctx.FlashBuffer().data(), txt::kUsbVerifyFlashError, txt::kReadFlashError);
  if (c.outcome == CompareOutcome::Failed) return false;
  if (c.outcome == CompareOutcome::Different) {
    ShowMismatch(ctx, txt::kFlashVerifyErrorAt, c.address);
    return false;
  }
  ctx.Port().ProgressVisible(false);
  return true;
}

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
      if (ok) Progress(ctx, a);
    }
    if (!ok) {
      TransferFailed(ctx, txt::kUsbWriteEepromError);
      return false;
    }
  } else {
    const int page = ctx.ChipInfo.EepromPageSize;
    uint8_t flags = kFirstBlock;
    for (int32_t a = 0; a < n;) {
      const int count = std::min(n - a, kDriverWritePiece);
      if (a + count >= n) flags |= kLastBlock;
      const int r = ctx.Ops.paged_write ? ctx.Ops.paged_write(data + a, kWriteEeprom, page, count, a, flags) : 0;
      if (r == 0) {
        TransferFailed(ctx, txt::kWriteEepromError);
        return false;
      }
      flags = 0;
      a += count;
      Progress(ctx, a);
    }
  }
  ctx.Port().ProgressVisible(false);
  return true;
}

bool VerifyEeprom(ProgrammingContext& ctx) {
  const int32_t n = std::clamp<int32_t>(std::min<int32_t>(ctx.ChipInfo.EepromSize, ctx.EepromDataLength), 0,
                                        static_cast<int32_t>(kEepromBufferSize));
  ctx.Port().Pump();
  Status(ctx, txt::kVerifyingEeprom);
  StartProgress(ctx, ctx.EepromDataLength);
  const Comparison c = CompareTarget(ctx, false, 0, n, ctx.EepromBuffer().data(), txt::kUsbVerifyEepromError,
                                     txt::kReadEepromError);
  if (c.outcome == CompareOutcome::Failed) return false;
  if (c.outcome == CompareOutcome::Different) {
    ShowMismatch(ctx, txt::kEepromVerifyErrorAt, c.address);
    return false;
  }
  ctx.Port().ProgressVisible(false);
  return true;
}

namespace {

// ConnectProgrammer; the procedure; its log line on success; EndOperation; beep.
bool RunProcedure(ProgrammingContext& ctx, bool (*procedure)(ProgrammingContext&), const Text& okText,
                  const Text* secondError = nullptr) {
  if (!ConnectProgrammer(ctx)) return false;
  const bool ok = procedure(ctx);
  if (ok) LogSuccess(ctx, ctx.T(okText));
  if (!ok && secondError) Error(ctx, *secondError);
  EndOperation(ctx);
  ctx.Port().Beep();
  return ok;
}

}  // namespace

bool BlankCheck1Click(ProgrammingContext& ctx) { return RunProcedure(ctx, BlankCheck, txt::kBlankCheckOk); }

bool WriteFlash1Click(ProgrammingContext& ctx) {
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
}

bool VerifyFlash1Click(ProgrammingContext& ctx) { return RunProcedure(ctx, VerifyFlash, txt::kFlashVerifyOk); }

bool WriteEEprom1Click(ProgrammingContext& ctx) { return RunProcedure(ctx, WriteEeprom, txt::kEepromWrittenOk); }

bool VerifyEEprom1Click(ProgrammingContext& ctx) {
  return RunProcedure(ctx, VerifyEeprom, txt::kEepromVerifyOk, &txt::kEepromVerifyError);
}

}  // namespace quorvel
