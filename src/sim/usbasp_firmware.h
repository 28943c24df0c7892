// The firmware of a simulated USBasp-compatible programmer: it answers vendor
// control requests and runs the serial-programming instructions on the chip in
// its socket, the way the firmware on a real programmer does.
//
// Genuine firmware ("USBasp"):
//   1 CONNECT       SCK set from the last SETISPSCK, 32-bit addressing off,
//                   reset pulse (low, high, low) with SCK low; no reply bytes.
//   2 DISCONNECT    lines released (reset back high); no reply bytes.
//   3 TRANSMIT      the 4 bytes of wValue / wIndex (low bytes first) clocked
//                   out; the 4 bytes clocked in come back.
//   4 / 7 READFLASH / READEEPROM   wLength bytes from the address in wValue
//                   (or, after SETLONGADDRESS, the running 32-bit address).
//   5 ENABLEPROG    up to 32 Programming Enable instructions until byte 2
//                   echoes 0x53; one reply byte, 0 = success, 1 = failure.
//   6 / 8 WRITEFLASH / WRITEEEPROM   wLength data bytes; Flash page size in
//                   wIndex bits 0-7 and 12-15, block flags in bits 8-11. The
//                   first-block flag restarts the page countdown (nothing
//                   else does); a page is written (4C, then polling until the
//                   cell reads other than 0xFF, or a 4.8 ms wait when its last
//                   byte is 0xFF) when its countdown reaches 0, and at the end
//                   of a last block with a page still open. Page size 0 writes
//                   byte by byte, polling until the cell reads other than
//                   0x7F (a 4.8 ms wait for 0x7F); EEPROM bytes are written one
//                   by one with a 9.6 ms wait each.
//   9 SETLONGADDRESS   32-bit address from wValue | wIndex << 16; block
//                   requests then ignore wValue and continue from it.
//  10 SETISPSCK     SCK option for the next CONNECT; one reply byte 0.
// 127 GETCAPABILITIES   4 bytes, all 0 (no TPI).
// Any other request answers no bytes, as the real firmware does.
//
// The maker's flavours ("ROVerev", "RUDura") differ: the Flash page value is
// page size - 1; CONNECT reads the attempt value (SCK: 7 = 1.5 MHz, each lower
// attempt slower), the chip class (1 = AT89S: reset active high, and
// Programming Enable also accepted with 0x69 in reply byte 3, Flash read and
// written byte by byte with the code byte instructions 20 / 40, address high
// byte first, each write polled until the byte reads back) and the clock flag;
// requests 9 and 10 read and write 65,536-byte offline-image store blocks
// (address in wValue); DISCONNECT with wValue 1 ends an image transfer; the
// 16-bit address of each block request is used as is; 127 is not known.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/usbasp_protocol.h"

namespace quorvel {
class Clock;
class VirtualClock;
}  // namespace quorvel

namespace quorvel::sim {

class SpiChip;
class DeviceClock;

class UsbaspFirmware {
 public:
  // Negative results of a control request (as libusb reports them).
  static constexpr int kStall = -32;     // -EPIPE: the request was refused
  static constexpr int kTimeout = -110;  // -ETIMEDOUT: the device did not answer
  static constexpr size_t kImageSize = 65536;

  struct Hooks {
    // One line per control request (and per notable firmware event).
    std::function<void(const std::string&)> log;
    // Asked before each control request; true makes it time out untouched.
    std::function<bool(uint8_t request)> failRequest;
  };

  // `chip` may be null (empty socket: MISO reads 0xFF). `clock` runs the SCK,
  // the firmware's waits and the chip's busy times; both must outlive this.
  // Every request takes one USB frame on a virtual or device clock; the
  // firmware's waits and the latency pass at once there and are slept on a
  // real clock.
  UsbaspFirmware(Clock& clock, usbasp::Flavour flavour, SpiChip* chip = nullptr);

  void SetChip(SpiChip* chip) { chip_ = chip; }
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  // Added to every control request.
  void SetLatencyUs(uint32_t us) { latencyUs_ = us; }

  usbasp::Flavour flavour() const { return flavour_; }

  // A vendor request with a device-to-host data stage of reply.size() bytes
  // (wLength). Returns the bytes delivered, or kStall / kTimeout.
  int ControlIn(uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> reply);
  // A vendor request with a host-to-device data stage. Returns the bytes taken.
  int ControlOut(uint8_t request, uint16_t value, uint16_t index, std::span<const uint8_t> data);

  // State, for tests and the image store of the maker's flavours.
  bool LinesDriven() const { return connected_; }
  bool LongAddressing() const { return longAddressing_; }
  uint32_t SckHz() const { return sckHz_; }
  std::vector<uint8_t>& Image() { return image_; }
  bool ImageFinished() const { return imageFinished_; }

 private:
  std::array<uint8_t, 4> Isp(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  void SetResetAsserted(bool asserted);
  void Connect(uint16_t value);
  void Disconnect(uint16_t value);
  uint8_t EnableProgramming();
  uint32_t BlockAddress(uint16_t value) const;
  // The maker's flavours after a CONNECT naming chip class 1 (AT89S).
  bool At89sForms() const;
  void UpdateExtendedAddress(uint32_t address);
  uint8_t ReadFlashByte(uint32_t address);
  void FlushPage(uint32_t address, uint8_t lastByte);
  void WriteFlashByte(uint32_t address, uint8_t data);
  void WriteEepromByte(uint32_t address, uint8_t data);
  void PollFlash(uint32_t address, int busyValue, uint8_t expected);
  void WaitForFlash(uint32_t address, uint8_t data, uint8_t busyValue);
  void WaitUs(double us);
  void BeginRequest();
  void Log(const std::string& line) const;
  void LogRequest(bool in, uint8_t request, uint16_t value, uint16_t index, size_t length, int result,
                  std::span<const uint8_t> bytes) const;

  Clock& clock_;
  VirtualClock* virtual_;  // time passes at once on these two
  DeviceClock* device_;
  usbasp::Flavour flavour_;
  SpiChip* chip_;
  Hooks hooks_;
  uint32_t latencyUs_ = 0;

  uint8_t sckOption_ = 0;    // from SETISPSCK, used at the next CONNECT
  uint32_t sckHz_ = 375000;  // SCK of the current connection
  double instructionUs_ = 32e6 / 375000;
  bool connected_ = false;        // ISP lines driven
  bool resetActiveHigh_ = false;  // AT89S through the maker's firmware
  uint8_t chipClass_ = 0;
  bool longAddressing_ = false;
  uint32_t address_ = 0;          // running byte address of block requests
  int32_t extendedAddress_ = -1;  // last 4D byte sent since CONNECT; -1 = none
  uint16_t pageSize_ = 0;
  uint16_t pageCounter_ = 0;
  std::vector<uint8_t> image_;
  bool imageFinished_ = false;
};

}  // namespace quorvel::sim
