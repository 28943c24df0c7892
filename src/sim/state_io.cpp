#include "sim/state_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::sim {

File OpenRegularFile(const std::string& path, bool* missing, std::string* why) {
  if (missing) *missing = false;
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    if (why) *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) *why = "not a regular file";
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    if (why) *why = std::strerror(errno);
    ::close(fd);
  }
  return File(f);
}

bool ReadLine(std::FILE* f, std::string& line, size_t maxLength) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    line += static_cast<char>(c);
    if (line.size() > maxLength) return false;
  }
  return c == '\n';
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string* error) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + temp + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  };
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return fail("cannot create");
  bool ok = write(f) && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) return fail("cannot write");
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename");
  return true;
}

}  // namespace quorvel::sim
