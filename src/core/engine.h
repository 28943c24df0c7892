// The frame of every device operation: connect to a programmer and put the
// target into programming mode, run the procedures, log the result, release
// the target. Also the signature check, the chip erase and their handlers.
//
// Handlers run in the operation frame (core/operation.h) and return its
// outcome: Done when they logged their success line (the command line takes
// its exit status from it).
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/operation.h"

namespace quorvel {

// HID programmer for vendor 0x03EB, "morvantlabs", product 0xC8B4, "VEVAVI".
constexpr uint16_t kHidVendorId = 1003;
constexpr uint16_t kHidProductId = 51380;
inline constexpr const char* kHidManufacturer = "morvantlabs";
inline constexpr const char* kHidProduct = "VEVAVI";

// True when a programmer was found and the target is in programming mode; on
// false an error box has been shown and the device is closed.
bool ConnectProgrammer(ProgrammingContext& ctx);
// Releases the target and the programmer; safe after any outcome.
void EndOperation(ProgrammingContext& ctx);
// True when the signature matches or the operator chose to continue.
bool CheckSignature(ProgrammingContext& ctx);
bool EraseStep(ProgrammingContext& ctx);

Result EraseChip(ProgrammingContext& ctx);
Result ReadSignature(ProgrammingContext& ctx);
Result ReadTargetSerial(ProgrammingContext& ctx);

// The first programmer in the context's search order that serves `purpose`
// and opens; it becomes the active programmer. Null when none does.
Programmer* OpenProgrammer(ProgrammingContext& ctx, Purpose purpose);
// The target and mode as the context describes them now, for the active programmer.
Target MakeTarget(const ProgrammingContext& ctx);
// Whether the configured cable may be opened: false after the conversion
// error box when its settings held a text that is no number (the search then
// says no more).
bool PrepareCable(ProgrammingContext& ctx);

// Helpers the operations share.
// The error code an error text of the core stands for (Failed for others).
ErrorCode ErrorCodeFor(const struct Text& text);
// Notes `text` as the running operation's error and shows it in the error box.
void ReportError(ProgrammingContext& ctx, const struct Text& text, std::optional<uint32_t> address = {});
// Notes a message made from a format with one number ("... at: %Xh") as the
// running operation's error, without a box (the caller shows it).
void NoteFormatted(ProgrammingContext& ctx, ErrorCode code, const struct Text& format, unsigned long value,
                   std::optional<uint32_t> address = {});
// Notes it and shows it in the error box.
void ReportFormatted(ProgrammingContext& ctx, ErrorCode code, const struct Text& format, unsigned long value,
                     std::optional<uint32_t> address = {});
// "text (date time)" at the top of the log.
void LogSuccess(ProgrammingContext& ctx, std::string_view text);
// "%2.2X : %2.2X : %2.2X"
std::string FormatSignature(const std::array<uint8_t, 3>& signature);
// Seconds on the context's clock, for StartTime / EndTime.
double NowSeconds(ProgrammingContext& ctx);
// Status panel 3 = EndTime - StartTime as "hh:mm:ss".
void ShowElapsed(ProgrammingContext& ctx);
// A transfer failure (or a refusal) inside a procedure: status "Ready", the
// error box, the target released.
void TransferFailed(ProgrammingContext& ctx, const struct Text& text);
void TransferFailed(ProgrammingContext& ctx, std::string_view message);
// One 4-byte instruction through the active programmer's Transfer. False when it
// could not be exchanged ("USB communication Error", target released) or the
// operation was stopped.
bool DriverCmd(ProgrammingContext& ctx, const uint8_t instruction[4], uint8_t reply[4]);
// BitDelayUs for a speed position of the track bar.
int32_t BitDelayForSpeed(int position);

}  // namespace quorvel
