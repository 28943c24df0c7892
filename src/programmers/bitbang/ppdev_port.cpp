/*
 * Finds the parallel ports the kernel lists under /proc and drives one of them through ppdev.
 * FindParallelPorts reads each parportN folder's base-addr and sorts the ports by N. Acquire
 * releases any earlier claim, resolves the device (the path given, or the port with the matching
 * base), opens it and claims it exclusively, recording a Problem line at whichever step fails.
 * After that, In and Out map addresses relative to the base onto register ioctls. A refused ioctl
 * sets a flag that TakeFailure reports once and clears. The destructor releases the claim.
 */
#include "programmers/bitbang/ppdev_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorvel::bitbang {
namespace {

constexpr const char* kParportFolder = "/proc/sys/dev/parport";

// "parport12" -> 12; -1 for any other name ("default").
int PortNumber(const std::string& name) {
  // "parport" alone (size 7) carries no number, and names such as "default" fail the prefix test.
  // For "parport12", n goes 1, then 12.
  if (name.rfind("parport", 0) != 0 || name.size() == 7) return -1;
  int n = 0;
  for (size_t i = 7; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::string Hex(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

std::vector<ParallelPortEntry> FindParallelPorts(PortSystem& system) {
  std::vector<std::pair<int, ParallelPortEntry>> found;
  for (const std::string& name : system.ListFolder(kParportFolder)) {
    const int number = PortNumber(name);
    std::string text;
    // Names that are not parportN, and ports whose base-addr cannot be read, are skipped.
    if (number < 0 || !system.ReadText(std::string(kParportFolder) + "/" + name + "/base-addr", text)) continue;
    // "888\t1912\n": the base address first, in decimal.
    char* end = nullptr;
    // strtoul stops at the tab, so "888\t1912\n" gives 888, which is 0x378.
    const unsigned long base = std::strtoul(text.c_str(), &end, 10);
    // An entry with no digits, or with a value beyond 16 bits, is dropped rather than truncated.
    if (end == text.c_str() || base > 0xFFFF) continue;
    found.push_back({number, {"/dev/" + name, static_cast<uint16_t>(base)}});
  }
  // Sorting by number rather than by folder order puts parport2 before parport10.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ParallelPortEntry> ports;
  for (auto& entry : found) ports.push_back(std::move(entry.second));
  return ports;
}

PpdevParallelPort::PpdevParallelPort(std::string device, PortSystem& system)
    : device_(std::move(device)), system_(system) {}

PpdevParallelPort::~PpdevParallelPort() { Release(); }

bool PpdevParallelPort::Resolve(uint16_t base) {
  // A path given at construction is used as it is; the base then only places the registers.
  if (!device_.empty()) return true;
  // Clearing found_ means a failed lookup leaves Device() empty instead of naming the port of an
  // earlier Acquire.
  found_.clear();
  const std::vector<ParallelPortEntry> ports = FindParallelPorts(system_);
  for (const ParallelPortEntry& port : ports) {
    if (port.base == base) {
      found_ = port.device;
      return true;
    }
  }
  // With one port at 0x378 and base 0x278 this gives "no parallel port at 0x278 (the system has
  // /dev/parport0 at 0x378)".
  problem_ = "no parallel port at " + Hex(base);
  if (ports.empty()) {
    problem_ += " (the system knows none: is the parport_pc module loaded?)";
  } else {
    problem_ += " (the system has";
    for (size_t i = 0; i < ports.size(); ++i)
      problem_ += (i ? ", " : " ") + ports[i].device + " at " + Hex(ports[i].base);
    problem_ += ")";
  }
  return false;
}

bool PpdevParallelPort::Acquire(uint16_t base) {
  // Releasing first keeps a second Acquire from holding on to the earlier descriptor and claim.
  Release();
  problem_.clear();
  if (!Resolve(base)) return false;
  const std::string& device = Device();
  const int fd = system_.Open(device, O_RDWR);
  if (fd < 0) {
    problem_ = OpenProblem(system_, device, -fd, "parallel port");
    if (-fd == ENOENT) problem_ += " (is the ppdev module loaded? modprobe ppdev)";
    return false;
  }
  int r = system_.Ioctl(fd, PPEXCL, nullptr);
  // PPCLAIM is tried only after PPEXCL has succeeded, so the first refusal decides the message.
  if (r >= 0) r = system_.Ioctl(fd, PPCLAIM, nullptr);
  if (r < 0) {
    system_.Close(fd);
    // A file that takes no ppdev ioctls (/dev/null, a serial port) is no
    // parallel port; an exclusive claim is refused while another driver (lp)
    // or program has the port.
    const int error = (-r == ENXIO || -r == EBUSY) ? EBUSY : -r;
    problem_ = error == ENOTTY || error == EINVAL ? device + ": not a parallel port (no ppdev device)"
                                                  : OpenProblem(system_, device, error, "parallel port");
    if (error == EBUSY) problem_ += " (the lp printer driver counts: rmmod lp)";
    return false;
  }
  // The descriptor is kept only once both ioctls have succeeded. failed_ is cleared so that a
  // failure from an earlier claim is not reported against this one.
  fd_ = fd;
  base_ = base;
  failed_ = false;
  return true;
}

void PpdevParallelPort::Release() {
  if (fd_ < 0) return;
  system_.Ioctl(fd_, PPRELEASE, nullptr);
  system_.Close(fd_);
  fd_ = -1;
}

uint8_t PpdevParallelPort::In(uint16_t address) {
  unsigned char value = 0xFF;
  if (fd_ < 0) return value;
  int r = 0;
  // The subtraction is done in int. An address below the base, or more than 2 above it, makes no
  // ioctl, returns 0xFF and leaves failed_ untouched.
  switch (address - base_) {
    case 0: r = system_.Ioctl(fd_, PPRDATA, &value); break;
    case 1: r = system_.Ioctl(fd_, PPRSTATUS, &value); break;
    case 2: r = system_.Ioctl(fd_, PPRCONTROL, &value); break;
    default: break;
  }
  if (r < 0) {
    failed_ = true;
    // A refused read returns 0xFF, the same as a port that is not acquired.
    value = 0xFF;
  }
  return value;
}

void PpdevParallelPort::Out(uint16_t address, uint8_t value) {
  if (fd_ < 0) return;
  unsigned char v = value;
  int r = 0;
  switch (address - base_) {
    case 0: r = system_.Ioctl(fd_, PPWDATA, &v); break;
    // A write to base + 1 is dropped without marking a failure.
    case 2: r = system_.Ioctl(fd_, PPWCONTROL, &v); break;
    default: break;  // the status register takes nothing
  }
  if (r < 0) failed_ = true;
}

bool PpdevParallelPort::TakeFailure() {
  // Read and clear: several refusals between two calls show up as a single true.
  const bool failed = failed_;
  failed_ = false;
  return failed;
}

}  // namespace quorvel::bitbang
