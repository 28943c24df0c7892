// A PC parallel port through the kernel's ppdev driver (/dev/parportN): the
// port is claimed exclusively (PPEXCL, PPCLAIM) and its three registers are
// reached with PPRDATA / PPWDATA, PPRSTATUS and PPRCONTROL / PPWCONTROL. No
// root is needed, only membership of the group owning /dev/parport*.
//
// The port at a base address is the one whose
// /proc/sys/dev/parport/parportN/base-addr holds that address; a device
// path given instead names the port directly, and the base address then only
// places the three registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hw/parallel_port.h"
#include "programmers/bitbang/port_system.h"

namespace quorvel::bitbang {

struct ParallelPortEntry {
  std::string device;  // "/dev/parport0"
  uint16_t base = 0;   // 0x378
};

// The ports the kernel knows, in the order of their numbers.
std::vector<ParallelPortEntry> FindParallelPorts(PortSystem& system = SystemPorts());

class PpdevParallelPort final : public ParallelPort {
 public:
  // `device` empty: the port at the base address Acquire is given.
  explicit PpdevParallelPort(std::string device = {}, PortSystem& system = SystemPorts());
  ~PpdevParallelPort() override;
  PpdevParallelPort(const PpdevParallelPort&) = delete;
  PpdevParallelPort& operator=(const PpdevParallelPort&) = delete;

  bool Acquire(uint16_t base) override;
  void Release() override;
  // Registers: base data, base + 1 status, base + 2 control. Other addresses,
  // or a port not acquired, read 0xFF and take no writes.
  uint8_t In(uint16_t address) override;
  void Out(uint16_t address, uint8_t value) override;
  // A register ioctl the kernel refused since the last call.
  bool TakeFailure() override;

  // Why the last Acquire failed, naming the device; empty after a success.
  const std::string& Problem() const { return problem_; }
  // The device of the last Acquire (or the one given).
  const std::string& Device() const { return device_.empty() ? found_ : device_; }

 private:
  bool Resolve(uint16_t base);

  std::string device_;
  PortSystem& system_;
  std::string found_;
  std::string problem_;
  int fd_ = -1;
  uint16_t base_ = 0;
  bool failed_ = false;
};

}  // namespace quorvel::bitbang
