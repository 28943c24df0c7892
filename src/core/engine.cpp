#include "core/engine.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/image_data.h"
#include "core/numbers.h"
#include "core/production_texts.h"
#include "core/programmer_search.h"
#include "core/programmer_texts.h"
#include "core/progress.h"
#include "core/texts.h"

namespace quorvel {

Target MakeTarget(const ProgrammingContext& ctx) {
  Target t;
  const Programmer* p = ctx.Active();
  t.hv = ctx.Options.highVoltage == 1 && p && p->Traits().highVoltage;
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

Programmer* OpenProgrammer(ProgrammingContext& ctx, Purpose purpose) {
  ctx.active_ = ctx.Programmers ? ctx.Programmers->OpenFirst(purpose) : nullptr;
  return ctx.active_;
}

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

ErrorCode ErrorCodeFor(const Text& text) {
  struct Entry {
    const Text* text;
    ErrorCode code;
  };
  static const Entry kCodes[] = {
      {&txt::kUsbCommunicationError, ErrorCode::Communication},
      {&txt::kUsbReadFlashError, ErrorCode::Communication},
      {&txt::kUsbReadEepromError, ErrorCode::Communication},
      {&txt::kUsbBlankCheckError, ErrorCode::Communication},
      {&txt::kUsbBlankCheckErrorSerialFlash, ErrorCode::Communication},
      {&txt::kUsbWriteFlashError, ErrorCode::Communication},
      {&txt::kUsbVerifyFlashError, ErrorCode::Communication},
      {&txt::kUsbWriteEepromError, ErrorCode::Communication},
      {&txt::kUsbVerifyEepromError, ErrorCode::Communication},
      {&txt::kUsbWriteImageError, ErrorCode::Communication},
      {&txt::kUsbReadImageFirstError, ErrorCode::Communication},
      {&txt::kUsbReadImageError, ErrorCode::Communication},
      {&txt::kChipEnableError, ErrorCode::ChipNotResponding},
      {&txt::kCantFinishErase, ErrorCode::EraseFailed},
      {&txt::kFlashNotEmpty, ErrorCode::NotBlank},
      {&txt::kEepromVerifyError, ErrorCode::VerifyMismatch},
      {&txt::kFlashVerifyErrorAt, ErrorCode::VerifyMismatch},
      {&txt::kEepromVerifyErrorAt, ErrorCode::VerifyMismatch},
      {&txt::kFlashBeyond64k, ErrorCode::OutOfRange},
      {&txt::kImageTooBig, ErrorCode::OutOfRange},
      {&txt::kImageHardwareTooLow, ErrorCode::OutOfRange},
      {&txt::kSerialFlashProtected, ErrorCode::Protected},
      {&txt::kImageProtection, ErrorCode::Protected},
      {&txt::kNoImageData, ErrorCode::NoData},
      {&txt::kNoImageStore, ErrorCode::NoProgrammer},
      {&txt::kNoChipSelected, ErrorCode::NoChip},
      {&txt::kOperationCancelled, ErrorCode::Cancelled},
      {&txt::kFirmwareTooLarge, ErrorCode::FirmwareUpdate},
      {&txt::kBootWriteError, ErrorCode::FirmwareUpdate},
      {&txt::kLeaveBootError, ErrorCode::FirmwareUpdate},
      {&txt::kNoBootLoader, ErrorCode::FirmwareUpdate},
      {&txt::kReadPageSizeError, ErrorCode::FirmwareUpdate},
  };
  for (const Entry& e : kCodes)
    if (e.text == &text) return e.code;
  return ErrorCode::Failed;
}

void ReportError(ProgrammingContext& ctx, const Text& text, std::optional<uint32_t> address) {
  ctx.NoteError(ErrorCodeFor(text), text, address);
  ShowError(ctx.Port(), ctx.T(text));
}

namespace {

std::string Formatted(const char* format, unsigned long value) {
  char message[256];
  std::snprintf(message, sizeof message, format, value);
  return message;
}

}  // namespace

void NoteFormatted(ProgrammingContext& ctx, ErrorCode code, const Text& format, unsigned long value,
                   std::optional<uint32_t> address) {
  ctx.NoteError(code, Formatted(format.en, value), Formatted(format.zh, value), address);
}

void ReportFormatted(ProgrammingContext& ctx, ErrorCode code, const Text& format, unsigned long value,
                     std::optional<uint32_t> address) {
  NoteFormatted(ctx, code, format, value, address);
  ShowError(ctx.Port(), Formatted(ctx.T(format), value));
}

namespace {

void ShowErrorText(ProgrammingContext& ctx, const Text& text) { ReportError(ctx, text); }

}  // namespace

bool PrepareCable(ProgrammingContext& ctx) {
  // A parallel cable whose settings hold a text that is no number says so and
  // is not opened.
  if (ctx.Cable.kind != CableKind::Parallel || !ctx.Cable.unreadable) return true;
  const std::string message = NotValidIntegerMessage(*ctx.Cable.unreadable);
  ctx.NoteError(ErrorCode::InvalidSetting, message, message);
  ShowError(ctx.Port(), message);
  ctx.cableRefused_ = true;
  return false;
}

bool ConnectProgrammer(ProgrammingContext& ctx) {
  ctx.cableRefused_ = false;
  Programmer* p = OpenProgrammer(ctx, Purpose::Programming);
  if (!p) {
    // A cable whose settings were refused has said so already.
    if (!ctx.cableRefused_) {
      const std::string message = ProgrammerNotFoundMessage(ctx);
      ctx.NoteError(ErrorCode::NoProgrammer, message, message);
      ShowError(ctx.Port(), message);
    }
    return false;
  }
  ctx.BitDelayUs = BitDelayForSpeed(ctx.Options.speedPosition);
  const Target t = MakeTarget(ctx);
  const Status entered = p->Enter(t);
  if (entered == Status::Ok) {
    ctx.connected_ = true;
    return !CancelPoint(ctx);
  }
  // The reset line may have been moved already: release what was touched.
  p->Leave(t);
  p->Close(t);
  if (CancelPoint(ctx)) return false;
  ShowErrorText(ctx, entered == Status::CommError ? txt::kUsbCommunicationError : txt::kChipEnableError);
  return false;
}

void EndOperation(ProgrammingContext& ctx) {
  ctx.connected_ = false;
  if (Programmer* p = ctx.active_) {
    const Target t = MakeTarget(ctx);
    p->Leave(t);
    p->Close(t);
  }
}

bool CheckSignature(ProgrammingContext& ctx) {
  std::array<uint8_t, 3> sig{};
  const Status own = ctx.Active()->ReadSignature(MakeTarget(ctx), sig);
  if (own != Status::NotSupported) {
    if (CancelPoint(ctx)) return false;
    if (own != Status::Ok) {
      ShowErrorText(ctx, txt::kUsbCommunicationError);
      return false;
    }
  } else {
    // The serial-programming instructions: AVR 30 00 0k 00, AT89S 28 0k 00 00
    // (AT89S8252 family: 30 0k 00 00).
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
  if (ctx.Port().QuestionBox(txt::kCaptionInfo.en, question, BoxIcon::Information)) return true;
  ctx.NoteError(ErrorCode::SignatureMismatch, txt::kSignatureMismatchHead.en + read + txt::kSignatureMismatchTail.en,
                txt::kSignatureMismatchHead.zh + read + txt::kSignatureMismatchTail.zh);
  return false;
}

namespace {

// The erase phase is over: its one step covers the whole Flash.
bool Erased(ProgrammingContext& ctx) {
  EndPhase(ctx);
  ctx.Port().ProgressVisible(false);
  return true;
}

}  // namespace

bool EraseStep(ProgrammingContext& ctx) {
  ctx.Port().SetStatus(1, ctx.T(txt::kErasingChip));
  BeginPhase(ctx, ProgressPhase::Erase, ctx.CurrentChip->flashsize);
  ctx.Port().Pump();
  ctx.Time().DelayMs(10);
  if (CancelPoint(ctx)) return false;
  const Status own = ctx.Active()->ChipErase(MakeTarget(ctx));
  if (own != Status::NotSupported) {
    if (CancelPoint(ctx)) return false;
    switch (own) {
      case Status::Ok: return Erased(ctx);
      case Status::NoEcho: ShowErrorText(ctx, txt::kCantFinishErase); return false;
      default: ShowErrorText(ctx, txt::kUsbCommunicationError); return false;
    }
  }
  uint8_t instruction[4] = {0xAC, 0x80, 0, 0};
  uint8_t reply[4] = {};
  if (!DriverCmd(ctx, instruction, reply)) return false;
  if (ctx.CurrentChip->ChipClass == 0 && reply[2] != 0x80) {
    ShowErrorText(ctx, txt::kCantFinishErase);
    return false;
  }
  ctx.Time().DelayMs(ctx.ChipInfo.WD_ERASE);
  return !CancelPoint(ctx) && Erased(ctx);
}

Result EraseChip(ProgrammingContext& ctx) {
  // With "Image Data" checked the command clears the offline image instead.
  if (ctx.AutoChecked.ImageBox) return EraseImage(ctx);
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = EraseStep(ctx);
    if (ok) LogSuccess(ctx, ctx.T(txt::kChipEraseOk));
    EndOperation(ctx);
    ctx.Port().SetStatus(1, ctx.T(txt::kReady));
    ctx.Port().Beep();
    return ok;
  });
}

Result ReadSignature(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ConnectProgrammer(ctx)) return false;
    const bool ok = CheckSignature(ctx);
    if (ok) LogSuccess(ctx, ctx.T(txt::kReadIdOk));
    EndOperation(ctx);
    ctx.Port().Beep();
    return ok;
  });
}

Result ReadTargetSerial(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    if (!ctx.IsHvModel) return false;
    if (!ConnectProgrammer(ctx)) return false;
    // Programmers without the command, and the high-voltage mode, do not deliver bytes 14..23:
    // those stay 00 in the line.
    std::array<uint8_t, 24> serial{};
    bool ok = true;
    const Status own = ctx.Active()->ReadTargetSerial(MakeTarget(ctx), serial);
    if (own != Status::NotSupported) {
      ok = own == Status::Ok;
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

void TransferFailed(ProgrammingContext& ctx, const Text& text) {
  ctx.NoteError(ErrorCodeFor(text), text);
  TransferFailed(ctx, ctx.T(text));
}

bool DriverCmd(ProgrammingContext& ctx, const uint8_t instruction[4], uint8_t reply[4]) {
  Programmer* p = ctx.Active();
  const bool sent = p && p->Transfer(instruction, reply) == Status::Ok;
  if (CancelPoint(ctx)) return false;
  if (!sent) {
    TransferFailed(ctx, txt::kUsbCommunicationError);
    return false;
  }
  return true;
}

}  // namespace quorvel
