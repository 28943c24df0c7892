/*
 * Binds the PortSystem seam to the real kernel calls, and turns an open failure into one readable
 * line. RealPortSystem retries open and ioctl while a signal interrupts them, and reports failure
 * as a negative errno, so callers test a single int. SystemPorts hands out one shared instance,
 * made on first use. OpenProblem maps an errno to a message; on a permission error it asks the
 * system for the device's group so that the message can name it.
 */
#include "programmers/bitbang/port_system.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel::bitbang {
namespace {

class RealPortSystem final : public PortSystem {
 public:
  int Open(const std::string& path, int flags) override {
    int fd;
    do {
      // O_CLOEXEC is added to every open, so programs this process starts do not inherit the
      // descriptor.
      fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // The negative errno lets a caller such as PpdevParallelPort::Acquire pass -fd straight into
    // OpenProblem.
    return fd >= 0 ? fd : -errno;
  }

  void Close(int fd) override { ::close(fd); }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do {
      r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? r : -errno;
  }

  bool ReadText(const std::string& path, std::string& text) override {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
  }

  std::vector<std::string> ListFolder(const std::string& folder) override {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads keep a missing or unreadable folder from throwing. The loop stops
    // at the first error and returns the names read up to then, so a missing folder yields an
    // empty list.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      names.push_back(it->path().filename().string());
    return names;
  }

  std::string GroupOf(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    struct group entry {};
    struct group* found = nullptr;
    char buffer[4096];
    // getgrgid_r puts the group's strings into buffer. A lookup error or an unknown gid gives an
    // empty name.
    if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
    return found->gr_name;
  }
};

}  // namespace

PortSystem& SystemPorts() {
  static RealPortSystem system;
  return system;
}

std::string OpenProblem(PortSystem& system, const std::string& device, int error, const char* what) {
  std::string line = device + ": ";
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: line += std::string("no such ") + what; break;
    case EACCES:
    case EPERM: {
      line += "permission denied";
      const std::string group = system.GroupOf(device);
      // The message names no group when the group is root or unknown.
      if (!group.empty() && group != "root") line += " (the user must be a member of the group " + group + ")";
      break;
    }
    case EBUSY: line += std::string("busy: another program or driver holds the ") + what; break;
    default: line += std::strerror(error); break;
  }
  return line;
}

}  // namespace quorvel::bitbang
