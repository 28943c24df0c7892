// A fuzz input as a file the readers open by name: an anonymous file in
// memory (memfd), reached through /proc/self/fd, rewritten for each input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace quorvel::fuzz {

class InputFile {
 public:
  InputFile() : fd_(::memfd_create("fuzz-input", 0)) {
    if (fd_ < 0) std::abort();
  }
  // The input's path, holding exactly `data`.
  std::string Hold(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    return "/proc/self/fd/" + std::to_string(fd_);
  }

 private:
  int fd_;
};

}  // namespace quorvel::fuzz
