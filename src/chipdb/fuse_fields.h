// Fuse bytes in the part's own words: the named settings (bit names and the
// navigation entries of a part description), an explanation of given bytes,
// NAME=VALUE assignments, and the guard against settings that lock the chip
// out of serial programming. Pure functions over a loaded FuseDialogModel;
// front ends read the chip and ask the questions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chipdb/fuse_model.h"

namespace quorvel::chipdb {

using FuseBytes = std::array<uint8_t, 3>;  // low, high, extended

struct FuseOption {
  uint8_t value = 0;  // (byte AND mask) when the option is in force
  std::string text;   // the navigation entry's text
};

// One named setting of a fuse byte: a single named bit, or a group of bits
// that the navigation list describes as a whole (the clock source, the
// brown-out level, the boot size).
struct FuseField {
  int byte = 0;  // kLowFuse, kHighFuse, kExtendedFuse
  uint8_t mask = 0;
  std::string name;                 // "CKDIV8", "BODLEVEL", "CKSEL_SUT"
  std::string meaning;              // a single bit: its navigation text after "NAME: "
  std::vector<FuseOption> options;  // a group: its navigation entries, in the part's order
  bool SingleBit() const { return (mask & (mask - 1)) == 0; }
};

// "low", "high", "extended".
const char* FuseByteName(int byte);

// The settings of the first `count` fuse bytes: per byte the groups (in the
// order the navigation list first names them), then the named bits, bit 7
// first. A group is named after its bits without their numbers, joined by
// '_' (CKSEL0..3 and SUT0..1 make CKSEL_SUT).
std::vector<FuseField> NamedFuseFields(const FuseDialogModel& model, int count);

// The lines `quorvel-cli fuses` prints: per byte "low 0x62", then one line per
// setting ("  CKSEL_SUT  Int. RC Osc. 8 MHz; ...", "  CKDIV8=0   programmed    Divide clock by 8").
std::vector<std::string> ExplainFuses(const std::vector<FuseField>& fields, const FuseBytes& bytes, int count);

// Applies "NAME=VALUE[,NAME=VALUE...]" to `bytes`. Names as the part spells
// them, letter case ignored. A single bit takes 0 (programmed) or 1, or
// "programmed" / "unprogrammed"; a group takes a number (its bits read as one
// binary number, the highest bit first: BODLEVEL=4 sets BODLEVEL2..0 to 100),
// the text of one of its options, or a piece of text that only one option
// holds (BODLEVEL=4.3V; blanks and case ignored). False with `error` set;
// `bytes` is unchanged then.
bool ApplyFuseAssignments(const std::vector<FuseField>& fields, std::string_view text, FuseBytes& bytes,
                          std::string& error);

// A fuse change that ends serial programming of the chip.
struct FuseHazard {
  std::string bits;    // "RSTDISBL", "CKSEL0, CKSEL2"
  int byte = 0;        // the fuse byte holding them
  std::string effect;  // what the change does, one sentence
};

// What writing `next` over `current` would do that locks the chip out of
// serial programming: RSTDISBL or DWEN becoming programmed, SPIEN becoming
// unprogrammed, or the clock source moving from an internal oscillator to one
// that needs an external clock, crystal or RC network. Only the first `count`
// bytes count. The clock is judged from the navigation texts ("Int." /
// "Ext.", in either language of the descriptions).
std::vector<FuseHazard> LockOutHazards(const FuseDialogModel& model, int count, const FuseBytes& current,
                                       const FuseBytes& next);

// The fuse writes of an Auto run, judged before it starts against a chip as
// it comes from the factory (the part's default values): the prewritten
// values when `pre` is given, then the final ones when `final` is given over
// what the run leaves before them.
std::vector<FuseHazard> AutoRunHazards(const FuseDialogModel& model, int count, const FuseBytes& factory,
                                       const FuseBytes* pre, const FuseBytes* final);

// "RSTDISBL (high fuse): <effect>".
std::string HazardText(const FuseHazard& hazard);

// The bits of each byte a read-back is compared on after a write: the named
// bits (all 8 when the byte names none) that the part lets serial programming
// write (`progMask`).
uint8_t VerifiedFuseBits(const FuseDialogModel& model, int byte, uint8_t progMask);
// The named bits of the lock byte (all 8 when the part names none).
uint8_t VerifiedLockBits(const FuseDialogModel& model);

}  // namespace quorvel::chipdb
