// Simulated chips: one model per serial-programming family, created from a
// catalogue entry and its part description, or by catalogue name.
//   ChipClass 0  AVR serial programming (RESET active low)
//   ChipClass 1  AT89S serial programming (RST active high; SubClass 0 answers
//                programming enable with 0x69, SubClass 1 with the 0x53 echo)
//   ChipClass 8  25-series serial Flash (RESET pin = chip select, active low)
//   "none"       an empty socket: MISO floats high, nothing answers
#pragma once

#include <memory>
#include <string>

#include "core/context.h"
#include "sim/chip_memory.h"
#include "sim/spi_chip.h"

namespace quorvel {
class Clock;
}

namespace quorvel::sim {

class FaultPlan;
class TransferLog;
struct SimReport;

// A chip in the socket: the serial interface (SpiChip) and its memories.
class SimChip : public SpiChip {
 public:
  // Null for an empty socket.
  virtual ChipMemory* Memory() { return nullptr; }
  // True while the serial-programming interface is active (AVR / AT89S:
  // programming enable accepted; serial Flash: selected).
  virtual bool ProgrammingEnabled() const { return false; }
  // Writes the state file now (if the chip has one); false when it cannot be written.
  virtual bool Save() { return true; }
  // The next Flash read that finds the chip busy holds the host up for `ns`
  // between the moment the chip latches the byte and the end of the read:
  // the host process was descheduled in the middle of it. The read gives the
  // stale polling value and ends long after the chip finished. Once.
  virtual void StallOnBusyRead(uint64_t /*ns*/) {}
  // AVR parts above 128 KiB: a reset leaves the extended address byte as it
  // was (the datasheets do not say it clears it; by default it does), so a
  // programmer that counts on the reset reaches the wrong half.
  virtual void KeepExtendedAddressThroughReset() {}
};

struct ChipSetup {
  Clock* clock = nullptr;             // required; busy times run on it
  const FaultPlan* faults = nullptr;  // optional; must outlive the chip
  TransferLog* log = nullptr;         // optional; one line per instruction
  std::string stateFile;              // optional; loaded now, saved by Save() and on destruction
  SimReport* report = nullptr;        // optional; told of a refused state file and of failed saves
};

// A chip of the family `head.ChipClass` selects. Null (with `error`) for a
// family without a model, a missing clock, or a state file that is refused
// (another part's, damaged, unreadable: it is left as it is).
std::unique_ptr<SimChip> MakeChip(const TChipInfoHead& head, const TChipInfo& info, const ChipSetup& setup,
                                  std::string* error = nullptr);

// The empty socket.
std::unique_ptr<SimChip> MakeEmptySocket();

// By catalogue name (case-insensitive, as the chip selector matches names),
// loading the catalogue and the English part description from `dataDir`
// (empty: the program's data folder, QUORVEL_DATA). "none" gives the empty
// socket. Null with `error` for an unknown name or unreadable data.
std::unique_ptr<SimChip> MakeChipByName(const std::string& name, const std::string& dataDir, const ChipSetup& setup,
                                        std::string* error = nullptr);

// Looks up a catalogue entry and its description by name without making a chip.
bool LookUpPart(const std::string& name, const std::string& dataDir, TChipInfoHead& head, TChipInfo& info,
                std::string* error = nullptr);

}  // namespace quorvel::sim
