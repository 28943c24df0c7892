#include "programmers/bitbang/parallel_cable.h"

#include "core/context.h"
#include "core/hw/parallel_port.h"
#include "programmers/bitbang/cable_driver.h"

namespace quorvel::bitbang {
namespace {

constexpr uint8_t kControlInvertedBits = 0x0B;  // control bits 0, 1, 3: pins 1, 14, 17
constexpr int kParallelEepromWaitMs = 10;
constexpr int kResetEdgeUs = 10;

}  // namespace

bool ControlPinInverted(uint8_t index) {
  return index >= 8 && index < 12 && ((kControlInvertedBits >> (index - 8)) & 1);
}

ParallelCable::ParallelCable(ProgrammingContext& context, ParallelPort* port)
    : ctx_(context), port_(port), engine_(context, *this, kParallelEepromWaitMs) {}

int ParallelCable::Open() {
  if (acquired_) Close(engine_.ChipClass());
  if (!port_) return 0;
  base_ = ctx_.LptPortAddress;
  if (!port_->Acquire(base_)) return 0;
  acquired_ = true;
  // The port check: a data register that reads back what was written.
  Write(kControl, 0);
  Write(kData, 0x08);
  bool present = port_->In(base_) == 0x08;
  if (present) {
    Write(kData, 0x40);
    present = port_->In(base_) == 0x40;
  }
  if (!present) {
    port_->Release();
    acquired_ = false;
    return 0;
  }
  return 1;
}

void ParallelCable::Write(int reg, uint8_t value) {
  written_[reg] = value;
  port_->Out(static_cast<uint16_t>(base_ + (reg == kData ? 0 : 2)), value);
}

void ParallelCable::SetPin(uint8_t index, bool level) {
  if (!acquired_ || index >= 12) return;
  const int reg = index < 8 ? kData : kControl;
  const unsigned bit = index < 8 ? index : index - 8u;
  if (ControlPinInverted(index)) level = !level;
  // The claimed port is written by this cable alone: its registers hold what
  // was written last, so one write a line change is enough.
  const uint8_t value = written_[reg];
  Write(reg, level ? static_cast<uint8_t>(value | 1u << bit) : static_cast<uint8_t>(value & ~(1u << bit)));
}

void ParallelCable::SetMosi(bool level) { SetPin(ctx_.PinMosi, level); }
void ParallelCable::SetSck(bool level) { SetPin(ctx_.PinSck, level); }
void ParallelCable::SetReset(bool level) { SetPin(ctx_.PinReset, level); }

bool ParallelCable::ReadMiso() {
  if (!acquired_) return true;
  const uint8_t status = port_->In(static_cast<uint16_t>(base_ + 1));
  const unsigned bit = ctx_.PinMiso & 7u;
  const bool level = (status >> bit) & 1;
  return bit == 7 ? !level : level;  // the port hardware inverts status bit 7
}

int ParallelCable::Initialize(int enable) {
  engine_.Remember(enable);
  if (!acquired_) return 0;
  SetMosi(false);
  SetSck(false);
  Write(kData, ctx_.PinPortBegin);
  Write(kControl, ctx_.PinCtrlBegin);
  // The Begin bytes may have raised MOSI or SCK (a control-register pin reads
  // a 0 bit as a high pin); SCK must be low while RESET is asserted.
  SetMosi(false);
  SetSck(false);
  Clock& clock = ctx_.Time();
  if (engine_.ChipClass() == 1) {
    SetReset(false);  // AT89S: active-high RST ends asserted
    clock.DelayUs(kResetEdgeUs);
    SetReset(true);
  } else {
    SetReset(true);  // AVR: active-low RESET ends asserted
    clock.DelayUs(kResetEdgeUs);
    SetReset(false);
  }
  engine_.WaitAfterReset();
  return engine_.ProgramEnable();
}

void ParallelCable::Close(int chipClass) {
  if (!acquired_) return;
  SetReset(chipClass != 1);  // the level that lets a chip of the class run
  Write(kData, ctx_.PinPortEnd);
  Write(kControl, ctx_.PinCtrlEnd);
  port_->Release();
  acquired_ = false;
}

void InstallParallelCable(ProgrammerOps& ops, std::shared_ptr<ParallelCable> cable) {
  InstallCable(ops, std::move(cable));
}

std::function<ProgrammerOps(ProgrammingContext&)> ParallelDriverFactory() {
  return CableDriverFactory<ParallelCable, ParallelPort>([](const Hardware& h) { return h.parallel; });
}

}  // namespace quorvel::bitbang
