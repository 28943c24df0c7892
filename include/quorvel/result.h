// What a device operation returns: how it ended, and when it did not succeed,
// why — one error code, the message in both interface languages, and the
// address or Auto step it applies to. Front ends render it: the window as
// boxes, log lines and status panels, quorvel-cli as messages and exit
// statuses, a script as JSON. The operation has already shown its box through
// the OperatorPort; the result is the same facts in a form a program can use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

enum class Outcome {
  Done,       // the operation logged its success line
  Failed,     // it ended with an error box (or had nothing to do)
  Cancelled,  // it was asked to stop; "Operation cancelled" was shown
  Busy,       // another operation of the context was running: nothing happened
  NoChip,     // no chip selected: refused, the programmer was not touched
};

inline bool Succeeded(Outcome outcome) { return outcome == Outcome::Done; }

enum class ErrorCode {
  None,               // succeeded
  NoChip,             // no part selected
  Busy,               // another operation was running
  Cancelled,          // stopped by the operator
  NoProgrammer,       // no programmer found or it could not be opened
  Communication,      // a transfer with the programmer failed
  ChipNotResponding,  // the target did not enter programming mode
  SignatureMismatch,  // the chip is not the selected part (and the operator said No)
  EraseFailed,        // the chip erase did not finish
  NotBlank,           // blank check found data
  VerifyMismatch,     // the chip differs from the buffer (address set)
  OutOfRange,         // data or an address beyond what the chip or programmer takes
  Protected,          // the chip refuses writes (protection bits)
  NoData,             // nothing to write
  InvalidSetting,     // a setting that is not a valid value
  FirmwareUpdate,     // the programmer's firmware could not be updated
  Failed,             // any other failure; the message says which
};

// Stable lower-case names ("communication", "verify-mismatch", ...), for
// machine-readable output.
const char* ErrorCodeName(ErrorCode code);

struct Result {
  Outcome outcome = Outcome::Failed;
  ErrorCode code = ErrorCode::None;
  std::string messageEn;  // empty on success
  std::string messageZh;
  std::optional<uint32_t> address;  // where a verify or range error applies
  std::string step;                 // the Auto step that failed ("write-flash", ...)

  bool Ok() const { return outcome == Outcome::Done; }
  const std::string& Message(bool chinese) const { return chinese ? messageZh : messageEn; }
  // Results compare and switch like the outcome they carry.
  operator Outcome() const { return outcome; }
};

}  // namespace quorvel
