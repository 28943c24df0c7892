#include "sim/usbasp_firmware.h"

#include <algorithm>
#include <cstdio>

#include "core/clock.h"
#include "sim/spi_chip.h"
#include "sim/timing.h"

namespace quorvel::sim {

using namespace usbasp;

namespace {

constexpr double kResetEdgeUs = 320;    // between the edges of the connect pulse
constexpr double kEnableRetryUs = 320;  // SCK pulse between two Programming Enable tries
constexpr int kEnableTries = 32;
constexpr double kFlashWaitUs = 4800;    // page or byte written without polling (0xFF)
constexpr double kEepromWaitUs = 9600;   // every EEPROM byte
constexpr double kPollTimeoutUs = 9600;  // polling gives up after this

}  // namespace

UsbaspFirmware::UsbaspFirmware(Clock& clock, Flavour flavour, SpiChip* chip)
    : clock_(clock),
      virtual_(dynamic_cast<VirtualClock*>(&clock)),
      device_(dynamic_cast<DeviceClock*>(&clock)),
      flavour_(flavour),
      chip_(chip) {
  if (flavour_ != Flavour::kGenuine) image_.assign(kImageSize, 0xFF);
}

void UsbaspFirmware::WaitUs(double us) {
  if (!(us > 0)) return;
  const auto ns = static_cast<uint64_t>(us * 1000.0 + 0.5);
  if (virtual_) {
    virtual_->Advance(ns);
  } else if (device_) {
    device_->Advance(ns);
  } else {
    AdvanceOrSleep(clock_, ns);
  }
}

void UsbaspFirmware::BeginRequest() {
  if (virtual_) virtual_->Advance(kUsbFrameNs);
  if (device_) device_->Advance(kUsbFrameNs);
  WaitUs(latencyUs_);
}

void UsbaspFirmware::Log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

void UsbaspFirmware::LogRequest(bool in, uint8_t request, uint16_t value, uint16_t index, size_t length, int result,
                                std::span<const uint8_t> bytes) const {
  if (!hooks_.log) return;
  // usb ctrl <bmRequestType> <bRequest> <wValue> <wIndex> len <wLength> [<data out>] -> <data in | count | error>
  char head[64];
  std::snprintf(head, sizeof head, "usb ctrl %02x %02x %04x %04x len %zu", in ? kVendorIn : kVendorOut, request, value,
                index, length);
  std::string line = head;
  auto appendBytes = [&line](std::span<const uint8_t> run) {
    const size_t shown = std::min<size_t>(run.size(), 32);
    for (size_t i = 0; i < shown; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", run[i]);
      line += hex;
    }
    if (shown < run.size()) line += " ... (" + std::to_string(run.size()) + " bytes)";
  };
  if (!in) appendBytes(bytes);
  line += " ->";
  if (result < 0) {
    line += " error " + std::to_string(result);
  } else if (in) {
    if (result == 0) line += " (none)";
    appendBytes(bytes);
  } else {
    line += ' ';
    line += std::to_string(result);
  }
  hooks_.log(line);
}

std::array<uint8_t, 4> UsbaspFirmware::Isp(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  std::array<uint8_t, 4> in{0xFF, 0xFF, 0xFF, 0xFF};  // MISO floats high with nothing answering
  if (connected_ && chip_ != nullptr) {
    in[0] = chip_->Transfer(b0);
    in[1] = chip_->Transfer(b1);
    in[2] = chip_->Transfer(b2);
    in[3] = chip_->Transfer(b3);
  }
  WaitUs(instructionUs_);
  return in;
}

void UsbaspFirmware::SetResetAsserted(bool asserted) {
  if (chip_ != nullptr) chip_->SetReset(asserted == resetActiveHigh_);
}

void UsbaspFirmware::Connect(uint16_t value) {
  uint8_t option = sckOption_;
  resetActiveHigh_ = false;
  if (flavour_ != Flavour::kGenuine) {
    const uint8_t attempt = value & 0xFF;
    chipClass_ = static_cast<uint8_t>(value >> 8);
    resetActiveHigh_ = chipClass_ == 1;
    option = SckOptionForAttempt(attempt);
  }
  sckHz_ = SckHzForOption(option);
  if (sckHz_ == 0) sckHz_ = SckHzForOption(0);
  instructionUs_ = 32e6 / sckHz_;
  longAddressing_ = false;
  extendedAddress_ = -1;
  connected_ = true;
  // Reset asserted with SCK low, then a positive pulse on the pin for the
  // parts whose reset is active low; the pin ends at its asserted level.
  SetResetAsserted(true);
  WaitUs(kResetEdgeUs);
  SetResetAsserted(false);
  WaitUs(kResetEdgeUs);
  SetResetAsserted(true);
  WaitUs(kResetEdgeUs);
}

void UsbaspFirmware::Disconnect(uint16_t value) {
  if (connected_) SetResetAsserted(false);
  connected_ = false;
  if (flavour_ != Flavour::kGenuine && value == 1) {
    imageFinished_ = true;
    Log("usb note offline image transfer finished");
  }
}

uint8_t UsbaspFirmware::EnableProgramming() {
  for (int attempt = 0; attempt < kEnableTries; ++attempt) {
    const auto reply = Isp(0xAC, 0x53, 0x00, 0x00);
    if (reply[2] == 0x53) return 0;
    if (flavour_ != Flavour::kGenuine && chipClass_ == 1 && reply[3] == 0x69) return 0;
    WaitUs(kEnableRetryUs);
  }
  return 1;
}

uint32_t UsbaspFirmware::BlockAddress(uint16_t value) const { return longAddressing_ ? address_ : value; }

void UsbaspFirmware::UpdateExtendedAddress(uint32_t address) {
  const auto high = static_cast<int32_t>((address >> 17) & 0xFF);
  if (high == extendedAddress_) return;
  extendedAddress_ = high;
  Isp(0x4D, 0x00, static_cast<uint8_t>(high), 0x00);
}

bool UsbaspFirmware::At89sForms() const { return flavour_ != Flavour::kGenuine && chipClass_ == 1; }

uint8_t UsbaspFirmware::ReadFlashByte(uint32_t address) {
  if (At89sForms()) return Isp(0x20, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0)[3];
  UpdateExtendedAddress(address);
  const uint8_t op = (address & 1) ? 0x28 : 0x20;
  return Isp(op, static_cast<uint8_t>(address >> 9), static_cast<uint8_t>(address >> 1), 0)[3];
}

// Polls the byte at `address` until it reads other than `busyValue` (what a
// cell reads while its cycle runs), or until it reads `expected` when
// `busyValue` is negative.
void UsbaspFirmware::PollFlash(uint32_t address, int busyValue, uint8_t expected) {
  const uint64_t start = clock_.NowNs();
  const auto limitNs = static_cast<uint64_t>(kPollTimeoutUs * 1000);
  while (true) {
    // The deadline is taken before the read, so that a read made after it
    // (however late the host let this run) still decides.
    const bool late = clock_.NowNs() - start >= limitNs;
    const uint8_t read = ReadFlashByte(address);
    if (busyValue >= 0 ? read != busyValue : read == expected) return;
    if (late) break;
  }
  if (hooks_.log) {
    char line[96];
    std::snprintf(line, sizeof line, "usb note Flash polling at 0x%05X timed out", static_cast<unsigned>(address));
    Log(line);
  }
  // The firmware does not report it; a verify will.
}

// The genuine firmware cannot poll for a value equal to what a busy cell
// reads (0xFF within a page being written, 0x7F for a byte-wise AVR write)
// and waits a fixed time instead; otherwise it polls until the cell reads
// anything else. The maker's flavours poll until the written value reads back
// (they serve AT89S parts too, whose busy cell reads bit 7 inverted).
void UsbaspFirmware::WaitForFlash(uint32_t address, uint8_t data, uint8_t busyValue) {
  if (flavour_ == Flavour::kGenuine) {
    if (data == busyValue) {
      WaitUs(kFlashWaitUs);
    } else {
      PollFlash(address, busyValue, data);
    }
  } else if (data == 0xFF) {
    WaitUs(kFlashWaitUs);
  } else {
    PollFlash(address, -1, data);
  }
}

void UsbaspFirmware::FlushPage(uint32_t address, uint8_t lastByte) {
  UpdateExtendedAddress(address);
  Isp(0x4C, static_cast<uint8_t>(address >> 9), static_cast<uint8_t>(address >> 1), 0x00);
  WaitForFlash(address, lastByte, 0xFF);
}

void UsbaspFirmware::WriteFlashByte(uint32_t address, uint8_t data) {
  if (At89sForms()) {
    Isp(0x40, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), data);
    WaitForFlash(address, data, 0x7F);
    return;
  }
  UpdateExtendedAddress(address);
  const uint8_t op = (address & 1) ? 0x48 : 0x40;
  Isp(op, static_cast<uint8_t>(address >> 9), static_cast<uint8_t>(address >> 1), data);
  WaitForFlash(address, data, 0x7F);
}

