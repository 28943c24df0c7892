/*
 * Checks paths before files are read or written. Kind turns a file mode into the short phrase used
 * in messages, and is empty for a regular file. OpenRegularInput and ReadRegularFile use it to
 * refuse anything that is not a regular file. CheckOutput uses it to judge an output path after
 * resolving a symbolic link. Printable makes a name read from a file fit to show by escaping
 * bytes.
 */
#include "files/safe_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::files {
namespace {

std::string Kind(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

// The folder part of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string NotAFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a name that does not exist, or a link whose target is gone, gives an
  // empty result.
  if (::stat(path.c_str(), &st) != 0) return {};
  return Kind(st.st_mode);
}

int OpenRegularInput(const std::string& path, bool* missing, std::string* why) {
  if (missing) *missing = false;
  // O_NONBLOCK: a FIFO without a writer must not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    if (why) *why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = Kind(st.st_mode);
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Reads block normally again once the file is known to be regular.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(const std::string& path, std::string& data, size_t maxSize, bool* missing, std::string* why) {
  data.clear();
  const int fd = OpenRegularInput(path, missing, why);
  if (fd < 0) return false;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why) *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Checked before each append. With maxSize 100000, a second 65536-byte block brings the total
    // to 131072 and the read fails, leaving the first block in data.
    if (data.size() + static_cast<size_t>(n) > maxSize) {
      if (why) *why = "larger than " + std::to_string(maxSize) + " bytes";
      ::close(fd);
      return false;
    }
    data.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool CheckOutput(const std::string& path, OutputUse use, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (path.empty()) return fail("no file name");
  std::string target = path;
  struct stat st {};
  // When realpath fails, as for a link whose target is gone, the link's own path is judged.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  if (::stat(target.c_str(), &st) == 0) {
    const std::string kind = Kind(st.st_mode);
    // A device or FIFO passes only for kFileOrDevice, and a folder never passes.
    if (!kind.empty() && (use != OutputUse::kFileOrDevice || S_ISDIR(st.st_mode))) return fail(kind);
    if (::access(target.c_str(), W_OK) != 0) return fail(std::strerror(errno));
    // An appended file or a device is written where it stands. An existing file being replaced
    // still needs a writable folder for its temporary file.
    if (use == OutputUse::kAppended || !kind.empty()) return true;
  } else if (errno != ENOENT) {
    return fail(std::strerror(errno));
  }
  const std::string folder = FolderOf(target);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return fail("no folder " + folder);
  if (!S_ISDIR(dir.st_mode)) return fail(folder + " is not a folder");
  // Creating a name in a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail("the folder " + folder + " is not writable");
  return true;
}

std::string Printable(std::string_view name) {
  std::string shown;
  auto escape = [&](unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    shown += hex;
  };
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\') {
      shown += "\\\\";
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      escape(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      shown += static_cast<char>(c);
      ++i;
      continue;
    }
    // Well-formed UTF-8 (no overlong forms, no C1 controls) passes whole.
    const size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = length != 0 && c >= 0xC2 && c <= 0xF4 && i + length <= name.size();
    for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    // C2 followed by 80 to 9F encodes U+0080 to U+009F.
    if (ok && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) ok = false;  // C1 controls
    // Only the lead byte is escaped, and the bytes after it are looked at again on their own, so a
    // lone E9 before "x" shows as \xE9x.
    if (!ok) {
      escape(c);
      ++i;
      continue;
    }
    shown.append(name.substr(i, length));
    i += length;
  }
  return shown;
}

}  // namespace quorvel::files
