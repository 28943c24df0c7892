#include "programmers/hid/pin_test_packets.h"

namespace quorvel::hid {

CommandPacket SocketPinTest(uint8_t pin) { return Command(kPinTestCode, {0x02, 0, 0, pin}); }

CommandPacket IspLineTest(uint8_t line) { return Command(kPinTestCode, {0x00, 0, 0x01, line}); }

}  // namespace quorvel::hid
