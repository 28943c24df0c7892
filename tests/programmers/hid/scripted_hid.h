// A HidBackend that plays a script: one programmer at one path, and every
// feature report the host moves must be the next step of the script. Anything
// else fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/hw/hid_backend.h"
#include "programmers/hid/hid_packets.h"

namespace quorvel::test {

class ScriptedHid final : public HidBackend {
 public:
  struct Step {
    bool set = true;
    std::vector<uint8_t> bytes;  // set: the exact report; get: report id, then the reply data
    size_t length = 0;           // get: the length asked for
    bool fail = false;
  };

  ~ScriptedHid() override {
    EXPECT_TRUE(script.empty()) << script.size() << " scripted reports were not sent";
    EXPECT_EQ(openHandles, 0) << "device left open";
  }

  // The host sends this packet.
  template <size_t N>
  ScriptedHid& Set(const std::array<uint8_t, N>& packet, bool fail = false) {
    script.push_back({true, std::vector<uint8_t>(packet.begin(), packet.end()), N, fail});
    return *this;
  }
  // The host reads report `id` of `length` bytes; the device answers `data`.
  ScriptedHid& Get(uint8_t id, size_t length, std::vector<uint8_t> data = {}, bool fail = false) {
    data.resize(length, 0);
    data.insert(data.begin(), id);
    script.push_back({false, std::move(data), length, fail});
    return *this;
  }
  // SPI transfer: the packet, then the 8-byte reply.
  ScriptedHid& Spi(const hid::CommandPacket& packet, std::vector<uint8_t> reply = {}) {
    Set(packet);
    return Get(1, 8, std::move(reply));
  }

  std::vector<std::string> EnumeratePaths() override { return {"hid0"}; }
  Handle Open(const std::string&) override {
    ++openHandles;
    return 7;
  }
  bool GetAttributes(Handle, uint16_t& v, uint16_t& p) override {
    v = 0x03EB, p = 0xC8B4;
    return true;
  }
  bool GetManufacturer(Handle, std::u16string& t) override {
    t = u"morvantlabs";
    return true;
  }
  bool GetProduct(Handle, std::u16string& t) override {
    t = u"VEVAVI";
    return true;
  }
  bool SetFeature(Handle, const uint8_t* data, size_t length) override {
    std::vector<uint8_t> sent(data, data + length);
    if (script.empty()) {
      ADD_FAILURE() << "unexpected report " << Hex(sent);
      return false;
    }
    Step step = script.front();
    script.pop_front();
    if (!step.set || step.bytes != sent) {
      ADD_FAILURE() << "report " << ++count << ": sent " << Hex(sent) << ", expected "
                    << (step.set ? Hex(step.bytes) : "a read of report " + std::to_string(step.bytes[0]));
      return false;
    }
    ++count;
    return !step.fail;
  }
  bool GetFeature(Handle, uint8_t* data, size_t length) override {
    if (script.empty()) {
      ADD_FAILURE() << "unexpected read of report " << int(data[0]);
      return false;
    }
    Step step = script.front();
    script.pop_front();
    ++count;
    if (step.set || step.bytes[0] != data[0] || step.length != length) {
      ADD_FAILURE() << "report " << count << ": read of report " << int(data[0]) << " length " << length
                    << " not expected";
      return false;
    }
    std::memcpy(data, step.bytes.data() + 1, length);
    return !step.fail;
  }
  void Close(Handle) override { --openHandles; }

  static std::string Hex(const std::vector<uint8_t>& v) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < v.size() && i < 12; ++i) {
      std::snprintf(b, sizeof b, "%02X ", v[i]);
      s += b;
    }
    if (v.size() > 12) s += "... (" + std::to_string(v.size()) + " bytes)";
    return s;
  }

  std::deque<Step> script;
  int openHandles = 0;
  int count = 0;
};

}  // namespace quorvel::test
