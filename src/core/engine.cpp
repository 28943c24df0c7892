#include "core/engine.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/drivers.h"
#include "core/hid_link.h"
#include "core/image_data.h"
#include "core/numbers.h"
#include "core/programmer_search.h"
#include "core/texts.h"

namespace quorvel {

HidTarget MakeHidTarget(const ProgrammingContext& ctx) {
  HidTarget t;
  t.hv = ctx.ProgrammerKind == 4;
  t.chipClass = ctx.CurrentChip->ChipClass;
  t.subClass = ctx.CurrentChip->SubClass;
  t.flashsize = ctx.CurrentChip->flashsize;
  t.pagesize = ctx.CurrentChip->pagesize;
  t.info = &ctx.ChipInfo;
  t.speedPosition = ctx.Options.speedPosition;
  t.enabledXtal = ctx.Options.enabledXtal;
  t.highSpeed = ctx.Options.highSpeed;
  return t;
}

bool IsHidKind(const ProgrammingContext& ctx) { return ctx.ProgrammerKind == 1 || ctx.ProgrammerKind == 4; }

void LogSuccess(ProgrammingContext& ctx, std::string_view text) {
  ctx.Port().InsertLogLine(FormatLogLine(text), LogColour::Default);
}

std::string FormatSignature(const std::array<uint8_t, 3>& s) {
  char out[32];
  std::snprintf(out, sizeof out, "%2.2X : %2.2X : %2.2X", s[0], s[1], s[2]);
  return out;
}

double NowSeconds(ProgrammingContext& ctx) { return static_cast<double>(ctx.Time().NowNs()) * 1e-9; }

void ShowElapsed(ProgrammingContext& ctx) { ctx.Port().SetStatus(3, FormatElapsed(ctx.EndTime - ctx.StartTime)); }

int32_t BitDelayForSpeed(int position) {
  static constexpr int32_t kDelays[] = {0, 1, 5, 20, 63};
  return position >= 1 && position <= 5 ? kDelays[position - 1] : 2;
}

namespace {

void ShowErrorText(ProgrammingContext& ctx, const Text& text) { ShowError(ctx.Port(), ctx.T(text)); }

// An option edit that must hold a number; false after the conversion error box.
bool EditValue(ProgrammingContext& ctx, const std::string& text, long long& value) {
  const std::optional<int32_t> v = ParseStrictInteger(text);
  if (v) {
    value = *v;
    return true;
  }
  ShowError(ctx.Port(), NotValidIntegerMessage(text));
  return false;
}

// The driver path of ConnectProgrammer up to an opened programmer.
bool OpenDriverTable(ProgrammingContext& ctx) {
  ctx.ProgrammerKind = 2;
  InstallUsbaspDriver(ctx);
  const int r = ctx.Ops.open ? ctx.Ops.open() : -1;
  if (r > 0) {
    ctx.UsbDeviceKind = r;
    ctx.UsePageMask = (r == 1 || r == 3) ? 1 : 0;
    return true;
  }
  ctx.UsbDeviceKind = 0;
  ctx.UsePageMask = 1;
  const OperationOptions& o = ctx.Options;
  bool adapter = false;
  if (o.adapterImage == 4) {
    long long address = 0, portBegin = 0, portEnd = 0, ctrlBegin = 0, ctrlEnd = 0;
    if (!EditValue(ctx, o.printAdr, address)) return false;
    ctx.LptPortAddress = static_cast<uint16_t>(address);
    ctx.PinReset = static_cast<uint8_t>(o.preset);
    ctx.PinMiso = static_cast<uint8_t>(o.pmiso + 3);
    ctx.PinMosi = static_cast<uint8_t>(o.pmosi);
    ctx.PinSck = static_cast<uint8_t>(o.psck);
    if (!EditValue(ctx, o.pportBegin, portBegin) || !EditValue(ctx, o.pportEnd, portEnd) ||
        !EditValue(ctx, o.pctrBegin, ctrlBegin) || !EditValue(ctx, o.pctrEnd, ctrlEnd))
      return false;
    ctx.PinPortBegin = static_cast<uint8_t>(portBegin);
    ctx.PinPortEnd = static_cast<uint8_t>(portEnd);
    ctx.PinCtrlBegin = static_cast<uint8_t>(ctrlBegin);
    ctx.PinCtrlEnd = static_cast<uint8_t>(ctrlEnd);
    InstallParallelDriver(ctx);
    adapter = true;
  } else if (o.adapterImage == 5) {
    ctx.SerialPortName = o.serialPort;
    ctx.PinReset = static_cast<uint8_t>(o.sreset);
    ctx.PinMiso = static_cast<uint8_t>(o.smiso);
    ctx.PinMosi = static_cast<uint8_t>(o.smosi);
    ctx.PinSck = static_cast<uint8_t>(o.ssck);
    InstallSerialDriver(ctx);
    adapter = true;
  }
  // Only results of 1 or more are success.
  if (!adapter || !ctx.Ops.open || ctx.Ops.open() <= 0) {
    ShowError(ctx.Port(), ProgrammerNotFoundMessage(ctx));
    return false;
  }
  return true;
}

}  // namespace

bool ConnectProgrammer(ProgrammingContext& ctx) {
  const bool found = ctx.Hid && ctx.Hid->FindProgrammer();
  if (found) {
    ctx.ProgrammerKind = ctx.Options.hvModeImage == 1 ? 4 : 1;
    const HidTarget t = MakeHidTarget(ctx);
    switch (ctx.Hid->Enter(t)) {
      case HidStatus::Ok: ctx.connected_ = true; return !CancelPoint(ctx);
      case HidStatus::CommError:
        // The reset line may have been moved already: release what was touched.
        ctx.Hid->Leave(t);
        ctx.Hid->Close();
        ShowErrorText(ctx, txt::kUsbCommunicationError);
        return false;
      case HidStatus::NoEcho:
        ShowErrorText(ctx, txt::kChipEnableError);
        EndOperation(ctx);
        return false;
    }
    return false;
  }
  if (!OpenDriverTable(ctx)) return false;
  ctx.BitDelayUs = BitDelayForSpeed(ctx.Options.speedPosition);
  const int enable = (ctx.Options.enabledXtal ? 0x80 : 0) | ctx.CurrentChip->ChipClass;
  if (!ctx.Ops.initialize || ctx.Ops.initialize(enable) == 0) {
    if (ctx.Ops.close) ctx.Ops.close(ctx.CurrentChip->ChipClass);
    if (CancelPoint(ctx)) return false;
    ShowErrorText(ctx, txt::kChipEnableError);
    return false;
  }
  ctx.connected_ = true;
  return !CancelPoint(ctx);
}

void EndOperation(ProgrammingContext& ctx) {
  ctx.connected_ = false;
  if (IsHidKind(ctx)) {
    if (ctx.Hid) {
      ctx.Hid->Leave(MakeHidTarget(ctx));
      ctx.Hid->Close();
    }
  } else if (ctx.ProgrammerKind == 2) {
    if (ctx.Ops.close) ctx.Ops.close(ctx.CurrentChip->ChipClass);
  }
}

bool CheckSignature(ProgrammingContext& ctx) {
  std::array<uint8_t, 3> sig{};
  if (IsHidKind(ctx)) {
    const bool read = ctx.Hid->ReadSignature(MakeHidTarget(ctx), sig);
    if (CancelPoint(ctx)) return false;
    if (!read) {
      ShowErrorText(ctx, txt::kUsbCommunicationError);
      return false;
    }
  } else {
    const int32_t chipClass = ctx.CurrentChip->ChipClass;
    for (uint8_t k = 0; k < 3; ++k) {
      uint8_t instruction[4] = {0x30, k, 0, 0};
      if (chipClass == 0) instruction[1] = 0, instruction[2] = k;
      if (chipClass == 1) instruction[0] = 0x28;
      uint8_t reply[4] = {};
      if (!DriverCmd(ctx, instruction, reply)) return false;
      sig[k] = reply[3];
    }
  }
  ctx.LastSignature = sig;
  const std::string read = FormatSignature(sig);
  if (read == FormatSignature(ctx.ChipInfo.Signature)) return true;
  std::string question = ctx.T(txt::kSignatureMismatchHead);
  question += read;
  question += ctx.T(txt::kSignatureMismatchTail);
  return ctx.Port().QuestionBox(txt::kCaptionInfo.en, question, BoxIcon::Information);
}

bool DoChipErase(ProgrammingContext& ctx) {
  ctx.Port().SetStatus(1, ctx.T(txt::kErasingChip));
  ctx.Port().Pump();
  uint8_t instruction[4] = {0xAC, 0x80, 0, 0};
  ctx.Time().DelayMs(10);
  if (CancelPoint(ctx)) return false;
  if (IsHidKind(ctx)) {
    const HidStatus status = ctx.Hid->Erase(MakeHidTarget(ctx));
    if (CancelPoint(ctx)) return false;
    switch (status) {
      case HidStatus::Ok: return true;
      case HidStatus::NoEcho: ShowErrorText(ctx, txt::kCantFinishErase); return false;
      case HidStatus::CommError: ShowErrorText(ctx, txt::kUsbCommunicationError); return false;
    }
    return false;
  }
  uint8_t reply[4] = {};
  if (!DriverCmd(ctx, instruction, reply)) return false;
  if (ctx.CurrentChip->ChipClass == 0 && reply[2] != 0x80) {
    ShowErrorText(ctx, txt::kCantFinishErase);
    return false;
  }
  ctx.Time().DelayMs(ctx.ChipInfo.WD_ERASE);
  return !CancelPoint(ctx);
}

Outcome EraseChip1Click(ProgrammingContext& ctx) {
  // With "Image Data" checked the command clears the offline image instead.
  if (ctx.AutoChecked.ImageBox) return EraseImage(ctx);
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = DoChipErase(ctx);
    if (ok) LogSuccess(ctx, ctx.T(txt::kChipEraseOk));
    EndOperation(ctx);
    ctx.Port().SetStatus(1, ctx.T(txt::kReady));
    ctx.Port().Beep();
    return ok;
  });
}

