// The high-voltage socket of the simulated programmer on a chip's memories:
// what the parallel / serial high-voltage programming cycles of the real
// socket do, at the level of whole bytes. Each access first waits (on the
// clock) for the chip's running programming cycle to end, as the firmware
// waits for RDY/BSY, and gives up after 50 ms; the chip then refuses writes.
#pragma once

#include <cstdint>
#include <map>

#include "sim/hid_firmware.h"

namespace quorvel::sim {

class ChipMemory;

class MemoryHvSocket final : public HvSocket {
 public:
  // `memory` (and its clock) must outlive the socket.
  explicit MemoryHvSocket(ChipMemory& memory) : memory_(memory) {}

  void Enter() override;
  void Leave() override;
  uint8_t Signature(int index) override;
  void ChipErase() override;
  uint8_t Calibration(int index) override;
  uint8_t ReadFuse(int index) override;
  void WriteFuse(int index, uint8_t value) override;
  uint8_t ReadLock() override;
  void WriteLock(uint8_t value) override;
  uint8_t ReadFlash(uint32_t address) override;
  void LoadFlash(uint32_t address, uint8_t value) override;
  void WriteFlashPage(uint32_t address) override;
  void WriteFlashByte(uint32_t address, uint8_t value) override;
  uint8_t ReadEeprom(uint32_t address) override;
  void WriteEeprom(uint32_t address, uint8_t value) override;

 private:
  bool WaitReady();

  ChipMemory& memory_;
  std::map<uint32_t, uint8_t> loaded_;  // the page buffer: Flash address -> byte
};

}  // namespace quorvel::sim
