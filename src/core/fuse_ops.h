// The configuration bytes of the target: fuse bytes, the lock byte and the
// oscillator calibration bytes, with the Program Fuse and Lock Chip handlers.
#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"
#include "core/operation.h"

namespace quorvel {

// On a connected target. False when the part has no fuse bytes (nothing is
// sent) or the programmer could not be reached (after its error box).
bool WriteFuses(ProgrammingContext& ctx, const std::array<uint8_t, 3>& values);
// On a connected target: the fuses are read first, and a chip that already
// holds `values` (within the bits a write programs) is not written; the log
// says so and ctx.NothingWritten is set. False as WriteFuses.
bool WriteFusesIfChanged(ProgrammingContext& ctx, const std::array<uint8_t, 3>& values);
// On a connected target. False only when the programmer could not be reached.
bool WriteLock(ProgrammingContext& ctx, uint8_t value);
// On a connected target; also sets the calibration labels. False only when
// the programmer could not be reached.
bool ReadCalibration(ProgrammingContext& ctx, std::array<uint8_t, 4>& values);

// These connect and release by themselves; true when the success line was logged.
Result ReadFuses(ProgrammingContext& ctx, std::array<uint8_t, 3>& values);
Result ReadLock(ProgrammingContext& ctx, uint8_t& value);
Result ReadCalibrationValues(ProgrammingContext& ctx, std::array<uint8_t, 4>& values);
Result ProgramFuses(ProgrammingContext& ctx);
Result LockChip(ProgrammingContext& ctx);
// Lock Chip that reads the lock byte first: a chip that already holds
// ctx.LockWriteValue within `comparedBits` is not written; the log says so
// and ctx.NothingWritten is set.
Result LockChipIfChanged(ProgrammingContext& ctx, uint8_t comparedBits);

// The instruction byte that carries a fuse value: the value within the bits
// that may be written.
inline uint8_t FuseByte(uint8_t value, uint8_t progMask) { return static_cast<uint8_t>(value & progMask); }

}  // namespace quorvel