Outcome ReadSignature1Click(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = CheckSignature(ctx);
    if (ok) LogSuccess(ctx, ctx.T(txt::kReadIdOk));
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

Outcome ReadDestSNClick(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ctx.IsHvModel) return false;
    if (!ConnectProgrammer(ctx)) return false;
    // The driver table and the high-voltage mode do not deliver bytes 14..23:
    // those stay 00 in the line.
    std::array<uint8_t, 24> serial{};
    bool ok = true;
    if (IsHidKind(ctx)) {
      ok = ctx.Hid->ReadTargetSerial(MakeHidTarget(ctx), serial);
      if (CancelPoint(ctx)) return false;
      if (!ok) ShowErrorText(ctx, txt::kUsbCommunicationError);
    }
    if (ok) {
      std::string line;
      char hex[4];
      for (int j = 14; j < 24; ++j) {
        std::snprintf(hex, sizeof hex, "%2.2X ", serial[j]);
        line += hex;
      }
      ctx.Port().InsertLogLine(line, LogColour::Default);
    }
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

void TransferFailed(ProgrammingContext& ctx, std::string_view message) {
  ctx.Port().SetStatus(1, ctx.T(txt::kReady));
  ShowError(ctx.Port(), message);
  EndOperation(ctx);
}

void TransferFailed(ProgrammingContext& ctx, const Text& text) { TransferFailed(ctx, ctx.T(text)); }

bool DriverCmd(ProgrammingContext& ctx, const uint8_t instruction[4], uint8_t reply[4]) {
  const bool sent = ctx.Ops.cmd && ctx.Ops.cmd(instruction, reply) != 0;
  if (CancelPoint(ctx)) return false;
  if (!sent) {
    TransferFailed(ctx, txt::kUsbCommunicationError);
    return false;
  }
  return true;
}

}  // namespace quorvel
