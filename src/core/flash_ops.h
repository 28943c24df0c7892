// The memory operations on the target: Read Flash, Read EEPROM, Blank Check,
// Write / Verify Flash, Write / Verify EEPROM. The procedures run on a
// connected target (the Auto sequence calls them directly); the handlers wrap
// them in ConnectProgrammer / EndOperation and log the success line.
#pragma once

#include "core/context.h"
#include "core/operation.h"

namespace quorvel {

bool BlankCheckStep(ProgrammingContext& ctx);
// Pre-verify: compares the chip's Flash with the image (up to the first
// difference). Failed after the error box (target released).
enum class FlashMatch { Same, Different, Failed };
FlashMatch FlashHoldsImage(ProgrammingContext& ctx);
// Whether a Flash write compares first: the option is on, there is an image,
// and the chip is no 25-series Flash (those write only the sectors that differ).
bool PreverifyApplies(const ProgrammingContext& ctx);
// The writes set ctx.NothingWritten when the chip already held the data.
bool WriteFlashStep(ProgrammingContext& ctx);
bool VerifyFlashStep(ProgrammingContext& ctx);
bool WriteEepromStep(ProgrammingContext& ctx);
bool VerifyEepromStep(ProgrammingContext& ctx);

// Handlers; true when the success line was logged.
Result ReadFlash(ProgrammingContext& ctx);
Result ReadEeprom(ProgrammingContext& ctx);
Result BlankCheck(ProgrammingContext& ctx);
Result WriteFlash(ProgrammingContext& ctx);
Result VerifyFlash(ProgrammingContext& ctx);
Result WriteEeprom(ProgrammingContext& ctx);
Result VerifyEeprom(ProgrammingContext& ctx);

// Data length of a read: the range without its trailing 0xFF bytes.
int32_t TrimmedLength(const uint8_t* data, int32_t size);
// Start of a "High Speed" verify: the leading 0xFF bytes (over at most
// `length` bytes), rounded down to a multiple of 128.
int32_t BlankLeadingBlocks(const uint8_t* data, int32_t length);

}  // namespace quorvel
