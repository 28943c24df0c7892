#include "files/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::files {

int OpenForReading(const std::string& path) {
  // Opened without waiting: a pipe with no writer (or a device that waits for
  // a carrier) would otherwise hold the open forever. Reads block as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LineReader::LineReader(int fd, size_t blockSize)
    : fd_(fd), blockSize_(std::max(blockSize, kLineView)), block_(new char[blockSize_]) {}

LineReader::LineReader(std::string_view text, size_t blockSize)
    : text_(text), blockSize_(std::max(blockSize, kLineView)), block_(new char[blockSize_]) {}

long LineReader::ReadSome(char* into, size_t size) {
  if (fd_ < 0) {
    const size_t n = std::min(size, text_.size());
    if (n == 0) return 0;
    std::memcpy(into, text_.data(), n);
    text_.remove_prefix(n);
    return static_cast<long>(n);
  }
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool LineReader::Fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const long n = ReadSome(block_.get() + end_, blockSize_ - end_);
  if (n < 0) {
    failed_ = true;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  return true;
}

bool LineReader::Next(std::string_view& line) {
  size_t searched = begin_;  // bytes before this hold no line feed
  for (;;) {
    const char* start = block_.get() + begin_;
    const void* lf = std::memchr(block_.get() + searched, '\n', end_ - searched);
    if (lf) {
      const size_t length = static_cast<const char*>(lf) - start;
      line = std::string_view(start, length);
      begin_ += length + 1;
      return true;
    }
    if (begin_ == 0 && end_ == blockSize_) break;  // longer than the block
    const size_t held = end_ - begin_;
    if (!Fill()) {
      if (failed_ || held == 0) return false;
      line = std::string_view(block_.get() + begin_, held);  // last line, no line feed
      begin_ = end_;
      return true;
    }
    searched = held;  // Fill moved the held bytes to the front
  }

  // A line longer than the block: keep its head, skip the rest to its line feed.
  if (!longLine_) longLine_.reset(new char[kLineView]);
  std::memcpy(longLine_.get(), block_.get(), kLineView);
  line = std::string_view(longLine_.get(), kLineView);
  for (;;) {
    begin_ = end_ = 0;
    if (!Fill()) return !failed_;
    if (const void* lf = std::memchr(block_.get(), '\n', end_)) {
      begin_ = static_cast<size_t>(static_cast<const char*>(lf) - block_.get()) + 1;
      return true;
    }
  }
}

}  // namespace quorvel::files
