// A programmer spoken through a driver set of seven operations (driver_table.h):
// USBasp-compatible devices and the bit-bang cables. Its capabilities are the
// raw instruction and paged loads and writes; everything else takes the
// operations' generic path.
#pragma once

#include <functional>
#include <string>

#include "core/driver_table.h"
#include "quorvel/programmer.h"

namespace quorvel {

class TableProgrammer final : public Programmer {
 public:
  // `install` gives the family's driver set, anew for every Open (a set may
  // refresh its configuration there); `traitsFor` tells the limits from what
  // the set's open answered (a device kind, or 1).
  TableProgrammer(const char* family, std::function<ProgrammerOps()> install,
                  std::function<ProgrammerTraits(int opened)> traitsFor)
      : family_(family), install_(std::move(install)), traitsFor_(std::move(traitsFor)) {}

  const char* Family() const override { return family_; }
  bool Open() override;
  void Close(const Target& t) override;
  Status Enter(const Target& t) override;
  void Leave(const Target&) override {}
  ProgrammerTraits Traits() const override { return traits_; }

  Status Transfer(const uint8_t instruction[4], uint8_t reply[4]) override;
  Status PagedLoad(uint8_t* buffer, uint8_t memory, int length, int address) override;
  Status PagedWrite(const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags) override;
  void FinishImage() override;

  // What the set's open answered last (a device kind, 1, 0 or -1).
  int Opened() const { return opened_; }

 private:
  const char* family_;
  std::function<ProgrammerOps()> install_;
  std::function<ProgrammerTraits(int)> traitsFor_;
  ProgrammerOps ops_;
  ProgrammerTraits traits_;
  int opened_ = 0;
};

}  // namespace quorvel
