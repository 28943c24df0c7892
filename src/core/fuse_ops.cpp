#include "core/fuse_ops.h"

#include <cstdio>

#include "core/engine.h"
#include "core/lock_codes.h"
#include "core/texts.h"

namespace quorvel {
namespace {

void CommError(ProgrammingContext& ctx) { ReportError(ctx, txt::kUsbCommunicationError); }

// The result of one of the programmer's own sequences: a stop request wins
// over whatever it returned (its waits were cut short); a failed report is
// the communication error.
bool OwnDone(ProgrammingContext& ctx, Status status) {
  if (CancelPoint(ctx)) return false;
  if (status != Status::Ok) CommError(ctx);
  return status == Status::Ok;
}

// A programmer that reports nothing of a write (a cable): each fuse byte of an AVR chip is read
// back, and one whose programmable bits differ was not written (a part that
// took longer than WD_FUSE, a line that failed).
bool FuseReadsBack(ProgrammingContext& ctx, int i, uint8_t written) {
  const TChipInfo& info = ctx.ChipInfo;
  if (!ctx.Active()->Traits().readsBackFuses || ctx.CurrentChip->ChipClass != 0 || info.FuseRCMD[i][0] == 0)
    return true;
  uint8_t reply[4] = {};
  if (!DriverCmd(ctx, info.FuseRCMD[i].data(), reply)) return false;
  const uint8_t read = reply[info.FuseRPos & 3];
  const uint8_t mask = info.FuseProgMask[i];
  if ((read & mask) == (written & mask)) return true;
  char text[200];
  const bool chinese = ctx.ChineseUi != 0;
  std::snprintf(text, sizeof text, ctx.T(txt::kFuseNotWritten), i, chinese ? written : read, chinese ? read : written);
  TransferFailed(ctx, text);
  return false;
}

// The fuse bytes the chip holds, by the programmer's own read or the part's
// read instructions. False after the error box.
bool ReadFuseBytes(ProgrammingContext& ctx, std::array<uint8_t, 3>& values) {
  const TChipInfo& info = ctx.ChipInfo;
  if (const Status own = ctx.Active()->ReadFuses(MakeTarget(ctx), values); own != Status::NotSupported)
    return OwnDone(ctx, own);
  const int count = info.FuseCount > 3 ? 3 : info.FuseCount;
  for (int i = 0; i < count; ++i) {
    uint8_t reply[4] = {};
    if (!DriverCmd(ctx, info.FuseRCMD[i].data(), reply)) return false;
    values[i] = reply[info.FuseRPos & 3];
  }
  return true;
}

}  // namespace

bool WriteFusesIfChanged(ProgrammingContext& ctx, const std::array<uint8_t, 3>& v) {
  ctx.NothingWritten = false;
  const TChipInfo& info = ctx.ChipInfo;
  if (info.FuseCount == 0) return false;
  // A part whose fuses cannot be read is written as before.
  for (int i = 0; i < info.FuseCount && i < 3; ++i)
    if (info.FuseRCMD[i][0] == 0) return WriteFuses(ctx, v);
  std::array<uint8_t, 3> held = v;
  if (!ReadFuseBytes(ctx, held)) return false;
  // Serial programming writes only the bits of FuseProgMask (SPIEN stays as
  // it is); high-voltage programming writes whole bytes.
  const bool wholeBytes = MakeTarget(ctx).hv;
  bool same = true;
  for (int i = 0; i < info.FuseCount && i < 3; ++i)
    same &= ((held[i] ^ v[i]) & (wholeBytes ? 0xFF : info.FuseProgMask[i])) == 0;
  if (!same) return WriteFuses(ctx, v);
  ctx.NothingWritten = true;
  LogSuccess(ctx, ctx.T(txt::kFusesAlreadyHeld));
  return true;
}

bool WriteFuses(ProgrammingContext& ctx, const std::array<uint8_t, 3>& v) {
  const TChipInfo& info = ctx.ChipInfo;
  if (info.FuseCount == 0) return false;
  if (const Status own = ctx.Active()->WriteFuses(MakeTarget(ctx), v); own != Status::NotSupported)
    return OwnDone(ctx, own);
  const int count = info.FuseCount > 3 ? 3 : info.FuseCount;
  for (int i = 0; i < count; ++i) {
    std::array<uint8_t, 4> instruction = info.FuseWCMD[i];
    instruction[info.FuseWPos & 3] = FuseByte(v[i], info.FuseProgMask[i]);
    uint8_t reply[4] = {};
    if (!DriverCmd(ctx, instruction.data(), reply)) return false;
    ctx.Time().DelayMs(info.WD_FUSE);
    if (CancelPoint(ctx)) return false;
    if (!FuseReadsBack(ctx, i, instruction[info.FuseWPos & 3])) return false;
  }
  return true;
}

bool WriteLock(ProgrammingContext& ctx, uint8_t v) {
  const TChipInfo& info = ctx.ChipInfo;
  if (const Status own = ctx.Active()->WriteLock(MakeTarget(ctx), v); own != Status::NotSupported)
    return OwnDone(ctx, own);
  std::array<uint8_t, 4> instruction = info.LockWCMD;
  const int pos = info.LockWPos & 3;
  uint8_t reply[4] = {};
  if (ctx.CurrentChip->ChipClass == 0) {
    instruction[pos] |= v;
    if (!DriverCmd(ctx, instruction.data(), reply)) return false;
    ctx.Time().DelayMs(info.WD_LOCK);
    return !CancelPoint(ctx);
  }
  // Counted in a wider integer so that a limit of 0xFF ends after 0xFF.
  const int limit = instruction[pos] & v;
  for (int mode = 0xE1; mode <= limit; ++mode) {
    instruction[pos] = static_cast<uint8_t>(mode);
    if (!DriverCmd(ctx, instruction.data(), reply)) return false;
    ctx.Time().DelayMs(info.WD_LOCK);
    if (CancelPoint(ctx)) return false;
  }
  return true;
}

bool ReadCalibration(ProgrammingContext& ctx, std::array<uint8_t, 4>& out) {
  const TChipInfo& info = ctx.ChipInfo;
  if (info.CalibMask == 0) return true;
  if (const Status own = ctx.Active()->ReadCalibration(MakeTarget(ctx), out); own != Status::NotSupported) {
    if (!OwnDone(ctx, own)) return false;
  } else {
    uint8_t reply[4] = {};
    bool sent = false;
    for (uint8_t j = 0; j < 4; ++j) {
      if (info.CalibMask & (1u << j)) {
        const uint8_t instruction[4] = {0x38, 0, j, 0};
        if (!DriverCmd(ctx, instruction, reply)) return false;
        sent = true;
      }
      // The byte of the last instruction sent (entries before the first keep theirs).
      if (sent) out[j] = reply[3];
    }
  }
  for (int j = 0; j < 4; ++j) {
    char text[8];
    std::snprintf(text, sizeof text, "%2.2X", out[j]);
    ctx.CalibLabels[j] = text;
  }
  return true;
}

Result ReadFuses(ProgrammingContext& ctx, std::array<uint8_t, 3>& out) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const TChipInfo& info = ctx.ChipInfo;
    if (info.FuseCount == 0) {
      // Nothing to read; the target is released all the same.
      EndOperation(ctx);
      return false;
    }
    std::array<uint8_t, 3> values = out;
    if (!ReadFuseBytes(ctx, values)) {
      EndOperation(ctx);
      return false;
    }
    EndOperation(ctx);
    out = values;
    LogSuccess(ctx, ctx.T(txt::kFuseReadOk));
    ctx.Port().Beep();
    return true;
  });
}

