// The serial-programming models behind MakeChip (internal to the simulation).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip_factory.h"
#include "sim/chip_memory.h"

namespace quorvel::sim {

class TransferLog;

// What every model shares: the memories, the faults, the log and the state file.
class ChipModelBase : public SimChip {
 public:
  ChipModelBase(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup);
  ~ChipModelBase() override;
  ChipMemory* Memory() override { return &memory_; }
  bool Save() override;
  // Loads the state file; false with `error` when it exists but is refused.
  bool LoadState(std::string* error);

 protected:
  bool Silent() const { return noAnswer_ || out_; }
  // The swap:N fault. Entered: RESET is asserted, where a chip taken out
  // long enough ago is replaced by a new one. TakenOut: programming is to be
  // enabled; true when the chip was taken out just now (nothing answers).
  void Entered();
  bool TakenOut();

  ChipMemory memory_;
  TransferLog* log_;
  std::string stateFile_;
  SimReport* report_;
  bool noAnswer_;

 private:
  // A digest of the memories as the state file holds them: a save that
  // would write the same again is skipped.
  uint64_t Digest();

  std::recursive_mutex saveMutex_;  // the exit handler may save from its thread
  bool locked_ = false;             // this model holds the state file's lock
  int exitHook_ = 0;
  bool savedKnown_ = false;
  uint64_t savedDigest_ = 0;
  // swap:N
  unsigned swapAfter_ = 0;
  bool seen_ = false;        // entered before
  bool out_ = false;         // the socket is empty
  bool written_ = false;     // the chip in the socket was written
  unsigned idleEntries_ = 0;  // entries since the last write
  std::chrono::steady_clock::time_point backAt_;  // a new chip from then on
  uint64_t entryDigest_ = 0;
};

// What the two microcontroller families share: four-byte instructions shifted
// through one register, the byte received last going out next.
class InstructionChipBase : public ChipModelBase {
 public:
  using ChipModelBase::ChipModelBase;
  uint8_t OutputByte() override;
  bool ProgrammingEnabled() const override { return enabled_; }
  void StallOnBusyRead(uint64_t ns) override { stallNs_ = ns; }

 protected:
  // Called as a Flash read latches its byte.
  void StallIfBusy();

  bool armed_ = false;
  bool enabled_ = false;
  uint8_t frame_[4] = {};
  uint8_t reply_[4] = {};
  unsigned pos_ = 0;
  uint8_t shift_ = 0xFF;  // the byte shifted out next
  uint8_t previous_ = 0;
  uint64_t stallNs_ = 0;
};

// AVR serial programming: four-byte instructions while RESET is held low.
class AvrChip final : public InstructionChipBase {
 public:
  AvrChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup);
  void SetReset(bool high) override;
  void SetSck(bool high) override { sckHigh_ = high; }
  void InputByte(uint8_t mosi) override;
  void KeepExtendedAddressThroughReset() override { keepExtended_ = true; }

 private:
  bool ReadOut(unsigned position, uint8_t& value);  // data shifted out at `position`, if the instruction has any
  void Execute();
  uint32_t FlashWordAddress() const;
  uint32_t EepromAddress() const;
  bool Matches(const std::array<uint8_t, 4>& templ, unsigned valuePos) const;
  void ResetBuffers();

  bool resetHigh_ = true;
  bool sckHigh_ = false;
  uint8_t extended_ = 0;
  bool hasExtended_ = false;
  bool keepExtended_ = false;
  std::vector<uint8_t> page_;
  std::vector<uint8_t> eepromPage_;
  std::vector<uint8_t> eepromLoaded_;
};

// AT89S serial programming: four-byte instructions while RST is held high.
class At89sChip final : public InstructionChipBase {
 public:
  At89sChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup);
  void SetReset(bool high) override;
  void InputByte(uint8_t mosi) override;

 private:
  bool ReadOut(unsigned position, uint8_t& value);
  void Execute();
  uint32_t CodeAddress() const;
  bool Matches(const std::array<uint8_t, 4>& templ, unsigned valuePos) const;

  bool echo_;  // SubClass 1 parts echo like AVR parts; SubClass 0 parts drive MISO only for data
  bool resetHigh_ = false;
};

// 25-series serial Flash: a command runs from select to deselect.
class SpiFlashChip final : public ChipModelBase {
 public:
  SpiFlashChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup);
  void SetReset(bool high) override;
  uint8_t OutputByte() override;
  void InputByte(uint8_t mosi) override;
  bool ProgrammingEnabled() const override { return selected_; }
  bool WriteEnabled() const { return writeEnabled_; }

 private:
  void Finish();
  uint8_t Status() const;

  bool selected_ = false;
  bool ignored_ = false;  // the command began while busy
  bool writeEnabled_ = false;
  bool statusWriteEnabled_ = false;  // 0x50 given just before
  uint8_t opcode_ = 0;
  uint32_t count_ = 0;  // bytes clocked in this command
  uint32_t address_ = 0;
  uint32_t readAddress_ = 0;
  uint8_t newStatus_ = 0;
  uint32_t pageOffset_ = 0;
  std::vector<uint8_t> page_;
  std::vector<uint8_t> logOut_, logIn_;
};

// The empty socket.
class EmptySocket final : public SimChip {
 public:
  void SetReset(bool) override {}
  uint8_t OutputByte() override { return 0xFF; }
  void InputByte(uint8_t) override {}
};

}  // namespace quorvel::sim