void UsbaspFirmware::WriteEepromByte(uint32_t address, uint8_t data) {
  Isp(0xC0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), data);
  WaitUs(kEepromWaitUs);
}

int UsbaspFirmware::ControlIn(uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> reply) {
  BeginRequest();
  if (hooks_.failRequest && hooks_.failRequest(request)) {
    LogRequest(true, request, value, index, reply.size(), kTimeout, {});
    return kTimeout;
  }
  const bool maker = flavour_ != Flavour::kGenuine;
  std::array<uint8_t, 4> answer{};
  size_t answerLength = 0;
  int result = 0;
  bool blockRead = false;

  switch (request) {
    case kConnect: Connect(value); break;
    case kDisconnect: Disconnect(value); break;
    case kTransmit:
      answer = Isp(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(index),
                   static_cast<uint8_t>(index >> 8));
      answerLength = 4;
      break;
    case kEnableProg:
      answer[0] = connected_ ? EnableProgramming() : 1;
      answerLength = 1;
      break;
    case kReadFlash:
    case kReadEeprom: {
      uint32_t address = BlockAddress(value);
      for (auto& byte : reply) {
        if (request == kReadFlash) {
          byte = ReadFlashByte(address);
        } else {
          byte = Isp(0xA0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0)[3];
        }
        ++address;
      }
      address_ = address;
      result = static_cast<int>(reply.size());
      blockRead = true;
      break;
    }
    case 9:
      if (maker) {  // offline-image block
        const size_t start = value;
        const size_t count = std::min(reply.size(), kImageSize - start);
        std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(start), count, reply.begin());
        result = static_cast<int>(count);
        blockRead = true;
      } else {
        longAddressing_ = true;
        address_ = value | (static_cast<uint32_t>(index) << 16);
      }
      break;
    case 10:
      if (maker) {
        LogRequest(true, request, value, index, reply.size(), kStall, {});
        return kStall;  // an image write needs a data stage from the host
      }
      sckOption_ = static_cast<uint8_t>(value);
      answer[0] = 0;
      answerLength = 1;
      break;
    case kGetCapabilities:
      if (!maker) answerLength = 4;  // no capability bits
      break;
    case kWriteFlash:
    case kWriteEeprom: LogRequest(true, request, value, index, reply.size(), kStall, {}); return kStall;
    default: Log("usb note request " + std::to_string(request) + " is not known to this firmware"); break;
  }

  if (!blockRead) {
    const size_t n = std::min(answerLength, reply.size());
    std::copy_n(answer.begin(), n, reply.begin());
    result = static_cast<int>(n);
  }
  LogRequest(true, request, value, index, reply.size(), result, reply.first(static_cast<size_t>(result)));
  return result;
}

