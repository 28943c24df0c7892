#include "programmers/bitbang/termios_lines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

namespace quorvel::bitbang {
namespace {

constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

// The family index and number of a port name ("ttyUSB3" -> 1, 3); false for others.
bool PortName(const std::string& name, int& family, int& number) {
  for (int f = 0; f < 3; ++f) {
    const std::string prefix = kFamilies[f];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    number = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9' || number > 99999) return false;
      number = number * 10 + (name[i] - '0');
    }
    family = f;
    return true;
  }
  return false;
}

}  // namespace

TermiosSerialLines::TermiosSerialLines(PortSystem& system) : system_(system) {}

TermiosSerialLines::~TermiosSerialLines() { Close(); }

std::vector<std::string> TermiosSerialLines::ListPorts() {
  std::vector<std::tuple<int, int, std::string>> names;
  for (const std::string& name : system_.ListFolder("/dev")) {
    int family = 0, number = 0;
    if (PortName(name, family, number)) names.emplace_back(family, number, "/dev/" + name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> ports;
  for (const auto& [family, number, path] : names) {
    // A port without hardware behind it (most ttyS), or held by another
    // program, does not open. Only looked at: nothing is claimed.
    const int fd = system_.Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    system_.Close(fd);
    ports.push_back(path);
  }
  return ports;
}

int TermiosSerialLines::OpenExclusive(const std::string& name) {
  // Non-blocking: a port without carrier opens at once.
  const int fd = system_.Open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fd;
  const int r = system_.Ioctl(fd, TIOCEXCL, nullptr);
  if (r < 0) {
    system_.Close(fd);
    return r;
  }
  return fd;
}

bool TermiosSerialLines::Open(const std::string& name) {
  problem_.clear();
  if (fd_ >= 0) {
    problem_ = name + ": a serial port is open already";
    return false;
  }
  const int fd = OpenExclusive(name);
  if (fd < 0) {
    problem_ = -fd == ENOTTY ? name + ": not a serial port"
               : -fd == EIO  ? name + ": no serial port hardware behind it"
                             : OpenProblem(system_, name, -fd, "serial port");
    return false;
  }
  // The modem lines must outlive the close: without HUPCL the last close
  // leaves RTS and DTR as the cable set them (released target). The
  // communication settings stay as they were otherwise.
  termios settings{};
  if (system_.Ioctl(fd, TCGETS, &settings) >= 0 && (settings.c_cflag & HUPCL)) {
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (system_.Ioctl(fd, TCSETS, &settings) < 0) {
      system_.Close(fd);
      problem_ = name + ": cannot keep the modem lines up after close (HUPCL)";
      return false;
    }
  }
  fd_ = fd;
  return true;
}

void TermiosSerialLines::Close() {
  if (fd_ < 0) return;
  system_.Close(fd_);  // the exclusive hold ends with the last close
  fd_ = -1;
}

bool TermiosSerialLines::SetModemBit(int bit, bool on) {
  if (fd_ < 0) return false;
  int bits = bit;
  return system_.Ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) >= 0;
}

bool TermiosSerialLines::SetRts(bool on) { return SetModemBit(TIOCM_RTS, on); }
bool TermiosSerialLines::SetDtr(bool on) { return SetModemBit(TIOCM_DTR, on); }

bool TermiosSerialLines::SetBreak(bool on) {
  if (fd_ < 0) return false;
  return system_.Ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, nullptr) >= 0;
}

bool TermiosSerialLines::GetModemStatus(uint32_t& status) {
  if (fd_ < 0) return false;
  int bits = 0;
  if (system_.Ioctl(fd_, TIOCMGET, &bits) < 0) return false;
  status = 0;
  if (bits & TIOCM_CTS) status |= kCts;
  if (bits & TIOCM_DSR) status |= kDsr;
  if (bits & TIOCM_RNG) status |= kRi;
  if (bits & TIOCM_CAR) status |= kCd;
  return true;
}

}  // namespace quorvel::bitbang
