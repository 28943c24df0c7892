// The pin tests over the open HID programmer. As the CHECKIO page has always
// done, a reply that cannot be read is not an error: the preset reply (report
// id 1, zeros) leaves the pin inactive.
#include "programmers/hid/hid_protocol.h"
#include "programmers/hid/pin_test_packets.h"

namespace quorvel::hid {

bool HidProtocol::SocketPinTest(uint8_t pin, bool& active) {
  CommandPacket reply{};
  const bool sent = Write(hid::SocketPinTest(pin));
  if (sent) Read8(reply);
  active = PinActive(reply);
  return sent;
}

bool HidProtocol::IspLineTest(uint8_t line, bool& active) {
  CommandPacket reply{};
  const bool sent = Write(hid::IspLineTest(line));
  if (sent) Read8(reply);
  active = PinActive(reply);
  return sent;
}

}  // namespace quorvel::hid
