// The pin-test commands of the maker's HID programmer (the CHECKIO page): the
// socket pin test of the high-voltage model and the ISP line test of the ISP
// model. Both are utility commands (0x0F) whose reply byte 7 tells whether the
// pin reads active; number 0 releases whatever pin was driven.
#pragma once

#include <cstdint>

#include "programmers/hid/hid_packets.h"

namespace quorvel::hid {

constexpr uint8_t kPinTestCode = 0x0F;  // the utility command

// [1, 0x0F, 0x02, 0, 0, pin, 0, 0]; pin 1..45, or 0.
CommandPacket SocketPinTest(uint8_t pin);
// [1, 0x0F, 0x00, 0, 0x01, line, 0, 0]; line 1..6, or 0.
CommandPacket IspLineTest(uint8_t line);
// Reply byte 7 nonzero: the pin or line is active. The preset reply of a
// failed read (report id 1, zeros) reads inactive.
inline bool PinActive(const CommandPacket& reply) { return reply[7] != 0; }

}  // namespace quorvel::hid