int UsbaspFirmware::ControlOut(uint8_t request, uint16_t value, uint16_t index, std::span<const uint8_t> data) {
  BeginRequest();
  if (hooks_.failRequest && hooks_.failRequest(request)) {
    LogRequest(false, request, value, index, data.size(), kTimeout, {});
    return kTimeout;
  }
  const bool maker = flavour_ != Flavour::kGenuine;
  const bool imageWrite = maker && request == kWriteImage;
  if (request != kWriteFlash && request != kWriteEeprom && !imageWrite) {
    LogRequest(false, request, value, index, data.size(), kStall, data);
    return kStall;  // every other request sends its data to the host
  }

  const WriteSetup setup = DecodeWriteSetup(value, index, flavour_);
  if (imageWrite) {
    if (setup.address + data.size() > kImageSize) {
      LogRequest(false, request, value, index, data.size(), kStall, data);
      return kStall;
    }
    if (setup.flags & kFirstBlock) imageFinished_ = false;
    std::copy(data.begin(), data.end(), image_.begin() + setup.address);
    LogRequest(false, request, value, index, data.size(), static_cast<int>(data.size()), data);
    return static_cast<int>(data.size());
  }

  uint32_t address = BlockAddress(value);
  const bool flash = request == kWriteFlash;
  if (flash) {
    pageSize_ = setup.pageSize;
    if (setup.flags & kFirstBlock) pageCounter_ = pageSize_;
  }
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t byte = data[i];
    if (!flash) {
      WriteEepromByte(address, byte);
    } else if (pageSize_ == 0 || At89sForms()) {
      WriteFlashByte(address, byte);
    } else {
      UpdateExtendedAddress(address);
      const uint8_t op = (address & 1) ? 0x48 : 0x40;
      Isp(op, static_cast<uint8_t>(address >> 9), static_cast<uint8_t>(address >> 1), byte);
      // Without a first block the countdown runs on from wherever it stood
      // (from 0 it wraps and no page is written before the last block's end).
      if (--pageCounter_ == 0) {
        FlushPage(address, byte);
        pageCounter_ = pageSize_;
      }
    }
    const bool lastByte = i + 1 == data.size();
    if (lastByte && flash && pageSize_ != 0 && (setup.flags & kLastBlock) && pageCounter_ != pageSize_) {
      FlushPage(address, byte);  // a page still open at the end of the transfer; the countdown stays
    }
    ++address;
  }
  address_ = address;
  LogRequest(false, request, value, index, data.size(), static_cast<int>(data.size()), data);
  return static_cast<int>(data.size());
}

}  // namespace quorvel::sim
