// The driver set of a bit-bang cable: its open, initialize and close, and the
// engine's block and instruction slots. Both cables install themselves the
// same way; only the cable type and the port it is built on differ.
#pragma once

#include <functional>
#include <memory>

#include "core/context.h"
#include "core/driver_table.h"

namespace quorvel::bitbang {

// Writes the six slots of a cable set (finish_image stays as it was).
template <class Cable>
void InstallCable(ProgrammerOps& ops, std::shared_ptr<Cable> cable) {
  ops.open = [cable] { return cable->Open(); };
  ops.initialize = [cable](int enable) { return cable->Initialize(enable); };
  ops.close = [cable](int chipClass) { cable->Close(chipClass); };
  ops.paged_load = [cable](uint8_t* buffer, uint8_t memory, int length, int address) {
    return cable->Engine().PagedLoad(buffer, memory, length, address);
  };
  ops.paged_write = [cable](const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags) {
    return cable->Engine().PagedWrite(buffer, memory, page, length, address, flags);
  };
  ops.cmd = [cable](const uint8_t instruction[4], uint8_t reply[4]) { return cable->Engine().Cmd(instruction, reply); };
}

// A context's driver-set entry for a cable: the cable is made for the context
// (on the port `portOf` picks from its hardware) on the first call and kept
// by the returned function from then on.
template <class Cable, class Port>
std::function<ProgrammerOps(ProgrammingContext&)> CableDriverFactory(Port* (*portOf)(const Hardware&)) {
  struct Made {
    const ProgrammingContext* context = nullptr;
    std::shared_ptr<Cable> cable;
  };
  auto made = std::make_shared<Made>();
  return [made, portOf](ProgrammingContext& context) {
    if (made->context != &context || !made->cable) {
      made->context = &context;
      made->cable = std::make_shared<Cable>(context, portOf(context.Devices()));
    }
    ProgrammerOps ops;
    InstallCable(ops, made->cable);
    return ops;
  };
}

}  // namespace quorvel::bitbang
