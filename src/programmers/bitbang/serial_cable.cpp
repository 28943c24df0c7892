#include "programmers/bitbang/serial_cable.h"

#include "core/context.h"
#include "core/hw/serial_lines.h"
#include "programmers/bitbang/cable_driver.h"

namespace quorvel::bitbang {
namespace {

constexpr int kSerialEepromWaitMs = 5;
constexpr int kResetEdgeUs = 10;

}  // namespace

SerialCable::SerialCable(ProgrammingContext& context, SerialLines* lines)
    : ctx_(context), lines_(lines), engine_(context, *this, kSerialEepromWaitMs) {}

int SerialCable::Open() {
  if (open_) Close(engine_.ChipClass());
  if (!lines_ || !lines_->Open(ctx_.SerialPortName)) return 0;
  open_ = true;
  SetReset(false);
  return 1;
}

void SerialCable::SetLine(uint8_t choice, bool level) {
  if (!open_) return;
  // A line change that fails leaves the line as it was; the target's answer
  // (enable, signature, verify) shows it.
  switch (choice) {
    case 0: lines_->SetRts(level); break;
    case 1: lines_->SetDtr(level); break;
    case 2: lines_->SetBreak(level); break;
    default: break;
  }
}

void SerialCable::SetMosi(bool level) { SetLine(ctx_.PinMosi, level); }
void SerialCable::SetSck(bool level) { SetLine(ctx_.PinSck, level); }
void SerialCable::SetReset(bool level) { SetLine(ctx_.PinReset, level); }

bool SerialCable::ReadMiso() {
  static constexpr uint32_t kInputs[4] = {SerialLines::kCts, SerialLines::kDsr, SerialLines::kRi, SerialLines::kCd};
  uint32_t status = 0;
  if (open_ && lines_->GetModemStatus(status)) lastStatus_ = status;
  return ctx_.PinMiso < 4 && (lastStatus_ & kInputs[ctx_.PinMiso]) != 0;
}

int SerialCable::Initialize(int enable) {
  engine_.Remember(enable);
  if (!open_) return 0;
  SetMosi(false);
  SetSck(false);
  // The line ends at 1 for an AVR chip and at 0 for an AT89S chip (the cable
  // drives RESET through an inverting stage); close sets the opposite level.
  const bool last = engine_.ChipClass() != 1;
  Clock& clock = ctx_.Time();
  SetReset(last);
  clock.DelayUs(kResetEdgeUs);
  SetReset(!last);
  clock.DelayUs(kResetEdgeUs);
  SetReset(last);
  engine_.WaitAfterReset();
  return engine_.ProgramEnable();
}

void SerialCable::Close(int chipClass) {
  if (!open_) return;
  SetReset(chipClass == 1);
  lines_->Close();
  open_ = false;
}

void InstallSerialCable(ProgrammerOps& ops, std::shared_ptr<SerialCable> cable) { InstallCable(ops, std::move(cable)); }

std::function<ProgrammerOps(ProgrammingContext&)> SerialDriverFactory() {
  return CableDriverFactory<SerialCable, SerialLines>([](const Hardware& h) { return h.serial; });
}

}  // namespace quorvel::bitbang
