// Opening inputs and checking outputs without surprises: a folder, a FIFO, a
// device or a socket where a file is expected is refused at once (never
// waited on, never renamed), with one line that says what the path is.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::files {

// What `path` is when it is not a regular file ("is a folder", "is a FIFO",
// "is a device", "is a socket"); empty for a regular file or nothing at all.
std::string NotAFile(const std::string& path);

// Opens `path` for reading when it is a regular file, without ever waiting.
// -1 when it cannot be used: `missing` (when given) is set when nothing of
// that name exists, `why` (when given) says what is wrong ("is a FIFO",
// "Permission denied", ...).
int OpenRegularInput(const std::string& path, bool* missing = nullptr, std::string* why = nullptr);

// Reads all of a regular file into `data` (at most `maxSize` bytes). False
// with `why` as above, or "larger than ..." for a file past the limit.
bool ReadRegularFile(const std::string& path, std::string& data, size_t maxSize, bool* missing = nullptr,
                     std::string* why = nullptr);

// How an output is written.
enum class OutputUse {
  kReplaced,      // a regular file, replaced through a temporary file beside it
  kAppended,      // a regular file, appended to
  kFileOrDevice,  // replaced as kReplaced, or a device or FIFO written in place
};

// Checks, before an operation starts, that `path` can take its output: an
// existing file this process may write, or a new name in a folder it may
// write (a replaced file needs a writable folder too). A symbolic link is
// judged by what it names. False with `why` saying what is wrong.
bool CheckOutput(const std::string& path, OutputUse use, std::string* why = nullptr);

// A name read from a file, fit for a message on a terminal: control bytes,
// DEL and bytes that are not UTF-8 are shown as \xNN, a backslash as \\.
std::string Printable(std::string_view name);

}  // namespace quorvel::files
