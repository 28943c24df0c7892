// The Linux port layers (ppdev, termios modem lines) against a stand-in of
// the kernel's ioctl surface: which device is opened and claimed, the
// register writes and modem-line changes in order, and the reasons given when
// a port cannot be had. The cables are driven through them as a connect does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "programmers/bitbang/parallel_cable.h"
#include "programmers/bitbang/ppdev_port.h"
#include "programmers/bitbang/serial_cable.h"
#include "programmers/bitbang/termios_lines.h"
#include "tests/support/recording_port.h"

namespace quorvel::bitbang {
namespace {

// The kernel as the port layers see it: devices that open or refuse, the
// parport entries of /proc, one parallel port's registers and one serial
// port's modem inputs. Every call is written down in order, with its time.
class StandInKernel final : public PortSystem {
 public:
  struct Device {
    int openError = 0;   // errno of open
    int claimError = 0;  // errno of PPCLAIM
  };

  explicit StandInKernel(const Clock& clock) : clock_(clock) {}

  int Open(const std::string& path, int) override {
    Note("open " + path);
    const auto it = devices.find(path);
    if (it == devices.end()) return -ENOENT;
    if (it->second.openError) return -it->second.openError;
    open_ = path;
    return 7;
  }
  void Close(int) override { Note("close"); }

  int Ioctl(int, unsigned long request, void* arg) override {
    auto* byte = static_cast<unsigned char*>(arg);
    auto* bits = static_cast<int*>(arg);
    switch (request) {
      case PPEXCL: Note("PPEXCL"); return 0;
      case PPCLAIM: {
        Note("PPCLAIM");
        const int error = devices[open_].claimError;
        return error ? -error : 0;
      }
      case PPRELEASE: Note("PPRELEASE"); return 0;
      case PPRDATA:
        *byte = data;
        Note("PPRDATA");
        return 0;
      case PPRSTATUS:
        *byte = status;
        Note("PPRSTATUS");
        return 0;
      case PPRCONTROL:
        *byte = control;
        Note("PPRCONTROL");
        return 0;
      case PPWDATA:
        data = *byte;
        Note("PPWDATA " + Hex(data));
        return 0;
      case PPWCONTROL:
        control = *byte;
        Note("PPWCONTROL " + Hex(control));
        return 0;
      case TIOCEXCL: Note("TIOCEXCL"); return devices[open_].claimError ? -devices[open_].claimError : 0;
      case TIOCMBIS: Note("TIOCMBIS " + Lines(*bits)); return 0;
      case TIOCMBIC: Note("TIOCMBIC " + Lines(*bits)); return 0;
      case TIOCSBRK: Note("TIOCSBRK"); return 0;
      case TIOCCBRK: Note("TIOCCBRK"); return 0;
      case TIOCMGET:
        *bits = modemInputs;
        Note("TIOCMGET");
        return 0;
      case TCGETS: {
        termios t{};
        t.c_cflag = cflag;
        *static_cast<termios*>(arg) = t;
        Note("TCGETS");
        return 0;
      }
      case TCSETS:
        cflag = static_cast<termios*>(arg)->c_cflag;
        Note(cflag & HUPCL ? "TCSETS" : "TCSETS without HUPCL");
        return 0;
      default: Note("ioctl ?"); return -ENOTTY;
    }
  }

  bool ReadText(const std::string& path, std::string& text) override {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  }
  std::vector<std::string> ListFolder(const std::string& folder) override { return folders[folder]; }
  std::string GroupOf(const std::string& path) override { return groups[path]; }

  // Calls from `first` on, without the register reads (the line changes alone).
  std::vector<std::string> Writes(size_t first = 0) const {
    std::vector<std::string> out;
    for (size_t i = first; i < calls.size(); ++i)
      if (calls[i] != "PPRDATA" && calls[i] != "PPRCONTROL") out.push_back(calls[i]);
    return out;
  }
  // Index of the first call equal to `call` at or after `from`.
  size_t Find(const std::string& call, size_t from = 0) const {
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i] == call) return i;
    return calls.size();
  }
  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }

  std::map<std::string, Device> devices;
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> folders;
  std::map<std::string, std::string> groups;
  std::vector<std::string> calls;
  std::vector<uint64_t> times;  // of each call
  uint8_t data = 0, control = 0, status = 0x7F;
  int modemInputs = 0;
  tcflag_t cflag = CS8 | CREAD | HUPCL;  // a port as the system opens it

 private:
  static std::string Hex(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
  }
  static std::string Lines(int bits) {
    std::string text;
    if (bits & TIOCM_RTS) text += "RTS";
    if (bits & TIOCM_DTR) text += text.empty() ? "DTR" : "+DTR";
    return text;
  }
  void Note(std::string call) {
    calls.push_back(std::move(call));
    times.push_back(clock_.NowNs());
  }

  const Clock& clock_;
  std::string open_;
};

