// Loading the Flash and EEPROM buffers from files and saving them back: the
// choice of format by file extension, binary files, the size and checksum
// labels and what the Load and clear commands do to the programming context.
// The window shows the labels and runs the file monitor; everything here works
// on the context alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "files/output_file.h"

namespace quorvel {

// The extension of the file name, dot included ("" when it has none), as the
// name spells it. Formats are chosen by it without regard to letter case.
std::string FileExtension(const std::string& path);

// Reads the file into `buffer` in the format its extension names (".hex",
// ".ihx", ".ihex" Intel HEX; ".src", ".rom", ".srec", ".s19", ".s28", ".s37",
// ".mot" S-records; ".eep" by its first character; anything else binary).
// Returns the number of bytes that count as data, 0 on failure (after an
// error box). Never clears the buffer and never writes past `capacity`.
int32_t LoadBufferFile(ProgrammingContext& ctx, const std::string& path, uint8_t* buffer, size_t capacity);

// The error box of a file that cannot be opened: "Can't open File NAME:
// REASON" (no such file, permission denied, is a folder, not a regular file,
// else the system's words for `error`, an errno value).
void ShowCantOpenFile(ProgrammingContext& ctx, const std::string& path, int error);

enum class SaveResult { Saved, Declined, Failed };

// Writes bytes 0 .. length-1 in the format LoadBufferFile reads from the same
// name (the Intel HEX names and ".eep" Intel HEX, the S-record names
// S-records, every other name binary; letter case does not count), after
// asking before it replaces
// an existing file. Failures are shown in an error box. An existing file is
// replaced only once the new content is completely on disk.
SaveResult SaveBufferFile(ProgrammingContext& ctx, const std::string& path, const uint8_t* buffer, size_t length,
                          files::FileSystem& fs = files::FileSystem::Real());

// A size label of the PROGRAM page: its text, red colour and hint.
struct SizeLabel {
  std::string text;
  bool red = false;
  std::string hint;
};

// "Flash:" data length "/" the chip's Flash size; red when the data is longer.
SizeLabel FlashSizeLabel(const ProgrammingContext& ctx);
// "Eprom:" data length "/" the chip's EEPROM size; red when the data is longer.
SizeLabel EepromSizeLabel(const ProgrammingContext& ctx);
// "CheckSum = " and the checksum of the Flash data in upper-case hexadecimal.
std::string CheckSumLabel(const ProgrammingContext& ctx);

struct FlashLabels {
  SizeLabel size;
  std::string checksum;
};

// Erases the Flash buffer, loads the file into it and sets FlashDataLength
// (rounded up to an even count). Returns the labels to show. The caller puts
// `path` under watch; the EEPROM side is not touched.
FlashLabels LoadFlashFile(ProgrammingContext& ctx, const std::string& path);
// Erases the EEPROM buffer, loads the file into it and sets EepromDataLength.
// Returns the EEPROM size label. The caller puts `path` under watch.
SizeLabel LoadEepromFile(ProgrammingContext& ctx, const std::string& path);

// What "Load Flash" / "Load Eeprom" do once the operator chose a file: it
// becomes FlashFileName / EepromFileName, is loaded, and once it gave data
// the log gets "Load Flash file ..." / "Load Eeprom file ...".
FlashLabels LoadFlashChosenFile(ProgrammingContext& ctx, const std::string& path);
SizeLabel LoadEepromChosenFile(ProgrammingContext& ctx, const std::string& path);

// Double click on a size label: erase the buffer, forget its file name, data
// length 0. Returns the new size label (the checksum label keeps its text).
SizeLabel ClearFlashBuffer(ProgrammingContext& ctx);
SizeLabel ClearEepromBuffer(ProgrammingContext& ctx);

// How many bytes "Save Flash" / "Save Eeprom" write: the chip's size when
// "Save Size=Chip Size" is checked, else the data length; never more than the
// buffer holds.
size_t FlashSaveLength(const ProgrammingContext& ctx, bool saveChipSize);
size_t EepromSaveLength(const ProgrammingContext& ctx, bool saveChipSize);

}  // namespace quorvel
