/*
 * Implements the three serial sources and the file helpers they rely on. CounterSerialSource keeps
 * its next number in memory only. The two file sources share StoredSerialSource: its Reserve and
 * Commit take the flock on PATH.lock, then call the subclass's Load, ValueAt and Store in that
 * order, and append a line to PATH.journal. ProjectSerialSource keeps its position as a
 * little-endian 32-bit field inside the project file's last record. ListSerialSource keeps an
 * index into its list in PATH.next. Every new position goes through ReplaceFileDurably before a
 * number is handed out.
 */
#include "station/serial_sources.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "files/project_file.h"

namespace quorvel::station {
namespace {

// Reads errno when it is called, so it must run right after the failing call and before anything
// else that may change errno, such as close.
std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// O_NONBLOCK stops open from hanging on a FIFO or device, and the fstat check then refuses
// anything that is not a regular file. A missing file fails at open with errno ENOENT, which
// ListSerialSource::Load relies on. Reads interrupted by a signal are retried.
bool ReadWhole(const std::string& path, std::string& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error = Why("cannot open", path), false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return error = path + " is no regular file", false;
  }
  out.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Why("cannot read", path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The exclusive lock on PATH.lock for as long as the object lives.
class FileLock {
 public:
  // Blocks in flock until the exclusive lock is held. On failure fd_ stays -1 and `error` is set,
  // so callers must check Held. The lock file is never removed, so every run locks the same file.
  FileLock(const std::string& path, std::string& error) {
    const std::string lock = path + ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error = Why("cannot create the lock file", lock);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = Why("cannot lock", lock);
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// "0x1F" switches to base 16 and gives 1*16+15 = 31. "0x" alone is too short for the prefix, stays
// decimal and fails at 'x'. At most 16 digits are taken, so value cannot pass 64 bits before the
// 32-bit check: 16 hex digits just fit, and 16 decimal digits stay below 10^16. Signs and spaces
// are refused.
std::optional<uint64_t> ParseSerialValue(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
    // The 99 for any non-digit fails here, and so does a hex letter in decimal text, since its
    // digit is 10 or more.
    if (digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // For example, "4294967296" (2^32) is refused here.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return value;
}

// The temporary file sits in the same folder, so rename replaces `path` within one file system in
// a single step: readers see either the old bytes or the new ones. mkstemp creates the file with
// mode 0600, so fchmod gives it the old file's mode, or 0644 for a new file. Data is fsynced
// before the rename. On any failure the temporary file is removed and `path` is left untouched.
bool ReplaceFileDurably(const std::string& path, const std::string& bytes, std::string& error) {
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return error = Why("cannot create a temporary file beside", path), false;
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, so the loop cannot spin forever.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) error = Why("cannot write", temp);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = Why("cannot replace", path);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk before the number is used.
  const size_t slash = path.rfind('/');
  // "/var/x" gives "/var", "/x" gives "/", and a bare "x" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // If the folder cannot be opened or synced, nothing is reported, because the file has already
  // been replaced.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// ---- CounterSerialSource ---------------------------------------------------

CounterSerialSource::CounterSerialSource(uint64_t first, uint64_t step, uint64_t last)
    : next_(first), step_(step ? step : 1), last_(last) {}

// With first 10, step 5 and last 20, this hands out 10, 15 and 20. At 20, last_ - next_ = 0 < 5,
// so exhausted_ is set and next_ stays at 20. The token equals the value.
std::optional<SerialReservation> CounterSerialSource::Reserve(std::string& error) {
  if (exhausted_ || next_ > last_) {
    error = "the serial numbers are used up (the last is " + std::to_string(last_) + ")";
    return std::nullopt;
  }
  SerialReservation r{next_, next_};
  // Checks the gap rather than computing next_ + step_, which a large step could push past 2^64.
  if (last_ - next_ < step_) exhausted_ = true;
  else next_ += step_;
  return r;
}

// Always returns true. With step 5, after 15 has been handed out next_ is 20, so giving 15 back
// sets next_ to 15. Once exhausted, next_ still holds the last number handed out, so that is the
// one compared.
bool CounterSerialSource::Commit(const SerialReservation& reservation, bool consumed, std::string&) {
  // Given back only while it is still the latest number handed out.
  if (!consumed && (exhausted_ ? reservation.value == next_ : next_ - step_ == reservation.value)) {
    next_ = reservation.value;
    exhausted_ = false;
  }
  return true;
}

// ---- StoredSerialSource ----------------------------------------------------

StoredSerialSource::StoredSerialSource(std::string path, uint64_t step)
    : path_(std::move(path)), step_(step ? step : 1) {}

// Works on a best-effort basis: open and write failures are ignored. O_APPEND puts each line at
// the current end even when several runs append.
void StoredSerialSource::Journal(const std::string& what) {
  const std::string journal = path_ + ".journal";
  const int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the journal is for tracing; the position on disk is what counts
  char when[32];
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(when) + " pid " + std::to_string(::getpid()) + " " + what + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The next position is stored durably before the number is returned, so a run killed after this
// loses the number rather than letting another run reuse it. The token carries the position, which
// Commit compares. The lock is released when `lock` goes out of scope.
std::optional<SerialReservation> StoredSerialSource::Reserve(std::string& error) {
  FileLock lock(path_, error);
  if (!lock.Held()) return std::nullopt;
  uint64_t position = 0, value = 0;
  if (!Load(position, error) || !ValueAt(position, value, error)) return std::nullopt;
  if (!Store(position + step_, error)) return std::nullopt;
  Journal("reserved " + std::to_string(value));
  return SerialReservation{value, position};
}

// A used number needs no lock, because the position on disk has already moved past it.
bool StoredSerialSource::Commit(const SerialReservation& reservation, bool consumed, std::string& error) {
  if (consumed) {
    Journal("used " + std::to_string(reservation.value));
    return true;
  }
  FileLock lock(path_, error);
  if (!lock.Held()) return false;
  uint64_t position = 0;
  if (!Load(position, error)) return false;
  // Another run may have taken the next number meanwhile: this one is then
  // lost rather than handed out out of order, or twice.
  if (position != reservation.token + step_) {
    Journal("lost " + std::to_string(reservation.value) + " (not used; later numbers were taken)");
    return true;
  }
  if (!Store(reservation.token, error)) return false;
  Journal("returned " + std::to_string(reservation.value) + " (not used)");
  return true;
}

// `work` runs while the lock is held and is skipped when Load fails. flock locks belong to each
// open file, so a Reserve or Commit on the same path from inside `work` would block on its own
// lock.
bool StoredSerialSource::WithPosition(const std::function<bool(uint64_t position)>& work, std::string& error) {
  FileLock lock(path_, error);
  if (!lock.Held()) return false;
  uint64_t position = 0;
  return Load(position, error) && work(position);
}

// ---- ProjectSerialSource ---------------------------------------------------

ProjectSerialSource::ProjectSerialSource(std::string path, uint64_t step)
    : StoredSerialSource(std::move(path), step) {}

// The record is the file's last kProjectRecordSize bytes, and the position is the little-endian
// field at kProjectSerialNumberOffset within it. For example, the bytes 0x39 0x30 0x00 0x00 give
// 12345.
bool ProjectSerialSource::Load(uint64_t& position, std::string& error) {
  std::string bytes;
  if (!ReadWhole(path_, bytes, error)) return false;
  if (bytes.size() < kProjectRecordSize) return error = path_ + " holds no project record", false;
  const auto* at =
      reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - kProjectRecordSize + kProjectSerialNumberOffset;
  position = uint64_t{at[0]} | uint64_t{at[1]} << 8 | uint64_t{at[2]} << 16 | uint64_t{at[3]} << 24;
  return true;
}

// Rewrites the whole file with only those four bytes changed, keeping the low 32 bits of
// `position`; ValueAt keeps positions below 2^32.
bool ProjectSerialSource::Store(uint64_t position, std::string& error) {
  std::string bytes;
  if (!ReadWhole(path_, bytes, error)) return false;
  if (bytes.size() < kProjectRecordSize) return error = path_ + " holds no project record", false;
  const size_t at = bytes.size() - kProjectRecordSize + kProjectSerialNumberOffset;
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(position >> (8 * i));
  return ReplaceFileDurably(path_, bytes, error);
}

bool ProjectSerialSource::ValueAt(uint64_t position, uint64_t& value, std::string& error) {
  // The record keeps 32 bits: a number past them would come back as a small one.
  if (position > 0xFFFFFFFFu - step_) {
    error = "the serial numbers of " + path_ + " are used up (the next is " + std::to_string(position) + ")";
    return false;
  }
  value = position;
  return true;
}

// ---- ListSerialSource ------------------------------------------------------

ListSerialSource::ListSerialSource(std::string path, std::vector<uint64_t> values)
    : StoredSerialSource(std::move(path), 1), values_(std::move(values)) {}

// The whole list is parsed up front, and one bad line refuses the file. Line numbers count from 1
// and include blank and comment lines. Duplicates are kept. A file with no numbers opens empty,
// and the first Reserve then fails in ValueAt.
std::unique_ptr<ListSerialSource> ListSerialSource::Open(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadWhole(path, text, error)) return nullptr;
  std::vector<uint64_t> values;
  size_t lineNumber = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a newline, end is text.size(), so start passes the end and the loop
    // stops.
    start = end + 1;
    ++lineNumber;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    const std::optional<uint64_t> v = ParseSerialValue(line);
    if (!v) {
      error = path + " line " + std::to_string(lineNumber) + ": '" + line + "' is no serial number (0 to 4294967295)";
      return nullptr;
    }
    values.push_back(*v);
  }
  // Uses plain new because the constructor is private.
  return std::unique_ptr<ListSerialSource>(new ListSerialSource(path, std::move(values)));
}

// The position is read from the first line only, so "12\n" gives 12; the 0x form is accepted as
// well.
bool ListSerialSource::Load(uint64_t& position, std::string& error) {
  std::string text;
  const std::string file = path_ + ".next";
  if (!ReadWhole(file, text, error)) {
    if (errno != ENOENT) return false;
    position = 0;  // nothing used yet
    return true;
  }
  const std::optional<uint64_t> v = ParseSerialValue(text.substr(0, text.find('\n')));
  if (!v) return error = file + " holds no position in the list", false;
  position = *v;
  return true;
}

// Writes the position in decimal with a newline, the form Load reads back.
bool ListSerialSource::Store(uint64_t position, std::string& error) {
  return ReplaceFileDurably(path_ + ".next", std::to_string(position) + "\n", error);
}

// The position is an index and the step is 1, so each entry is used once, in order. In a list of
// 3, positions 0 to 2 are valid and 3 reports that all 3 are used.
bool ListSerialSource::ValueAt(uint64_t position, uint64_t& value, std::string& error) {
  if (position >= values_.size()) {
    error = "the list " + path_ + " has no serial number left (all " + std::to_string(values_.size()) + " are used)";
    return false;
  }
  value = values_[position];
  return true;
}

}  // namespace quorvel::station
