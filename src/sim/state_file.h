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
// Sizes are decimal, the other values one or two hexadecimal digits. A file
// written for another part, a damaged one (a size the part does not have, a
// value that does not fit its byte, anything out of place) and anything but
// a regular file are refused: the chip is not built and the file is left as
// it is, so that no run replaces what another one kept.
#pragma once

#include <string>

namespace quorvel::sim {

class ChipMemory;
struct SimOptions;

enum class StateLoad { kLoaded, kNoFile, kOtherChip, kBad };

// Fills `memory` from `path`. Anything but kLoaded leaves it untouched.
// kOtherChip (written for another part) and kBad (damaged, unreadable, not a
// regular file) come with one line in `error` naming the file and the problem.
StateLoad LoadChipState(const std::string& path, ChipMemory& memory, std::string* error = nullptr);

// Writes `memory` to `path` (temporary file + rename). False with one line in
// `error` naming the file when it cannot be written; the old file then stays.
bool SaveChipState(const std::string& path, const ChipMemory& memory, std::string* error = nullptr);

// Checks the state file of `options` against its chip without building
// anything: true when there is no state file, no such file yet, no chip
// (an empty name or "none") or a chip the catalogue does not know (building
// it reports that), or when the file loads; false with `error` when it would
// be refused (another process using it included). For front ends that learn of a refusal only late otherwise.
bool CheckStateFile(const SimOptions& options, std::string* error = nullptr);

}  // namespace quorvel::sim