namespace {

// On a connected target: the lock byte as the part's lock navigation and
// WriteLock take it (AT89S51/52: the mode code). False after the error box.
bool ReadLockByte(ProgrammingContext& ctx, uint8_t& out) {
  const TChipInfo& info = ctx.ChipInfo;
  uint8_t value = 0;
  if (const Status own = ctx.Active()->ReadLock(MakeTarget(ctx), value); own != Status::NotSupported) {
    if (!OwnDone(ctx, own)) return false;
  } else {
    uint8_t reply[4] = {};
    if (!DriverCmd(ctx, info.LockRCMD.data(), reply)) return false;
    value = reply[info.LockRPos & 3];
  }
  const TChipInfoHead* chip = ctx.CurrentChip;
  out = chip ? LockValueFromReadBack(chip->ChipClass, chip->SubClass, value) : value;
  return true;
}

}  // namespace

Result ReadLock(ProgrammingContext& ctx, uint8_t& out) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    uint8_t value = 0;
    if (!ReadLockByte(ctx, value)) {
      EndOperation(ctx);
      return false;
    }
    EndOperation(ctx);
    out = value;
    LogSuccess(ctx, ctx.T(txt::kLockReadOk));
    ctx.Port().Beep();
    return true;
  });
}

Result ReadCalibrationValues(ProgrammingContext& ctx, std::array<uint8_t, 4>& out) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = ReadCalibration(ctx, out);
    if (ok) LogSuccess(ctx, ctx.T(txt::kCalibReadOk));
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

Result ProgramFuses(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = WriteFusesIfChanged(ctx, ctx.FuseWriteValues);
    if (ok && !ctx.NothingWritten) LogSuccess(ctx, ctx.T(txt::kFuseWriteOk));
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

// The lock write's replies are not examined, but a transfer that failed is
// no success.
Result LockChipIfChanged(ProgrammingContext& ctx, uint8_t comparedBits) {
  return OperationFrame::Run(ctx, [&] {
    ctx.NothingWritten = false;
    if (!ConnectProgrammer(ctx)) return false;
    uint8_t held = 0;
    if (!ReadLockByte(ctx, held)) return false;
    if (((held ^ ctx.LockWriteValue) & comparedBits) == 0) {
      EndOperation(ctx);
      ctx.NothingWritten = true;
      LogSuccess(ctx, ctx.T(txt::kLockAlreadyHeld));
      ctx.Port().Beep();
      return true;
    }
    const bool ok = WriteLock(ctx, ctx.LockWriteValue);
    EndOperation(ctx);
    if (ok) LogSuccess(ctx, ctx.T(txt::kLockWriteOk));
    ctx.Port().Beep();
    return ok;
  });
}

Result LockChip(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = WriteLock(ctx, ctx.LockWriteValue);
    EndOperation(ctx);
    if (ok) LogSuccess(ctx, ctx.T(txt::kLockWriteOk));
    ctx.Port().Beep();
    return ok;
  });
}

}  // namespace quorvel
