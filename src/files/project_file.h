// Project files: the Flash data, the EEPROM data and a 79-byte record of the
// production set-up (chip, Auto options, fuse and lock values, speed, serial
// number and calibration settings), little-endian, always the file's last
// 79 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/context.h"
#include "files/buffer_files.h"
#include "files/output_file.h"

namespace quorvel {

constexpr size_t kProjectRecordSize = 79;
// Where the record keeps the next serial number (32 bits, little-endian).
constexpr size_t kProjectSerialNumberOffset = 55;

struct ProjectRecord {
  uint8_t options = 0;     // byte 0: Auto boxes
  uint8_t serialBits = 0;  // byte 1: lock box, serial target and byte order
  std::array<uint8_t, 3> fuses{};
  uint8_t lock = 0xFF;
  int32_t speed = 1;
  std::array<int32_t, 4> calibAddress{};
  std::array<int32_t, 4> calibSetting{};
  int32_t flashLength = 0;
  int32_t eepromLength = 0;
  int32_t serialAddress = 0;
  uint32_t serialNumber = 0;
  std::string chipName;  // at most 15 characters

  bool operator==(const ProjectRecord&) const = default;
};

std::array<uint8_t, kProjectRecordSize> EncodeProjectRecord(const ProjectRecord& record);
ProjectRecord DecodeProjectRecord(const uint8_t* bytes);

// The record of the current state.
ProjectRecord ProjectRecordOf(const ProgrammingContext& ctx);

// Save Project once the file was chosen: asks before it replaces an
// existing file (in English, as the window does), writes data + data + record
// through a temporary file. Failures are shown in an error box. `ask` false:
// an existing file is replaced without the question (a production run
// writing its advanced serial number back).
SaveResult SaveProject(ProgrammingContext& ctx, const std::string& path, bool ask = true,
                       files::FileSystem& fs = files::FileSystem::Real());

enum class OpenResult { Opened, Ignored, Refused };

// Open Project once the file was chosen. `selectChip` selects a chip by
// its selector text as the selector's change handling does (false: no such
// chip; the current one is kept and the operator told so). A file shorter
// than the record is ignored silently; a record whose lengths or addresses do
// not fit is refused with an error box and changes nothing.
OpenResult OpenProject(ProgrammingContext& ctx, const std::string& path,
                       const std::function<bool(const std::string& chipName)>& selectChip);

}  // namespace quorvel
