// The state file of a simulated chip: its memories, fuses, lock byte and
// calibration bytes, kept across program runs. Written atomically (a
// temporary file beside it, then renamed over it).
//
// Format: text header lines, each memory followed by its raw bytes:
//   quorvel-sim-state 1\n
//   chip <catalogue name>\n
//   flash <size> <stored>\n  then <stored> raw bytes and \n (cells past
//                            <stored> are 0xFF)
//   eeprom <size> <stored>\n then the same
//   fuses <hex> <hex> <hex>\n
//   lock <hex>\n
//   calibration <hex> <hex> <hex> <hex>\n
//   end\n
// A file written for another part (other name or sizes) is not loaded: the
// chip starts from its factory state and the next save replaces the file.
#pragma once

#include <string>

namespace quorvel::sim {

class ChipMemory;

enum class StateLoad { kLoaded, kNoFile, kOtherChip, kBad };

// Fills `memory` from `path`. kNoFile and kOtherChip leave it untouched; kBad
// (unreadable or malformed file) too, with a message in `error`.
StateLoad LoadChipState(const std::string& path, ChipMemory& memory, std::string* error = nullptr);

// Writes `memory` to `path` (temporary file + rename). False with `error` on failure.
bool SaveChipState(const std::string& path, const ChipMemory& memory, std::string* error = nullptr);

}  // namespace quorvel::sim
