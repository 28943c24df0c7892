/*
 * Gives each error code a stable lowercase, hyphenated name.
 */
#include "quorvel/result.h"

namespace quorvel {

const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::None: return "none";
    case ErrorCode::NoChip: return "no-chip";
    case ErrorCode::Busy: return "busy";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::NoProgrammer: return "no-programmer";
    case ErrorCode::Communication: return "communication";
    case ErrorCode::ChipNotResponding: return "chip-not-responding";
    case ErrorCode::SignatureMismatch: return "signature-mismatch";
    case ErrorCode::EraseFailed: return "erase-failed";
    case ErrorCode::NotBlank: return "not-blank";
    case ErrorCode::VerifyMismatch: return "verify-mismatch";
    case ErrorCode::OutOfRange: return "out-of-range";
    case ErrorCode::Protected: return "protected";
    case ErrorCode::NoData: return "no-data";
    case ErrorCode::InvalidSetting: return "invalid-setting";
    case ErrorCode::FirmwareUpdate: return "firmware-update";
    case ErrorCode::Failed: return "failed";
  }
  // A value outside the enumerators falls through the switch and gets "failed", the same name as
  // ErrorCode::Failed.
  return "failed";
}

}  // namespace quorvel
