#include "sim/sim_serial_lines.h"

#include <algorithm>

#include "core/clock.h"
#include "sim/faults.h"
#include "sim/timing.h"

namespace quorvel::sim {

SimSerialLines::SimSerialLines(SpiChip* chip, const SerialCable& cable, std::vector<std::string> ports, Clock* clock,
                               uint64_t accessNs)
    : cable_(cable), ports_(std::move(ports)), clock_(clock), accessNs_(accessNs), wire_(chip, cable.resetInverted) {
  Drive();
}

std::vector<std::string> SimSerialLines::ListPorts() {
  std::vector<std::string> list;
  for (const std::string& p : ports_)
    if (std::find(held_.begin(), held_.end(), p) == held_.end()) list.push_back(p);
  return list;
}

void SimSerialLines::HoldByOtherProgram(const std::string& name, bool held) {
  auto it = std::find(held_.begin(), held_.end(), name);
  if (held && it == held_.end()) held_.push_back(name);
  if (!held && it != held_.end()) held_.erase(it);
}

bool SimSerialLines::Open(const std::string& name) {
  if (!open_.empty()) return false;  // already open: exclusive
  if (std::find(ports_.begin(), ports_.end(), name) == ports_.end()) return false;
  if (std::find(held_.begin(), held_.end(), name) != held_.end()) return false;
  open_ = name;
  return true;
}

void SimSerialLines::Close() {
  if (Connected()) lines_[2] = false;  // the UART's shutdown ends a break; RTS and DTR stay
  open_.clear();
  Drive();
}

bool SimSerialLines::Connected() const { return !open_.empty() && !ports_.empty() && open_ == ports_.front(); }

void SimSerialLines::Tick() {
  if (clock_) AdvanceIfSimulated(*clock_, accessNs_);
}

void SimSerialLines::Drive() {
  // Only the first port carries the cable; its lines keep their levels while it is closed.
  auto level = [&](uint8_t line) { return line < 3 && lines_[line]; };
  wire_.SetMosi(level(cable_.mosi) != cable_.mosiInverted);
  wire_.SetReset(level(cable_.reset));
  wire_.SetSck(level(cable_.sck) != cable_.sckInverted);
}

bool SimSerialLines::SetLine(uint8_t line, bool on) {
  if (open_.empty()) return false;
  Tick();
  if (faults_ && faults_->NextTransferFails()) return false;
  if (!Connected()) return true;  // another port: nothing on its lines
  lines_[line] = on;
  Drive();
  return true;
}

bool SimSerialLines::SetRts(bool on) { return SetLine(0, on); }
bool SimSerialLines::SetDtr(bool on) { return SetLine(1, on); }
bool SimSerialLines::SetBreak(bool on) { return SetLine(2, on); }

bool SimSerialLines::GetModemStatus(uint32_t& status) {
  if (open_.empty()) return false;
  Tick();
  if (faults_ && faults_->NextTransferFails()) return false;
  status = 0;
  if (Connected() && cable_.miso < 4 && wire_.Miso() != cable_.misoInverted) {
    static constexpr uint32_t kBits[4] = {kCts, kDsr, kRi, kCd};
    status |= kBits[cable_.miso];
  }
  return true;
}

}  // namespace quorvel::sim