class PortLayers : public testing::Test {
 protected:
  PortLayers() : kernel(clock) {
    kernel.folders["/proc/sys/dev/parport"] = {"default", "parport1", "parport0"};
    kernel.files["/proc/sys/dev/parport/parport0/base-addr"] = "888\t1912\n";
    kernel.files["/proc/sys/dev/parport/parport1/base-addr"] = "632\t1656\n";
    kernel.devices["/dev/parport0"] = {};
    kernel.devices["/dev/parport1"] = {};
    kernel.devices["/dev/null"] = {0, ENOTTY};  // opens, but takes no ppdev ioctl
    kernel.groups["/dev/parport0"] = "lp";
    kernel.folders["/dev"] = {"ttyS1", "ttyACM0", "ttyS0", "ttyUSB0", "ttyS10", "ttySX", "tty1", "sda"};
    kernel.devices["/dev/ttyS0"] = {EIO, 0};  // no UART behind it
    kernel.devices["/dev/ttyS1"] = {};
    kernel.devices["/dev/ttyS10"] = {};
    kernel.devices["/dev/ttyUSB0"] = {};
    kernel.devices["/dev/ttyACM0"] = {EBUSY, 0};
    kernel.groups["/dev/ttyUSB0"] = "dialout";
  }

  // A context set up as a connect leaves it for the cable.
  std::unique_ptr<ProgrammingContext> Context(ParallelPort* lpt, SerialLines* serial) {
    auto ctx = std::make_unique<ProgrammingContext>(port, Hardware{.clock = &clock, .parallel = lpt, .serial = serial});
    ctx->BitDelayUs = 0;
    ctx->ChipInfo.WD_RESET = 0;
    return ctx;
  }

  VirtualClock clock;
  test::RecordingPort port;
  StandInKernel kernel;
};

