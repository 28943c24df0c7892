// Small file helpers shared by the simulation's state files: a closing FILE
// handle, an open that takes regular files only, a bounded line reader, a
// whole-file write that goes through a temporary file and a rename, so a
// reader never sees half a file, and the lock that keeps a second process
// off a state file this one uses.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::sim {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading when it is a regular file, without ever waiting: a
// FIFO, a device or a folder is refused at once. Null when it cannot be used;
// `missing` (when given) is set when nothing of that name exists, `why` (when
// given) says what is wrong otherwise.
File OpenRegularFile(const std::string& path, bool* missing = nullptr, std::string* why = nullptr);

// One line without its '\n'; false at the end of the file or past maxLength.
bool ReadLine(std::FILE* f, std::string& line, size_t maxLength);

// Writes `path` through `write` on a temporary file beside it, flushes it to
// disk and renames it over `path` (over the file it links to, for a symbolic
// link). On failure the old file stays, the temporary is removed and `error`
// (when given) says what went wrong. A locked state file (LockStateFile)
// keeps its lock across the replacement; a state file another process locked
// is not written.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         std::string* error = nullptr);

// Locks the state file `path` (flock) for this process until the matching
// UnlockStateFile; every user in the process shares the one lock. A file not
// there yet is locked once this process creates it. False with `error` when
// another process holds it.
bool LockStateFile(const std::string& path, std::string* error = nullptr);
void UnlockStateFile(const std::string& path);

// The whole content of a regular file of at most `maxSize` bytes; false with
// `why` (as OpenRegularFile) when there is none or it is larger.
bool ReadWholeFile(const std::string& path, std::string& data, size_t maxSize, bool* missing = nullptr,
                   std::string* why = nullptr);

}  // namespace quorvel::sim
