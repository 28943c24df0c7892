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
  config_ = ctx_.Cable.serial;  // the wiring of this connection
  if (!lines_ || !lines_->Open(config_.port)) return 0;
  open_ = true;
  failed_ = false;
  // SCK low first; RESET at the level that lets the last chip class run.
  SetSck(false);
  SetReset(engine_.ChipClass() != 1);
  if (failed_) {
    Close(engine_.ChipClass());
    return 0;
  }
  return 1;
}

bool SerialCable::Inverted(uint8_t line) const { return (config_.inverted & line) != 0; }

void SerialCable::SetLine(SerialOutput line, bool level) {
  if (!open_) return;
  bool done = true;
  switch (line) {
    case SerialOutput::Rts: done = lines_->SetRts(level); break;
    case SerialOutput::Dtr: done = lines_->SetDtr(level); break;
    case SerialOutput::Txd: done = lines_->SetBreak(level); break;
  }
  // A line left as it was spoils whatever the transfer sends from here on.
  if (!done) failed_ = true;
}

void SerialCable::SetMosi(bool level) { SetLine(config_.mosi, level != Inverted(kInvertMosi)); }
void SerialCable::SetSck(bool level) { SetLine(config_.sck, level != Inverted(kInvertSck)); }
void SerialCable::SetReset(bool level) { SetLine(config_.reset, level != Inverted(kInvertReset)); }

bool SerialCable::ReadMiso() {
  static constexpr uint32_t kInputs[4] = {SerialLines::kCts, SerialLines::kDsr, SerialLines::kRi, SerialLines::kCd};
  uint32_t status = 0;
  if (!open_ || !lines_->GetModemStatus(status)) {
    failed_ = true;
    return true;
  }
  const bool level = (status & kInputs[static_cast<int>(config_.miso) & 3]) != 0;
  return level != Inverted(kInvertMiso);
}

bool SerialCable::LinesFailed() const { return !open_ || failed_; }

int SerialCable::Initialize(int enable) {
  engine_.Remember(enable);
  if (!open_) return 0;
  failed_ = false;
  SetMosi(false);
  SetSck(false);
  // A reset pulse that ends with RESET asserted: low for an AVR chip, high
  // for an AT89S chip. Close sets the opposite level.
  const bool asserted = engine_.ChipClass() == 1;
  Clock& clock = ctx_.Time();
  SetReset(asserted);
  clock.DelayUs(kResetEdgeUs);
  SetReset(!asserted);
  clock.DelayUs(kResetEdgeUs);
  SetReset(asserted);
  engine_.WaitAfterReset();
  if (failed_) return 0;
  return engine_.ProgramEnable();
}

void SerialCable::Close(int chipClass) {
  if (!open_) return;
  SetReset(chipClass != 1);
  lines_->Close();  // RTS and DTR stay as they are
  open_ = false;
}

void InstallSerialCable(ProgrammerOps& ops, std::shared_ptr<SerialCable> cable) { InstallCable(ops, std::move(cable)); }

std::function<ProgrammerOps(ProgrammingContext&)> SerialDriverFactory() {
  return CableDriverFactory<SerialCable, SerialLines>([](const Hardware& h) { return h.serial; });
}

}  // namespace quorvel::bitbang