TEST_F(PortLayers, ParallelPortsAreFoundByTheirBaseAddress) {
  const std::vector<ParallelPortEntry> ports = FindParallelPorts(kernel);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].device, "/dev/parport0");
  EXPECT_EQ(ports[0].base, 0x378);
  EXPECT_EQ(ports[1].device, "/dev/parport1");
  EXPECT_EQ(ports[1].base, 0x278);

  PpdevParallelPort byAddress(std::string(), kernel);
  ASSERT_TRUE(byAddress.Acquire(0x278));
  EXPECT_EQ(byAddress.Device(), "/dev/parport1");
  byAddress.Out(0x278, 0x5A);
  byAddress.Out(0x279, 0x11);  // the status register takes nothing
  byAddress.Out(0x27A, 0x0B);
  kernel.status = 0x87;
  EXPECT_EQ(byAddress.In(0x279), 0x87);
  EXPECT_EQ(byAddress.In(0x27B), 0xFF) << "no register there";
  byAddress.Release();
  EXPECT_EQ(kernel.Writes(), (std::vector<std::string>{"open /dev/parport1", "PPEXCL", "PPCLAIM", "PPWDATA 5A",
                                                       "PPWCONTROL 0B", "PPRSTATUS", "PPRELEASE", "close"}));

  // A device named directly: the address only places the registers.
  kernel.calls.clear();
  PpdevParallelPort byDevice("/dev/parport0", kernel);
  ASSERT_TRUE(byDevice.Acquire(0x3BC));
  byDevice.Out(0x3BC, 0x01);
  EXPECT_EQ(kernel.Writes(), (std::vector<std::string>{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPWDATA 01"}));
}

TEST_F(PortLayers, APortThatCannotBeHadSaysWhichAndWhy) {
  struct Case {
    const char* name;
    std::string device;  // empty: by address
    uint16_t base;
    StandInKernel::Device parport0;
    std::vector<std::string> expected;  // parts of the problem text
  } cases[] = {
      {"permission", "", 0x378, {EACCES, 0}, {"/dev/parport0: permission denied", "group lp"}},
      {"busy", "", 0x378, {0, ENXIO}, {"/dev/parport0: busy", "rmmod lp"}},
      {"absent device", "/dev/parport5", 0x378, {}, {"/dev/parport5: no such parallel port", "modprobe ppdev"}},
      {"no port there", "", 0x3BC, {}, {"no parallel port at 0x3BC", "/dev/parport0 at 0x378, /dev/parport1 at 0x278"}},
      {"not a parallel port", "/dev/null", 0x378, {}, {"/dev/null: not a parallel port"}},
  };
  for (const Case& c : cases) {
    kernel.devices["/dev/parport0"] = c.parport0;
    PpdevParallelPort port(c.device, kernel);
    EXPECT_FALSE(port.Acquire(c.base)) << c.name;
    for (const std::string& part : c.expected)
      EXPECT_NE(port.Problem().find(part), std::string::npos) << c.name << ": " << port.Problem();
    EXPECT_EQ(port.In(c.base), 0xFF) << "a port not acquired reads nothing";
  }
  kernel.folders.clear();
  PpdevParallelPort none(std::string(), kernel);
  EXPECT_FALSE(none.Acquire(0x378));
  EXPECT_NE(none.Problem().find("parport_pc"), std::string::npos) << none.Problem();
}

// Open and initialize of an AVR with RESET on pin 1 and MOSI on pin 14 (both
// inverted by the port hardware) and SCK on data bit 4: every register write,
// in order (SCK never high while RESET is low), and the 20 ms between the
// reset edge and the first clock.
TEST_F(PortLayers, ParallelCableRegisterWritesInOrder) {
  PpdevParallelPort ppdev(std::string(), kernel);
  auto ctx = Context(&ppdev, nullptr);
  ParallelCableConfig& lpt = ctx->Cable.parallel;
  lpt.address = 0x378;
  lpt.reset = ParallelOutput::C0;
  lpt.mosi = ParallelOutput::C1;
  lpt.sck = ParallelOutput::D4;
  lpt.miso = ParallelInput::S6;
  lpt.dataBegin = 0x04;
  lpt.controlBegin = 0x00;
  lpt.dataEnd = 0x0C;
  lpt.controlEnd = 0x00;
  ParallelCable cable(*ctx, &ppdev);
  ASSERT_EQ(cable.Open(), 1);
  // The port check moves neither SCK (data bit 4) nor RESET, and puts the data register back.
  EXPECT_EQ(kernel.Writes(), (std::vector<std::string>{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPWDATA AA",
                                                       "PPWDATA 45", "PPWDATA 00"}));
  const size_t start = kernel.calls.size();
  kernel.status = 0x00;  // MISO low: no answer
  EXPECT_EQ(cable.Initialize(0), 0);
  const std::vector<std::string> writes = kernel.Writes(start);
  const std::vector<std::string> expected = {
      "PPWDATA 04",     // the Begin bytes with SCK low, the register holding SCK first,
      "PPWCONTROL 02",  // MOSI low (pin 14 low is control bit 1 set), RESET as it was (pin 1 high)
      "PPWCONTROL 03",  // RESET low: the AVR is held in reset
      "PPRSTATUS",      // the first bit of AC: MISO read before MOSI and SCK move
      "PPWCONTROL 01",  // MOSI high
      "PPWDATA 14",     // SCK high
      "PPWDATA 04",     // SCK low
  };
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + expected.size()), expected);
  const size_t resetLow = kernel.Find("PPWCONTROL 03", start);
  EXPECT_GE(kernel.times[resetLow + 1] - kernel.times[resetLow], 20'000'000u) << "RESET low to the first enable";
  EXPECT_EQ(kernel.Count("PPWDATA 14"), 32 * 32 + 32) << "32 tries, each followed by one extra clock pulse";

  kernel.calls.clear();
  cable.Close(0);
  // RESET released first, then the End bytes with RESET left released.
  EXPECT_EQ(kernel.Writes(),
            (std::vector<std::string>{"PPWCONTROL 02", "PPWCONTROL 00", "PPWDATA 0C", "PPRELEASE", "close"}));
}

TEST_F(PortLayers, At89sResetWaitsTenMillisecondsAfterRstGoesHigh) {
  PpdevParallelPort ppdev(std::string(), kernel);
  auto ctx = Context(&ppdev, nullptr);
  ParallelCableConfig& lpt = ctx->Cable.parallel;
  lpt.address = 0x378;
  lpt.reset = ParallelOutput::D7;
  lpt.mosi = ParallelOutput::D5;
  lpt.sck = ParallelOutput::D4;
  lpt.miso = ParallelInput::S6;
  lpt.dataBegin = lpt.dataEnd = 0;
  ParallelCable cable(*ctx, &ppdev);
  ASSERT_EQ(cable.Open(), 1);
  const size_t start = kernel.calls.size();
  cable.Initialize(1);
  const size_t rstHigh = kernel.Find("PPWDATA 80", start);
  ASSERT_LT(rstHigh, kernel.calls.size());
  EXPECT_GE(kernel.times[rstHigh + 1] - kernel.times[rstHigh], 10'000'000u);
}

