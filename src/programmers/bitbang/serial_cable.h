// The serial-port cable: only the modem-control lines of the port. RTS, DTR
// and TXD (held in or out of the break state) drive MOSI, SCK and RESET; one
// of CTS, DSR, RI and CD reads MISO. No data is sent or received and the
// port's communication settings are left alone. The port name and the line
// choices come from the context's cable configuration at every connect, with
// the lines the cable inverts (the usual transistor on RESET). A line change
// or status read that fails is the failure of the transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/driver_table.h"
#include "programmers/bitbang/isp_engine.h"
#include "quorvel/cable.h"

namespace quorvel {

class ProgrammingContext;
class SerialLines;

namespace bitbang {

class SerialCable final : public IspLines {
 public:
  // `lines` may be null (no serial-port access): open then fails.
  SerialCable(ProgrammingContext& context, SerialLines* lines);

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
  bool Inverted(uint8_t line) const;
  void SetLine(SerialOutput line, bool level);

  ProgrammingContext& ctx_;
  SerialLines* lines_;
  SerialCableConfig config_;  // taken at open
  IspEngine engine_;
  bool open_ = false;
  bool failed_ = false;
};

// Writes slots 1-6 with the operations of `cable` (finish_image stays empty).
void InstallSerialCable(ProgrammerOps& ops, std::shared_ptr<SerialCable> cable);

// The serial-cable entry of a context's driver sets: the cable over the
// context's serial lines, made on the first call and kept from then on.
std::function<ProgrammerOps(ProgrammingContext&)> SerialDriverFactory();

}  // namespace bitbang
}  // namespace quorvel
