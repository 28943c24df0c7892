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
  config_ = ctx_.Cable.parallel;  // the wiring of this connection
  base_ = config_.address;
  if (!port_->Acquire(base_)) return 0;
  acquired_ = true;
  failed_ = false;
  // Start from what the registers hold, and take SCK low before anything
  // else: a chip whose RESET is low must never see SCK high.
  written_[kData] = port_->In(base_);
  written_[kControl] = port_->In(static_cast<uint16_t>(base_ + 2));
  SetSck(false);
  // The port check: a data register that reads back what was written, with
  // the SCK and RESET bits kept where they are.
  const uint8_t kept = static_cast<uint8_t>(DataBit(Pin(config_.sck)) | DataBit(Pin(config_.reset)));
  const uint8_t was = written_[kData];
  bool present = !failed_;
  for (const uint8_t pattern : {uint8_t{0xAA}, uint8_t{0x55}}) {
    const auto value = static_cast<uint8_t>((was & kept) | (pattern & ~kept));
    Write(kData, value);
    present = present && port_->In(base_) == value && !port_->TakeFailure();
  }
  Write(kData, was);
  if (!present || failed_) {
    port_->Release();
    acquired_ = false;
    return 0;
  }
  return 1;
}

uint8_t ParallelCable::DataBit(uint8_t index) { return index < 8 ? static_cast<uint8_t>(1u << index) : 0; }

void ParallelCable::Write(int reg, uint8_t value) {
  written_[reg] = value;
  port_->Out(static_cast<uint16_t>(base_ + (reg == kData ? 0 : 2)), value);
  if (port_->TakeFailure()) failed_ = true;
}

bool ParallelCable::PutPin(uint8_t (&values)[2], uint8_t index, bool level) {
  if (index >= 12) return false;
  const int reg = index < 8 ? kData : kControl;
  const unsigned bit = index < 8 ? index : index - 8u;
  if (ControlPinInverted(index)) level = !level;
  values[reg] =
      level ? static_cast<uint8_t>(values[reg] | 1u << bit) : static_cast<uint8_t>(values[reg] & ~(1u << bit));
  return true;
}

void ParallelCable::SetPin(uint8_t index, bool level) {
  if (!acquired_ || index >= 12) return;
  // The claimed port is written by this cable alone: its registers hold what
  // was written last, so one write a line change is enough, and none when the
  // line is at that level already.
  uint8_t values[2] = {written_[0], written_[1]};
  PutPin(values, index, level);
  const int reg = index < 8 ? kData : kControl;
  if (values[reg] != written_[reg]) Write(reg, values[reg]);
}

bool ParallelCable::Inverted(uint8_t line) const { return (config_.inverted & line) != 0; }

void ParallelCable::SetMosi(bool level) { SetPin(Pin(config_.mosi), level != Inverted(kInvertMosi)); }
void ParallelCable::SetSck(bool level) { SetPin(Pin(config_.sck), level != Inverted(kInvertSck)); }
void ParallelCable::SetReset(bool level) { SetPin(Pin(config_.reset), level != Inverted(kInvertReset)); }

bool ParallelCable::ReadMiso() {
  if (!acquired_) return true;
  const uint8_t status = port_->In(static_cast<uint16_t>(base_ + 1));
  if (port_->TakeFailure()) failed_ = true;
  const unsigned bit = static_cast<unsigned>(config_.miso);
  bool level = (status >> bit) & 1;
  if (bit == 7) level = !level;  // the port hardware inverts status bit 7
  return level != Inverted(kInvertMiso);
}

bool ParallelCable::LinesFailed() const { return !acquired_ || failed_; }

void ParallelCable::WriteBoth(uint8_t data, uint8_t control, uint8_t first) {
  // The register that holds `first` goes out first.
  const bool controlFirst = first >= 8 && first < 12;
  if (controlFirst) Write(kControl, control);
  Write(kData, data);
  if (!controlFirst) Write(kControl, control);
}

int ParallelCable::Initialize(int enable) {
  engine_.Remember(enable);
  if (!acquired_) return 0;
  failed_ = false;
  // The Begin bytes, with SCK and MOSI low and RESET where it is: they set up
  // the cable (buffer enables, target power), never the programming lines.
  uint8_t begin[2] = {config_.dataBegin, config_.controlBegin};
  PutPin(begin, Pin(config_.sck), Inverted(kInvertSck));
  PutPin(begin, Pin(config_.mosi), Inverted(kInvertMosi));
  const uint8_t reset = Pin(config_.reset);
  const int reg = reset < 8 ? kData : kControl;
  const uint8_t bit = static_cast<uint8_t>(1u << (reset < 8 ? reset : reset - 8u));
  begin[reg] = static_cast<uint8_t>((begin[reg] & ~bit) | (written_[reg] & bit));
  WriteBoth(begin[kData], begin[kControl], Pin(config_.sck));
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
  if (failed_) return 0;
  return engine_.ProgramEnable();
}

void ParallelCable::Close(int chipClass) {
  if (!acquired_) return;
  // The End bytes for everything but RESET, which is left at the level that
  // lets a chip of the class run, and goes there first.
  uint8_t end[2] = {config_.dataEnd, config_.controlEnd};
  const bool run = chipClass != 1;
  PutPin(end, Pin(config_.reset), run != Inverted(kInvertReset));
  SetReset(run);
  WriteBoth(end[kData], end[kControl], Pin(config_.reset));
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
