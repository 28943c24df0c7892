// Host-side helpers for the simulated HID programmer tests: a programmer
// model behind a SimHidBackend, and the reports built by hand from the wire
// layout (never by the host's own code).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "sim/faults.h"
#include "sim/hid_firmware.h"
#include "sim/hid_sim_backend.h"

namespace quorvel::sim::test {

class HidRig {
 public:
  using Reply = std::array<uint8_t, 8>;

  void Build(HidProgrammerModel::Setup setup, SpiChip* chip, HvSocket* hv = nullptr) {
    model = std::make_shared<HidProgrammerModel>(clock, setup, chip, hv);
    model->SetFaults(&faults);
    backend.Attach("sim:hid/0", model);
    handle = backend.Open("sim:hid/0");
    ASSERT_NE(handle, HidBackend::kInvalid);
  }

  // Command report: code, then packet bytes 2.. (zero-filled to 8 bytes).
  bool Cmd(std::vector<uint8_t> codeAndParams) {
    std::array<uint8_t, 8> r{};
    r[0] = 1;
    for (size_t i = 0; i < codeAndParams.size() && i < 7; ++i) r[1 + i] = codeAndParams[i];
    return backend.SetFeature(handle, r.data(), r.size());
  }
  Reply ReadReply() {
    Reply r{};
    r[0] = 1;
    EXPECT_TRUE(backend.GetFeature(handle, r.data(), r.size()));
    return r;
  }
  Reply Ask(std::vector<uint8_t> codeAndParams) {
    EXPECT_TRUE(Cmd(std::move(codeAndParams)));
    return ReadReply();
  }
  Reply Spi(std::array<uint8_t, 5> out, uint8_t control) {
    return Ask({0x0E, out[0], out[1], out[2], out[3], out[4], control});
  }
  bool Data(uint32_t address, uint8_t mask, uint8_t flags, uint8_t memory, const std::vector<uint8_t>& bytes) {
    std::array<uint8_t, 136> p{};
    p[0] = 2;
    p[1] = address & 0xFF;
    p[2] = (address >> 8) & 0xFF;
    p[3] = (address >> 16) & 0xFF;
    p[4] = mask;
    p[5] = flags;
    p[6] = memory;
    for (size_t i = 0; i < 128; ++i) p[8 + i] = i < bytes.size() ? bytes[i] : 0xFF;
    return backend.SetFeature(handle, p.data(), p.size());
  }
  std::vector<uint8_t> Block(uint8_t id = 3, size_t length = 128) {
    std::vector<uint8_t> b(length, 0);
    b[0] = id;
    if (!backend.GetFeature(handle, b.data(), b.size())) return {};
    return b;
  }
  // The AVR programming-enable sequence of the ISP mode at speed `speed`.
  Reply EnterAvr(uint8_t speed = 1) {
    EXPECT_TRUE(Cmd({0x0D, 1, speed, 0x20, 0xA0, 0x40, 0xC0}));
    EXPECT_TRUE(Cmd({0x0D, 0, speed, 0x20, 0xA0, 0x40, 0xC0}));
    return Spi({0xAC, 0x53, 0x00, 0x00, 0x00}, 4);
  }

  VirtualClock clock;
  FaultPlan faults;
  SimHidBackend backend;
  std::shared_ptr<HidProgrammerModel> model;
  HidBackend::Handle handle = HidBackend::kInvalid;
};

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

}  // namespace quorvel::sim::test
