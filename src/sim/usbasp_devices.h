// The USB side of the simulated USBasp programmers that the stand-in libusb
// library presents: which devices sit on which bus, and their descriptors.
//
// QUORVEL_SIM_DEVICES lists the devices, separated by ';', each as
//   BUS,VID,PID,MANUFACTURER,PRODUCT[,FLAG...]
// BUS is a bus number (buses appear in the order of their first device),
// VID and PID are hexadecimal, the strings are UTF-8 (no ',' or ';'), and the
// flags are "noopen" (usb_open fails), "nostrings" (string descriptor
// requests stall), "state=FILE" (the device's own chip state file instead of
// QUORVEL_SIM_STATE) and "fault=ITEM" (one item of a fault plan for this
// device alone instead of QUORVEL_SIM_FAULT; may repeat). A device whose product string is "ROVerev" or "RUDura" runs
// the maker's firmware, any other the genuine one. Example:
//   1,03eb,c7b4,morvantlabs,ROVerevX;2,16c0,05dc,www.fischl.de,USBasp
// Without the variable there is one bus with one programmer, identified by
// QUORVEL_SIM_PRODUCT (see usbasp::IdentityFor).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sim {

struct SimUsbDevice {
  int bus = 1;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer;  // UTF-8
  std::string product;       // UTF-8
  bool openFails = false;
  bool stringsFail = false;
  std::string stateFile;  // empty: the simulation's state file
  std::string fault;      // empty: the simulation's fault plan
};

// False with a message in `error` on a malformed list; `devices` is then empty.
bool ParseDeviceList(std::string_view text, std::vector<SimUsbDevice>& devices, std::string* error = nullptr);

// The single programmer presented without a device list.
SimUsbDevice DefaultDevice(std::string_view productString);

// A string descriptor: bLength, 3, the text in UTF-16LE (cut to the 126 units
// a descriptor can hold). Bytes that are not valid UTF-8 are taken as Latin-1.
std::vector<uint8_t> StringDescriptor(std::string_view utf8);
// String descriptor 0: the one language the devices speak, 0x0409.
std::vector<uint8_t> LanguageDescriptor();

}  // namespace quorvel::sim
