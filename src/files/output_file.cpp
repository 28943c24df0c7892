#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/cleanup.h"

namespace quorvel::files {

ssize_t FileSystem::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileSystem::Sync(int fd) { return ::fsync(fd); }
int FileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
bool FileSystem::MayWrite(const char* path) { return ::access(path, W_OK) == 0; }

FileSystem& FileSystem::Real() {
  static FileSystem real;  // stateless
  return real;
}

ReplacingFile::ReplacingFile(FileSystem& fs) : fs_(fs) {}

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    ForgetTemporary(temp_);
  }
  temp_.clear();
}

bool ReplacingFile::Create(const std::string& path) {
  Discard();
  ok_ = true;
  replacing_ = false;
  target_ = path;
  // A symbolic link keeps pointing where it pointed: replace the file it names.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  // Devices and pipes (/dev/null, a FIFO) cannot be replaced: they are written
  // in place.
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) return false;
    // Without waiting: a FIFO nobody reads fails at once (ENXIO).
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }
  // A rename would replace even a read-only file; writing it in place would not.
  if (exists && !fs_.MayWrite(target_.c_str())) return false;

  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name.empty()) return false;
  // What an earlier process killed during a save of this file left behind.
  SweepStaleTemporaries(target_);

  unsigned long long seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(::getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx~", (seed >> 24) & 0xFFFFFFFFULL);
    // Only the head of a long name: the temporary name must fit where the
    // name itself just fits.
    std::string temp = folder + "." + name.substr(0, 200) + suffix;
    RememberTemporary(temp);  // before it exists: a signal may come at any point
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) ForgetTemporary(temp);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      // The replacement keeps the permissions of the file it replaces.
      struct stat old {};
      replacing_ = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
      if (replacing_) ::fchmod(fd_, old.st_mode & 07777);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacingFile::Put(const char* data, size_t size) {
  if (fd_ < 0 || !ok_) return false;
  while (size > 0) {
    const ssize_t n = fs_.Write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok_ = false;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacingFile::Commit() {
  if (fd_ < 0 || !ok_) {
    Discard();
    return false;
  }
  if (temp_.empty()) {  // written in place
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  // Only a file that replaces another must be on disk before the rename: a
  // crash must not leave the name with neither the old nor the new content.
  const bool synced = !replacing_ || fs_.Sync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || fs_.Rename(temp_.c_str(), target_.c_str()) != 0) {
    Discard();
    return false;
  }
  ForgetTemporary(temp_);
  temp_.clear();
  return true;
}

BlockWriter::BlockWriter(ByteSink& sink, size_t expected)
    : sink_(sink), blockSize_(std::clamp(expected, kMinBlockSize, kBlockSize)), block_(new char[blockSize_]) {}

void BlockWriter::Flush() {
  if (used_ > 0 && ok_) ok_ = sink_.Put(block_.get(), used_);
  used_ = 0;
}

void BlockWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    if (used_ == blockSize_) Flush();
    const size_t n = std::min(size, blockSize_ - used_);
    std::memcpy(block_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
  }
}

bool BlockWriter::Finish() {
  Flush();
  return ok_;
}

}  // namespace quorvel::files