TEST_F(PortLayers, SerialPortsAreListedWhenTheyOpen) {
  TermiosSerialLines lines(kernel);
  EXPECT_EQ(lines.ListPorts(), (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS10", "/dev/ttyUSB0"}));
  EXPECT_EQ(kernel.Count("TIOCEXCL"), 0) << "listing claims nothing";

  struct Case {
    const char* device;
    std::vector<std::string> expected;
  } cases[] = {
      {"/dev/ttyACM0", {"/dev/ttyACM0: busy"}},
      {"/dev/ttyS0", {"/dev/ttyS0: no serial port hardware"}},
      {"/dev/ttyS7", {"/dev/ttyS7: no such serial port"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(lines.Open(c.device));
    for (const std::string& part : c.expected)
      EXPECT_NE(lines.Problem().find(part), std::string::npos) << lines.Problem();
  }
  kernel.devices["/dev/ttyUSB0"].openError = EACCES;
  EXPECT_FALSE(lines.Open("/dev/ttyUSB0"));
  EXPECT_NE(lines.Problem().find("group dialout"), std::string::npos) << lines.Problem();
}

// Open and initialize with the CONFIG page's default wiring (RESET on RTS,
// SCK on TXD, MOSI on DTR, MISO on CTS): every modem-line change, in order.
TEST_F(PortLayers, SerialCableLineChangesInOrder) {
  TermiosSerialLines lines(kernel);
  auto ctx = Context(nullptr, &lines);
  SerialCableConfig& com = ctx->Cable.serial;
  com.port = "/dev/ttyUSB0";
  com.reset = SerialOutput::Rts;
  com.sck = SerialOutput::Txd;
  com.mosi = SerialOutput::Dtr;
  com.miso = SerialInput::Cts;
  com.inverted = kInvertReset;
  SerialCable cable(*ctx, &lines);
  ASSERT_EQ(cable.Open(), 1);
  // HUPCL cleared so that the lines outlive the close; SCK low, then RESET released.
  EXPECT_EQ(kernel.Writes(), (std::vector<std::string>{"open /dev/ttyUSB0", "TIOCEXCL", "TCGETS",
                                                       "TCSETS without HUPCL", "TIOCCBRK", "TIOCMBIC RTS"}));
  EXPECT_EQ(kernel.cflag, tcflag_t(CS8 | CREAD)) << "the other settings stay";
  const size_t start = kernel.calls.size();
  EXPECT_EQ(cable.Initialize(0x80), 0) << "enable argument 0x80: an AVR with XTAL ticked";
  const std::vector<std::string> expected = {
      "TIOCMBIC DTR",  // MOSI low
      "TIOCCBRK",      // SCK low
      "TIOCMBIS RTS",  // RESET line 1, 0, 1: the AVR ends in reset behind the inverting cable
      "TIOCMBIC RTS", "TIOCMBIS RTS",
      "TIOCMGET",      // MISO sampled first
      "TIOCMBIS DTR",  // MOSI high for the top bit of AC
      "TIOCSBRK",      // SCK high
      "TIOCCBRK",      // SCK low
  };
  const std::vector<std::string> writes = kernel.Writes(start);
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + expected.size()), expected);
  const size_t resetLast = kernel.Find("TIOCMGET", start) - 1;
  EXPECT_GE(kernel.times[resetLast + 1] - kernel.times[resetLast], 20'000'000u);

  kernel.calls.clear();
  cable.Close(0);
  EXPECT_EQ(kernel.Writes(), (std::vector<std::string>{"TIOCMBIC RTS", "close"}));
  EXPECT_FALSE(lines.SetRts(true)) << "no line changes on a closed port";
}

TEST_F(PortLayers, MisoFollowsTheChosenModemInput) {
  TermiosSerialLines lines(kernel);
  auto ctx = Context(nullptr, &lines);
  ctx->Cable.serial.port = "/dev/ttyS1";
  SerialCable cable(*ctx, &lines);
  const int inputs[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CAR};
  for (uint8_t choice = 0; choice < 4; ++choice) {
    ctx->Cable.serial.miso = static_cast<SerialInput>(choice);
    ASSERT_EQ(cable.Open(), 1);  // the cable takes its wiring when it opens
    for (int k = 0; k < 4; ++k) {
      kernel.modemInputs = inputs[k];
      EXPECT_EQ(cable.ReadMiso(), k == choice) << "choice " << int(choice) << " input " << k;
    }
  }
}

// Every bit waits the bit delay three times: before the rising edge, while
// SCK is high and after the falling edge (speed position 3: 5 us).
TEST_F(PortLayers, ABitTakesThreeWaitsOfTheBitDelay) {
  TermiosSerialLines lines(kernel);
  auto ctx = Context(nullptr, &lines);
  ctx->Cable.serial.port = "/dev/ttyS1";
  SerialCable cable(*ctx, &lines);
  ASSERT_EQ(cable.Open(), 1);
  ctx->BitDelayUs = 5;
  const uint64_t before = clock.WaitedNs();
  const uint8_t instruction[4] = {0x30, 0x00, 0x01, 0x00};
  uint8_t reply[4] = {};
  EXPECT_EQ(cable.Engine().Cmd(instruction, reply), 1);
  EXPECT_EQ(clock.WaitedNs() - before, 32u * 3 * 5 * 1000);
}

}  // namespace
}  // namespace quorvel::bitbang
