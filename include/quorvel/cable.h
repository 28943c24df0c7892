// The bit-bang cables' configuration as the drivers take it: which cable is
// tried after the USB programmers, the port it sits on, one connector line per
// programming signal, the register values written when the cable opens and
// closes, and the lines a buffer or transistor stage turns over.
//
// Front ends build it from their own texts once (the settings file, the
// CONFIG page, the command line's options: station::ToCableConfig) and hand
// it to the station; the drivers read nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

enum class CableKind : uint8_t { None, Parallel, Serial };

// Outputs of the parallel port: the data register's bits D0-D7 (pins 2-9),
// then the control register's bits C0-C3 (pins 1, 14, 16, 17).
enum class ParallelOutput : uint8_t { D0, D1, D2, D3, D4, D5, D6, D7, C0, C1, C2, C3 };
// Inputs: the status register's bits S3-S7 (pins 15, 13, 12, 10, 11); the
// value is the bit's number.
enum class ParallelInput : uint8_t { S3 = 3, S4, S5, S6, S7 };
// Modem-control lines of a serial port: RTS, DTR and TXD (held in or out of
// the break state) drive, CTS, DSR, RI and CD read.
enum class SerialOutput : uint8_t { Rts, Dtr, Txd };
enum class SerialInput : uint8_t { Cts, Dsr, Ri, Cd };

// Bits of a cable's inverted lines.
inline constexpr uint8_t kInvertReset = 0x01, kInvertMosi = 0x02, kInvertSck = 0x04, kInvertMiso = 0x08;

// The MISO lists of the CONFIG page and the command line count the status
// bits from S3: list index 0 is S3.
constexpr ParallelInput ParallelInputAt(int listIndex) {
  return static_cast<ParallelInput>(3 + (listIndex < 0 ? 0 : listIndex > 4 ? 4 : listIndex));
}
constexpr int ListIndexOf(ParallelInput input) { return static_cast<int>(input) - 3; }

struct ParallelCableConfig {
  // The port as the operator named it (the messages repeat it), and its base
  // address. A ppdev device path is the station's business: the address then
  // stays 0x378 and the station's port is bound to the device.
  std::string port = "0x378";
  uint16_t address = 0x378;
  ParallelOutput reset = ParallelOutput::D7, mosi = ParallelOutput::D5, sck = ParallelOutput::D4;
  ParallelInput miso = ParallelInput::S6;
  // Whole register values for the cable's wiring (buffer enables, target
  // power), written at open (Begin) and at close (End).
  uint8_t dataBegin = 0x04, dataEnd = 0x0C, controlBegin = 0x00, controlEnd = 0x00;
  uint8_t inverted = 0;  // kInvert* bits
};

struct SerialCableConfig {
  std::string port = "/dev/ttyS0";
  SerialOutput reset = SerialOutput::Rts, mosi = SerialOutput::Dtr, sck = SerialOutput::Txd;
  SerialInput miso = SerialInput::Cts;
  uint8_t inverted = kInvertReset;  // the usual transistor on RESET
};

struct CableConfig {
  CableKind kind = CableKind::None;
  ParallelCableConfig parallel;
  SerialCableConfig serial;
  // A text of the parallel cable's settings that is no number, as the edge
  // that built this found it (the first one, in the CONFIG page's order):
  // the parallel cable then refuses to open and says so.
  std::optional<std::string> unreadable;
};

}  // namespace quorvel
