// The parallel-port cable: MOSI, SCK and RESET on bits of the data register
// (pins 2-9) or the control register (pins 1, 14, 16, 17), MISO on a bit of
// the status register (pins 15, 13, 12, 10, 11). The pin choices, the port
// address and the Begin / End register values come from the context's cable
// configuration at every connect, with the lines the cable inverts on their
// way (a buffer or transistor stage).
//
// Levels are the connector's: the port hardware inverts control bits 0, 1
// and 3 on their way to pins 1, 14 and 17 (and status bit 7 on its way in),
// so a line on one of those pins is written inverted and carries the level
// the engine means. The Begin and End bytes are whole register values for
// the cable's wiring (buffer enables, target power), written as they are
// except for the programming lines: Begin keeps SCK and MOSI low and RESET
// where it is, End leaves RESET released, so the target runs after close.
// SCK is taken low before RESET is ever asserted. A line change writes the
// register with that one bit changed from the value written last (the port is
// claimed by this cable alone), so a bit costs at most three writes and one
// read. An access the port reports failed is the failure of the transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/driver_table.h"
#include "programmers/bitbang/isp_engine.h"
#include "quorvel/cable.h"

namespace quorvel {

class ParallelPort;
class ProgrammingContext;

namespace bitbang {

// Output pin index (the Preset / Pmosi / Psck lists): 0-7 data bits, 8-11
// control bits 0-3. True when the connector pin carries the inverse of its bit.
bool ControlPinInverted(uint8_t index);

class ParallelCable final : public IspLines {
 public:
  // `port` may be null (this build or machine has no parallel-port access):
  // open then fails.
  ParallelCable(ProgrammingContext& context, ParallelPort* port);

  // Slots of the driver table.
  int Open();
  int Initialize(int enable);
  void Close(int chipClass);
  IspEngine& Engine() { return engine_; }

  // Line operations.
  void SetMosi(bool level) override;
  void SetSck(bool level) override;
  void SetReset(bool level) override;
  bool ReadMiso() override;
  bool LinesFailed() const override;

 private:
  enum Register { kData = 0, kControl = 1 };
  static uint8_t Pin(ParallelOutput output) { return static_cast<uint8_t>(output); }
  static uint8_t DataBit(uint8_t index);
  // Sets the pin of output `index` to `level` in a copy of both registers.
  static bool PutPin(uint8_t (&values)[2], uint8_t index, bool level);
  bool Inverted(uint8_t line) const;
  void Write(int reg, uint8_t value);
  void WriteBoth(uint8_t data, uint8_t control, uint8_t first);
  void SetPin(uint8_t index, bool level);

  ProgrammingContext& ctx_;
  ParallelPort* port_;
  ParallelCableConfig config_;  // taken at open
  IspEngine engine_;
  bool acquired_ = false;
  bool failed_ = false;
  uint16_t base_ = 0;
  uint8_t written_[2] = {0, 0};  // the data and control values last written
};

// Writes slots 1-6 with the operations of `cable` (finish_image stays empty);
// the table keeps the cable alive for as long as a slot refers to it.
void InstallParallelCable(ProgrammerOps& ops, std::shared_ptr<ParallelCable> cable);

// The parallel-cable entry of a context's driver sets: the cable over the
// context's parallel port, made on the first call and kept from then on.
std::function<ProgrammerOps(ProgrammingContext&)> ParallelDriverFactory();

}  // namespace bitbang
}  // namespace quorvel
