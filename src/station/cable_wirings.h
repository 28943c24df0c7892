// Named wirings of the bit-bang cables (data/cables.txt): each gives a cable,
// its four lines with the lines the cable inverts, and for the parallel cable
// the Begin and End register values. The command line (--cable-wiring), the
// CONFIG page and the README list the same file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::station {

struct NamedWiring {
  std::string name;
  std::string about;
  bool serial = false;  // the serial cable, else the parallel cable
  // The CONFIG page's list indexes: parallel outputs 0-7 data bits, 8-11
  // control bits 0-3, MISO 0-4 status bits 3-7; serial outputs 0 RTS, 1 DTR,
  // 2 TXD, MISO 0 CTS, 1 DSR, 2 RI, 3 CD.
  int reset = 0, sck = 0, mosi = 0, miso = 0;
  uint8_t inverted = 0;  // kInvert* bits
  // Parallel cable only.
  uint8_t dataBegin = 0, controlBegin = 0, dataEnd = 0, controlEnd = 0;
};

// The wirings of `text` in file order; false with `error` (naming the line)
// on anything it cannot read.
bool ParseWirings(std::string_view text, std::vector<NamedWiring>& wirings, std::string& error);

// cables.txt of the data folder `folder`.
bool LoadWirings(const std::string& folder, std::vector<NamedWiring>& wirings, std::string& error);

// By name, case-insensitive; null when there is none.
const NamedWiring* FindWiring(const std::vector<NamedWiring>& wirings, std::string_view name);

// "stk200, dapa, ..." for messages.
std::string WiringNames(const std::vector<NamedWiring>& wirings);

}  // namespace quorvel::station
