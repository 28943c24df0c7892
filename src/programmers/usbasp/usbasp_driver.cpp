#include "programmers/usbasp/usbasp_driver.h"

#include "core/context.h"

namespace quorvel::usbasp {

namespace {
constexpr int kReplyLength = 4;

bool IsBlockRead(uint8_t memory) { return memory == kReadFlash || memory == kReadEeprom || memory == kReadImage; }
bool IsBlockWrite(uint8_t memory) { return memory == kWriteFlash || memory == kWriteEeprom || memory == kWriteImage; }
// Reads and writes of one memory move the same running address.
uint8_t AddressedMemory(uint8_t request) {
  if (request == kReadFlash || request == kWriteFlash) return kReadFlash;
  if (request == kReadEeprom || request == kWriteEeprom) return kReadEeprom;
  return 0;
}
}  // namespace

UsbaspDriver::UsbaspDriver(std::string libusbPath, std::function<int32_t()> flashSize)
    : binding_(std::move(libusbPath)), flashSize_(std::move(flashSize)) {}

int UsbaspDriver::Open() {
  kind_ = kNoDevice;
  ForgetRunningAddress();
  for (const UsbIdentity& id : kSearchOrder) {
    int kind = kNoDevice;
    if (link_.FindUsbDevice(id.vendor, id.product, kind)) {
      kind_ = kind;
      return kind;
    }
  }
  return kNoDevice;
}

int UsbaspDriver::Initialize(int enable) {
  ForgetRunningAddress();  // CONNECT turns the firmware's long addressing off
  for (int attempt = FirstConnectAttempt(enable); attempt > 0; --attempt) {
    uint8_t reply[kReplyLength] = {};
    link_.UsbTransmit(true, kConnect, ConnectSetup(attempt, enable), reply, kReplyLength);
    uint8_t answer[kReplyLength] = {0xFF, 0xFF, 0xFF, 0xFF};
    int received = link_.UsbTransmit(true, kEnableProgramming, SetupBytes{0, 0, 0, 0}, answer, kReplyLength);
    if (received == 1 && answer[0] == 0) return 1;
  }
  return 0;
}

void UsbaspDriver::Disconnect(bool endImage) {
  ForgetRunningAddress();
  uint8_t reply[kReplyLength] = {};
  link_.UsbTransmit(true, kDisconnect, DisconnectSetup(endImage), reply, kReplyLength);
  link_.CloseDevice();
}

void UsbaspDriver::Close(int /*chipClass*/) { Disconnect(false); }

void UsbaspDriver::FinishImage() { Disconnect(true); }

bool UsbaspDriver::SendLongAddressIfNeeded(uint8_t memory, int address) {
  const uint8_t addressed = AddressedMemory(memory);
  if (addressed == 0 || !NeedsLongAddress(kind_, flashSize_ ? flashSize_() : 0)) return true;
  if (runningMemory_ == addressed && runningAddress_ == address) return true;
  // Like every request but the block writes, a device-to-host request; it has no data stage.
  const bool sent =
      link_.UsbTransmit(true, kSetLongAddress, LongAddressSetup(static_cast<uint32_t>(address)), nullptr, 0) == 0;
  if (!sent) ForgetRunningAddress();
  return sent;
}

void UsbaspDriver::BlockDone(uint8_t memory, int address, int length) {
  if (length < 0) {
    ForgetRunningAddress();  // how far a broken block moved the address is unknown
    return;
  }
  runningMemory_ = AddressedMemory(memory);
  runningAddress_ = address + length;
}

int UsbaspDriver::PagedLoad(uint8_t* buffer, uint8_t memory, int length, int address) {
  if (!IsBlockRead(memory) || length <= 0) return 0;
  if (!SendLongAddressIfNeeded(memory, address)) return 0;
  int received = link_.UsbTransmit(true, memory, BlockReadSetup(address), buffer, length);
  BlockDone(memory, address, received == length ? length : -1);
  return received == length ? length : 0;
}

int UsbaspDriver::PagedWrite(const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags) {
  if (!IsBlockWrite(memory) || length <= 0) return 0;
  if (!SendLongAddressIfNeeded(memory, address)) return 0;
  // A host-to-device transfer only reads the buffer.
  int sent =
      link_.UsbTransmit(false, memory, BlockWriteSetup(address, page, flags), const_cast<uint8_t*>(buffer), length);
  BlockDone(memory, address, sent == length ? length : -1);
  return sent == length ? length : 0;
}

int UsbaspDriver::Cmd(const uint8_t instruction[4], uint8_t reply[4]) {
  SetupBytes setup{instruction[0], instruction[1], instruction[2], instruction[3]};
  return link_.UsbTransmit(true, kTransmit, setup, reply, kReplyLength) == kReplyLength ? 1 : 0;
}

void InstallUsbaspDriver(ProgrammerOps& ops, std::shared_ptr<UsbaspDriver> driver) {
  ops.open = [driver] { return driver->Open(); };
  ops.initialize = [driver](int enable) { return driver->Initialize(enable); };
  ops.close = [driver](int chipClass) { driver->Close(chipClass); };
  ops.paged_load = [driver](uint8_t* buffer, uint8_t memory, int length, int address) {
    return driver->PagedLoad(buffer, memory, length, address);
  };
  ops.paged_write = [driver](const uint8_t* buffer, uint8_t memory, int page, int length, int address, uint8_t flags) {
    return driver->PagedWrite(buffer, memory, page, length, address, flags);
  };
  ops.cmd = [driver](const uint8_t instruction[4], uint8_t reply[4]) { return driver->Cmd(instruction, reply); };
  ops.finish_image = [driver] { driver->FinishImage(); };
}

std::shared_ptr<UsbaspDriver> MakeUsbaspDriver(const ProgrammingContext& context) {
  return std::make_shared<UsbaspDriver>(context.Devices().libusbPath, [&context]() -> int32_t {
    return context.CurrentChip != nullptr ? context.CurrentChip->flashsize : 0;
  });
}

std::function<ProgrammerOps(ProgrammingContext&)> UsbaspDriverFactory() {
  struct Made {
    const ProgrammingContext* context = nullptr;
    std::shared_ptr<UsbaspDriver> driver;
  };
  auto made = std::make_shared<Made>();
  return [made](ProgrammingContext& context) {
    if (made->context != &context || !made->driver) {
      made->context = &context;
      made->driver = MakeUsbaspDriver(context);
    }
    ProgrammerOps ops;
    InstallUsbaspDriver(ops, made->driver);
    return ops;
  };
}

}  // namespace quorvel::usbasp
