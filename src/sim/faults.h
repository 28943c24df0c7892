// Fault injection for the simulated hardware. A plan is parsed from a short
// text (the --sim-fault option, QUORVEL_SIM_FAULT): items separated by commas,
//   transfer:N    the Nth transfer the programmer model handles fails (1-based;
//                 a transfer is one report, control request or port access
//                 group, as the programmer model counts them); may repeat
//   noanswer      the target never answers: MISO floats high, nothing executes
//   stuck:ADDR    the Flash byte at ADDR (decimal or 0x hex) will not program:
//                 it keeps its value through every write (an erase still
//                 clears it); may repeat
//   busy          the chip stays busy forever (busy poll, status bit 0)
//   swap:N        the operator changes the chip after each programmed one:
//                 once the chip was written, the Nth programming enable
//                 that finds nothing written since the enable before finds the
//                 socket empty (the chip is taken out; with a state file it is
//                 kept in FILE.out.K, K = 1, 2, ...); N x 100 ms of real time
//                 later the next entry (RESET asserted) finds a new chip as it
//                 comes from the factory
// Blanks around items are ignored; an empty text is an empty plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sim {

class FaultPlan {
 public:
  FaultPlan() = default;

  // Parses `text`; false (with a message in `error`) on an unknown item or a
  // bad number; the plan is then left empty.
  static bool Parse(std::string_view text, FaultPlan& plan, std::string* error = nullptr);

  bool Empty() const {
    return failTransfers_.empty() && stuckCells_.empty() && !noAnswer_ && !staysBusy_ && swapAfter_ == 0;
  }

  // Counts one transfer and tells whether it is one that must fail.
  bool NextTransferFails() {
    ++transfers_;
    if (failTransfers_.empty()) return false;
    for (uint64_t n : failTransfers_)
      if (n == transfers_) return true;
    return false;
  }
  uint64_t TransfersCounted() const { return transfers_; }

  bool NoAnswer() const { return noAnswer_; }
  bool StaysBusy() const { return staysBusy_; }
  // N of swap:N; 0 when the chip stays in the socket.
  unsigned SwapAfter() const { return swapAfter_; }
  bool HasStuckCells() const { return !stuckCells_.empty(); }
  bool IsStuck(uint32_t flashAddress) const {
    for (uint32_t a : stuckCells_)
      if (a == flashAddress) return true;
    return false;
  }

  // Builders for tests and programmer models.
  FaultPlan& FailTransfer(uint64_t n) {
    failTransfers_.push_back(n);
    return *this;
  }
  FaultPlan& SetNoAnswer(bool on = true) {
    noAnswer_ = on;
    return *this;
  }
  FaultPlan& SetStaysBusy(bool on = true) {
    staysBusy_ = on;
    return *this;
  }
  FaultPlan& SetSwapAfter(unsigned entries) {
    swapAfter_ = entries;
    return *this;
  }
  FaultPlan& AddStuckCell(uint32_t address) {
    stuckCells_.push_back(address);
    return *this;
  }

  // The plan written back in the syntax above.
  std::string ToString() const;

 private:
  std::vector<uint64_t> failTransfers_;
  std::vector<uint32_t> stuckCells_;
  bool noAnswer_ = false;
  bool staysBusy_ = false;
  unsigned swapAfter_ = 0;
  uint64_t transfers_ = 0;
};

}  // namespace quorvel::sim
