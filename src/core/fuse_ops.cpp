#include "core/fuse_ops.h"

#include <cstdio>

#include "core/engine.h"
#include "core/hid_link.h"
#include "core/texts.h"

namespace quorvel {
namespace {

void CommError(ProgrammingContext& ctx) { ShowError(ctx.Port(), ctx.T(txt::kUsbCommunicationError)); }

void SendInstruction(ProgrammingContext& ctx, const uint8_t instruction[4], uint8_t reply[4]) {
  if (ctx.Ops.cmd) ctx.Ops.cmd(instruction, reply);
}

}  // namespace

bool WriteFuses(ProgrammingContext& ctx, const std::array<uint8_t, 3>& v) {
  const TChipInfo& info = ctx.ChipInfo;
  if (info.FuseCount == 0) return false;
  if (IsHidKind(ctx)) {
    if (!ctx.Hid->WriteFuses(MakeHidTarget(ctx), v)) {
      CommError(ctx);
      return false;
    }
    return true;
  }
  const int count = info.FuseCount > 3 ? 3 : info.FuseCount;
  for (int i = 0; i < count; ++i) {
    std::array<uint8_t, 4> instruction = info.FuseWCMD[i];
    instruction[info.FuseWPos & 3] = FuseByte(v[i], info.FuseProgMask[i]);
    uint8_t reply[4] = {};
    SendInstruction(ctx, instruction.data(), reply);
    ctx.Time().DelayMs(info.WD_FUSE);
  }
  return true;
}

bool WriteLock(ProgrammingContext& ctx, uint8_t v) {
  const TChipInfo& info = ctx.ChipInfo;
  if (IsHidKind(ctx)) {
    if (!ctx.Hid->WriteLock(MakeHidTarget(ctx), v)) {
      CommError(ctx);
      return false;
    }
    return true;
  }
  std::array<uint8_t, 4> instruction = info.LockWCMD;
  const int pos = info.LockWPos & 3;
  uint8_t reply[4] = {};
  if (ctx.CurrentChip->ChipClass == 0) {
    instruction[pos] |= v;
    SendInstruction(ctx, instruction.data(), reply);
    ctx.Time().DelayMs(info.WD_LOCK);
    return true;
  }
  // Counted in a wider integer so that a limit of 0xFF ends after 0xFF.
  const int limit = instruction[pos] & v;
  for (int mode = 0xE1; mode <= limit; ++mode) {
    instruction[pos] = static_cast<uint8_t>(mode);
    SendInstruction(ctx, instruction.data(), reply);
    ctx.Time().DelayMs(info.WD_LOCK);
  }
  return true;
}

bool ReadCalibration(ProgrammingContext& ctx, std::array<uint8_t, 4>& out) {
  const TChipInfo& info = ctx.ChipInfo;
  if (info.CalibMask == 0) return true;
  if (IsHidKind(ctx)) {
    if (!ctx.Hid->ReadCalibration(MakeHidTarget(ctx), out)) {
      CommError(ctx);
      return false;
    }
  } else {
    uint8_t reply[4] = {};
    bool sent = false;
    for (uint8_t j = 0; j < 4; ++j) {
      if (info.CalibMask & (1u << j)) {
        const uint8_t instruction[4] = {0x38, 0, j, 0};
        SendInstruction(ctx, instruction, reply);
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

bool ReadFuses(ProgrammingContext& ctx, std::array<uint8_t, 3>& out) {
  if (!ConnectProgrammer(ctx)) return false;
  const TChipInfo& info = ctx.ChipInfo;
  if (info.FuseCount == 0) {
    // Nothing to read; the target is released all the same.
    EndOperation(ctx);
    return false;
  }
  std::array<uint8_t, 3> values = out;
  if (IsHidKind(ctx)) {
    if (!ctx.Hid->ReadFuses(MakeHidTarget(ctx), values)) {
      CommError(ctx);
      EndOperation(ctx);
      return false;
    }
  } else {
    const int count = info.FuseCount > 3 ? 3 : info.FuseCount;
    for (int i = 0; i < count; ++i) {
      uint8_t reply[4] = {};
      SendInstruction(ctx, info.FuseRCMD[i].data(), reply);
      values[i] = reply[info.FuseRPos & 3];
    }
  }
  EndOperation(ctx);
  out = values;
  LogSuccess(ctx, ctx.T(txt::kFuseReadOk));
  ctx.Port().Beep();
  return true;
}

bool ReadLock(ProgrammingContext& ctx, uint8_t& out) {
  if (!ConnectProgrammer(ctx)) return false;
  const TChipInfo& info = ctx.ChipInfo;
  uint8_t value = 0;
  if (IsHidKind(ctx)) {
    if (!ctx.Hid->ReadLock(MakeHidTarget(ctx), value)) {
      CommError(ctx);
      EndOperation(ctx);
      return false;
    }
  } else {
    uint8_t reply[4] = {};
    SendInstruction(ctx, info.LockRCMD.data(), reply);
    value = reply[info.LockRPos & 3];
  }
  EndOperation(ctx);
  out = value;
  LogSuccess(ctx, ctx.T(txt::kLockReadOk));
  ctx.Port().Beep();
  return true;
}

bool ReadCalibrationValues(ProgrammingContext& ctx, std::array<uint8_t, 4>& out) {
  if (!ConnectProgrammer(ctx)) return false;
  const bool ok = ReadCalibration(ctx, out);
  if (ok) LogSuccess(ctx, ctx.T(txt::kCalibReadOk));
  EndOperation(ctx);
  ctx.Port().Beep();
  return ok;
}

bool ProgramFuse1Click(ProgrammingContext& ctx) {
  if (!ConnectProgrammer(ctx)) return false;
  const bool ok = WriteFuses(ctx, ctx.FuseWriteValues);
  if (ok) LogSuccess(ctx, ctx.T(txt::kFuseWriteOk));
  EndOperation(ctx);
  ctx.Port().Beep();
  return ok;
}

bool LockChip1Click(ProgrammingContext& ctx) {
  if (!ConnectProgrammer(ctx)) return false;
  const bool ok = WriteLock(ctx, ctx.LockWriteValue);
  EndOperation(ctx);
  if (ok) LogSuccess(ctx, ctx.T(txt::kLockWriteOk));
  ctx.Port().Beep();
  return ok;
}

}  // namespace quorvel
