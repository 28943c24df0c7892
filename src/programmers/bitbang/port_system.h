// The few system calls the Linux port layers make (ppdev for the parallel
// port, termios ioctls for the serial port's modem lines), behind one seam so
// that tests can stand in for the kernel and record what reaches it.
#pragma once

#include <string>
#include <vector>

namespace quorvel::bitbang {

class PortSystem {
 public:
  virtual ~PortSystem() = default;
  // A file descriptor, or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual void Close(int fd) = 0;
  // The ioctl's result (0 or more), or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // False when the file cannot be read.
  virtual bool ReadText(const std::string& path, std::string& text) = 0;
  // The names in a folder (without "." and ".."); empty when it cannot be read.
  virtual std::vector<std::string> ListFolder(const std::string& folder) = 0;
  // The name of the group owning a file; empty when unknown.
  virtual std::string GroupOf(const std::string& path) = 0;
};

// The machine's own system calls.
PortSystem& SystemPorts();

// One line saying why `device` could not be opened or claimed (errno
// `error`): absent, permission (naming the group to join), busy, or the
// system's own text for anything else. `what` names the kind of port.
std::string OpenProblem(PortSystem& system, const std::string& device, int error, const char* what);

}  // namespace quorvel::bitbang
