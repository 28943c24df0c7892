// The USBasp driver set: the seven operations of the programmer driver table
// spoken as USBasp vendor requests. The programmer runs the serial-programming
// instructions on the target itself; the host moves 4-byte instructions and
// memory blocks. The set owns its library binding and device link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/driver_table.h"
#include "programmers/usbasp/libusb_binding.h"
#include "programmers/usbasp/usbasp_link.h"

namespace quorvel {
class ProgrammingContext;
}

namespace quorvel::usbasp {

class UsbaspDriver {
 public:
  // `libusbPath` empty: QUORVEL_LIBUSB, else the system library. `flashSize`
  // gives the selected chip's Flash size at the moment of a block request.
  UsbaspDriver(std::string libusbPath, std::function<int32_t()> flashSize);

  // Slots of the driver table.
  int Open();
  int Initialize(int enable);
  void Close(int chipClass);
  int PagedLoad(uint8_t* buffer, uint8_t memory, int length, int address);
  int PagedWrite(const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags);
  int Cmd(const uint8_t instruction[4], uint8_t reply[4]);
  void FinishImage();

  // The kind of the device the last Open found; kNoDevice when none.
  int Kind() const { return kind_; }
  UsbaspLink& Link() { return link_; }
  LibusbBinding& Binding() { return binding_; }

 private:
  // Genuine firmware above 64 KiB: after SETLONGADDRESS the firmware ignores
  // the 16-bit block address and runs on from where the last block ended, so
  // the long address goes out only when a block does not start there.
  bool SendLongAddressIfNeeded(uint8_t memory, int address);
  // A block of `length` bytes at `address` went through (or, length < 0, the
  // firmware's running address is no longer known).
  void BlockDone(uint8_t memory, int address, int length);
  void ForgetRunningAddress() { runningMemory_ = 0; }
  void Disconnect(bool endImage);

  LibusbBinding binding_;
  UsbaspLink link_{binding_};
  std::function<int32_t()> flashSize_;
  int kind_ = kNoDevice;
  // Where the firmware's running address stands: the memory it last moved
  // through (0: unknown, e.g. after CONNECT or a failed request) and the
  // address of the next byte.
  uint8_t runningMemory_ = 0;
  int runningAddress_ = 0;
};

// Writes all seven slots with the operations of `driver`; the table keeps the
// driver alive for as long as any slot refers to it.
void InstallUsbaspDriver(ProgrammerOps& ops, std::shared_ptr<UsbaspDriver> driver);

// A driver set for `context`: the library named by its hardware's libusbPath,
// the Flash size of its selected chip.
std::shared_ptr<UsbaspDriver> MakeUsbaspDriver(const ProgrammingContext& context);

// The USBasp entry of a context's driver sets: every call gives the seven
// operations of one driver set, made for the context on the first call and
// kept (with its loaded library) by the returned function from then on.
std::function<ProgrammerOps(ProgrammingContext&)> UsbaspDriverFactory();

}  // namespace quorvel::usbasp
