// The Auto sequence: the production command that runs the chain of operations
// chosen on the Auto panel on one chip (reload, serial number and calibration
// values, signature, erase, prewritten fuses, blank check, Flash, EEPROM,
// fuses, lock) and logs one numbered line when the whole chain succeeded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/operation.h"

namespace quorvel {

// What one Auto run did, for a production log.
struct AutoReport {
  bool ok = false;         // the numbered success line was logged
  std::string steps;       // the step texts of the steps that ran ("Erase,Write Flash,")
  std::string failedStep;  // the step that failed or was the last one tried; empty when ok
  bool serialWritten = false;
  uint32_t serial = 0;  // the number the device received
  std::array<bool, 4> calibWritten{};
  std::array<uint8_t, 4> calibValues{};
  double elapsedSeconds = 0;
};

// The step names a report uses for failedStep.
namespace auto_step {
inline constexpr const char* kCalibration = "calibration";
inline constexpr const char* kSignature = "signature";
inline constexpr const char* kErase = "erase";
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kPrewriteFuses = "prewrite-fuses";
inline constexpr const char* kBlankCheck = "blank-check";
inline constexpr const char* kWriteFlash = "write-flash";
inline constexpr const char* kVerifyFlash = "verify-flash";
inline constexpr const char* kWriteEeprom = "write-eeprom";
inline constexpr const char* kVerifyEeprom = "verify-eeprom";
inline constexpr const char* kWriteFuses = "write-fuses";
inline constexpr const char* kLock = "lock";
inline constexpr const char* kWriteImage = "write-image";
}  // namespace auto_step

// RunAuto: one run of the chain, as one operation. With "Image Data"
// checked it runs Write Image instead (image_data.h).
Result RunAuto(ProgrammingContext& ctx, AutoReport* report = nullptr);

// True when the box is checked and the part description leaves it enabled.
bool BoxOn(const ProgrammingContext& ctx, bool AutoBoxes::*box);

}  // namespace quorvel
