// The parallel and serial cable models, driven the way a bit-bang programmer
// drives real ports: one register write or modem-line change per pin edge.
#include <gtest/gtest.h>

#include <functional>

#include "sim/cable_station.h"
#include "sim/sim_parallel_port.h"
#include "sim/sim_serial_lines.h"
#include "tests/sim/sim_parts.h"

namespace quorvel::sim::test {
namespace {

// The pins as a test programmer sees them.
struct Pins {
  std::function<void(bool)> reset, sck, mosi;
  std::function<bool()> miso;
};

// Mode 0, most significant bit first: MISO read before the rising edge.
uint8_t Shift(Pins& p, uint8_t out) {
  uint8_t in = 0;
  for (int i = 0; i < 8; ++i) {
    in = static_cast<uint8_t>(in << 1 | (p.miso() ? 1 : 0));
    p.mosi((out & 0x80) != 0);
    p.sck(true);
    p.sck(false);
    out = static_cast<uint8_t>(out << 1);
  }
  return in;
}

Reply Instruction(Pins& p, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return {Shift(p, b0), Shift(p, b1), Shift(p, b2), Shift(p, b3)};
}

// Reads the signature of an AVR part with RESET driven at the given active level.
std::array<uint8_t, 3> AvrSignature(Pins& p, bool resetActive) {
  p.mosi(false);
  p.sck(false);
  p.reset(!resetActive);
  p.reset(resetActive);
  EXPECT_EQ(Instruction(p, 0xAC, 0x53, 0, 0)[2], 0x53);
  std::array<uint8_t, 3> sig{};
  for (uint8_t k = 0; k < 3; ++k) sig[k] = Instruction(p, 0x30, 0, k, 0)[3];
  return sig;
}

Pins ParallelPins(SimParallelPort& port, const ParallelCable& cable, uint16_t base) {
  auto set = [&port, base](uint8_t index, bool level) {
    const uint16_t reg = index < 8 ? base : base + 2;
    const unsigned bit = index < 8 ? index : index - 8u;
    uint8_t v = port.In(reg);
    v = level ? static_cast<uint8_t>(v | 1u << bit) : static_cast<uint8_t>(v & ~(1u << bit));
    port.Out(reg, v);
  };
  Pins p;
  p.reset = [set, cable](bool l) { set(cable.reset, l); };
  p.sck = [set, cable](bool l) { set(cable.sck, l); };
  p.mosi = [set, cable](bool l) { set(cable.mosi, l); };
  p.miso = [&port, cable, base]() {
    const bool bit = (port.In(base + 1) >> cable.miso) & 1;
    return cable.miso == 7 ? !bit : bit;  // the port hardware inverts status bit 7
  };
  return p;
}

TEST(SimParallelPort, PortCheckWorksOnlyAtTheConfiguredAddress) {
  SimParallelPort port(nullptr, ParallelCable{}, 0x378);
  for (uint16_t base : {uint16_t{0x378}, uint16_t{0x278}}) {
    ASSERT_TRUE(port.Acquire(base));
    port.Out(base + 2, 0);
    port.Out(base, 0x08);
    const bool first = port.In(base) == 0x08;
    port.Out(base, 0x40);
    const bool second = port.In(base) == 0x40;
    EXPECT_EQ(first && second, base == 0x378) << std::hex << base;
  }
}

TEST(SimParallelPort, StatusBitSevenIsInvertedAndUnusedInputsFloatHigh) {
  VirtualClock clock;
  auto chip = Make(Atmega328p(), clock);
  ParallelCable cable;
  cable.miso = 7;
  SimParallelPort port(chip.get(), cable, 0x378);
  port.Acquire(0x378);
  // Nothing drives MISO yet: every input pin high, so bit 7 reads 0.
  EXPECT_EQ(port.In(0x379), 0x7F);
}

TEST(SimParallelPort, ControlBitsZeroOneAndThreeAreInvertedAtThePins) {
  SimParallelPort port(nullptr, ParallelCable{}, 0x378);
  port.Acquire(0x378);
  port.Out(0x37A, 0x00);
  EXPECT_TRUE(port.OutputPinLevel(8));
  EXPECT_TRUE(port.OutputPinLevel(9));
  EXPECT_FALSE(port.OutputPinLevel(10));
  EXPECT_TRUE(port.OutputPinLevel(11));
  EXPECT_EQ(port.In(0x37A), 0x00) << "the register reads back as written";
}

TEST(SimParallelPort, AvrSignatureThroughEveryKindOfPin) {
  struct Case {
    ParallelCable cable;
    bool resetActive;  // register level that holds the chip in reset
  } cases[] = {
      {{7, 4, 5, 6, false}, false},   // data pins, MISO on status bit 6
      {{0, 1, 2, 7, false}, false},   // MISO on the inverted status bit 7
      {{10, 3, 4, 3, false}, false},  // RESET on control bit 2 (not inverted), MISO on bit 3
      {{8, 5, 6, 5, false}, true},    // RESET on control bit 0: inverted, so the register level 1 holds reset
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    auto chip = Make(Atmega328p(), clock);
    SimParallelPort port(chip.get(), c.cable, 0x378, &clock);
    ASSERT_TRUE(port.Acquire(0x378));
    Pins pins = ParallelPins(port, c.cable, 0x378);
    EXPECT_EQ(AvrSignature(pins, c.resetActive), (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}))
        << "reset " << int(c.cable.reset) << " miso " << int(c.cable.miso);
    EXPECT_GT(clock.NowNs(), 0u) << "port accesses take bus time";
  }
}

TEST(SimParallelPort, AnExtraClockPulseRealignsTheFrameWithinEightAttempts) {
  VirtualClock clock;
  auto chip = Make(Atmega328p(), clock);
  ParallelCable cable;
  SimParallelPort port(chip.get(), cable, 0x378, &clock);
  port.Acquire(0x378);
  Pins pins = ParallelPins(port, cable, 0x378);
  pins.sck(false);
  pins.reset(true);
  pins.reset(false);
  // Knock the frame off by three bits.
  for (int i = 0; i < 3; ++i) {
    pins.sck(true);
    pins.sck(false);
  }
  int attempts = 0;
  while (attempts < 32 && Instruction(pins, 0xAC, 0x53, 0, 0)[2] != 0x53) {
    ++attempts;
    pins.sck(true);
    pins.sck(false);
  }
  EXPECT_GT(attempts, 0);
  EXPECT_LE(attempts, 8);
  EXPECT_EQ(Instruction(pins, 0x30, 0, 1, 0)[3], 0x95);
}

TEST(SimParallelPort, MosiIsSampledOnTheRisingEdgeOnly) {
  VirtualClock clock;
  auto chip = Make(Atmega328p(), clock);
  ParallelCable cable;
  SimParallelPort port(chip.get(), cable, 0x378, &clock);
  port.Acquire(0x378);
  Pins pins = ParallelPins(port, cable, 0x378);
  Pins noisy = pins;
  // MOSI toggles while SCK is high; the chip must keep the level of the rising edge.
  noisy.sck = [&pins](bool level) {
    pins.sck(level);
    if (level) pins.mosi(false);
  };
  pins.sck(false);
  pins.reset(true);
  pins.reset(false);
  EXPECT_EQ(Instruction(noisy, 0xAC, 0x53, 0, 0)[2], 0x53);
}

TEST(SimSerialLines, AvrAndAt89sThroughTheModemLines) {
  struct Case {
    SerialCable cable;
    uint32_t misoBit;
  } cases[] = {
      {{2, 0, 1, 0, true}, SerialLines::kCts},
      {{0, 1, 2, 1, true}, SerialLines::kDsr},
      {{1, 2, 0, 2, true}, SerialLines::kRi},
      {{2, 1, 0, 3, true}, SerialLines::kCd},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    auto avr = Make(Atmega328p(), clock);
    SimSerialLines lines(avr.get(), c.cable, {"/dev/ttyS0", "/dev/ttyS1"}, &clock);
    ASSERT_TRUE(lines.Open("/dev/ttyS0"));
    auto set = [&lines](uint8_t line, bool on) {
      ASSERT_TRUE(line == 0 ? lines.SetRts(on) : line == 1 ? lines.SetDtr(on) : lines.SetBreak(on));
    };
    Pins pins;
    pins.reset = [&, c](bool l) { set(c.cable.reset, l); };
    pins.sck = [&, c](bool l) { set(c.cable.sck, l); };
    pins.mosi = [&, c](bool l) { set(c.cable.mosi, l); };
    pins.miso = [&, c]() {
      uint32_t status = 0;
      EXPECT_TRUE(lines.GetModemStatus(status));
      return (status & c.misoBit) != 0;
    };
    // The cable inverts RESET: line level 1 holds the AVR in reset.
    EXPECT_EQ(AvrSignature(pins, true), (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F})) << "miso " << c.misoBit;
    lines.Close();
  }
  // The AT89S reset is active high: behind the inverting cable, line level 0 holds it.
  VirtualClock clock;
  auto s51 = Make(At89s51(), clock);
  SerialCable cable;
  SimSerialLines lines(s51.get(), cable, {"/dev/ttyS0"}, &clock);
  ASSERT_TRUE(lines.Open("/dev/ttyS0"));
  Pins pins;
  pins.reset = [&](bool l) { lines.SetBreak(l); };
  pins.sck = [&](bool l) { lines.SetRts(l); };
  pins.mosi = [&](bool l) { lines.SetDtr(l); };
  pins.miso = [&]() {
    uint32_t status = 0;
    lines.GetModemStatus(status);
    return (status & SerialLines::kCts) != 0;
  };
  pins.reset(true);
  pins.reset(false);
  EXPECT_EQ(Instruction(pins, 0xAC, 0x53, 0, 0)[3], 0x69);
}

TEST(SimSerialLines, PortsAreExclusiveAndLinesNeedAnOpenPort) {
  SimSerialLines lines(nullptr, SerialCable{}, {"/dev/ttyS0", "/dev/ttyUSB0"});
  lines.HoldByOtherProgram("/dev/ttyUSB0");
  EXPECT_EQ(lines.ListPorts(), (std::vector<std::string>{"/dev/ttyS0"}));
  EXPECT_FALSE(lines.Open("/dev/ttyUSB0"));
  EXPECT_FALSE(lines.Open("/dev/ttyS9"));
  uint32_t status = 0;
  EXPECT_FALSE(lines.SetRts(true));
  EXPECT_FALSE(lines.GetModemStatus(status));
  ASSERT_TRUE(lines.Open("/dev/ttyS0"));
  EXPECT_FALSE(lines.Open("/dev/ttyS0")) << "already open";
  EXPECT_TRUE(lines.SetDtr(true));
  EXPECT_TRUE(lines.GetModemStatus(status));
  EXPECT_EQ(status, SerialLines::kCts) << "nothing attached: MISO floats high";
  lines.Close();
  EXPECT_FALSE(lines.SetDtr(true));
}

}  // namespace
}  // namespace quorvel::sim::test

namespace quorvel::sim::test {
namespace {

TEST(CableStation, WiresTheNamedChipToBothPortsWithTheChosenPins) {
  VirtualClock clock;
  SimOptions options;
  options.chip = "ATmega328P";
  options.dataDir = std::string(QUORVEL_SOURCE_DIR) + "/data";
  options.fault = "transfer:3,transfer:7";
  CableWiring wiring;
  wiring.parallel = {0, 1, 2, 6, false};
  std::string error;
  auto station = MakeCableStation(options, clock, wiring, &error);
  ASSERT_NE(station, nullptr) << error;
  // Both ports count their line operations and register accesses as
  // transfers of the one plan: the third and the seventh fail.
  ASSERT_TRUE(station->serial->Open("/dev/ttyS0"));
  EXPECT_TRUE(station->serial->SetRts(true));
  EXPECT_TRUE(station->serial->SetDtr(true));
  EXPECT_FALSE(station->serial->SetBreak(true));
  EXPECT_TRUE(station->serial->SetBreak(true));
  // Lines left up outlive the close, and the chip sits on both ports: down first.
  EXPECT_TRUE(station->serial->SetRts(false));
  EXPECT_TRUE(station->serial->SetDtr(false));
  station->serial->Close();
  ASSERT_TRUE(station->parallel->Acquire(0x378));
  station->parallel->Out(0x378, 0x5A);
  EXPECT_TRUE(station->parallel->TakeFailure());
  EXPECT_EQ(station->parallel->DataRegister(), 0x00) << "a failed write changes nothing";
  EXPECT_FALSE(station->parallel->TakeFailure()) << "told once";
  Pins pins = ParallelPins(*station->parallel, wiring.parallel, 0x378);
  EXPECT_EQ(AvrSignature(pins, false), (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}));

  options.fault = "nonsense";
  EXPECT_EQ(MakeCableStation(options, clock, wiring, &error), nullptr);
  options.fault.clear();
  options.chip = "NoSuchChip";
  EXPECT_EQ(MakeCableStation(options, clock, wiring, &error), nullptr);
  EXPECT_NE(error.find("NoSuchChip"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::sim::test
