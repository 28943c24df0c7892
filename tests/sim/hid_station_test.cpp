// The simulated HID programmer as the front ends get it (MakeSimulatedHid),
// with real chip models from the catalogue in its socket: the wire sequences
// are written out by hand here, from the programmer's protocol.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "sim/hid_programmer.h"

namespace quorvel::sim {
namespace {

const std::string kData = std::string(QUORVEL_SOURCE_DIR) + "/data";

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

class Host {
 public:
  using Reply = std::array<uint8_t, 8>;

  Host(VirtualClock& clock, const SimOptions& options, bool hv) : clock_(clock) {
    std::string error;
    backend = MakeSimulatedHid(options, clock, hv, &error);
    EXPECT_TRUE(backend) << error;
  }

  // Finds the programmer (vendor 0x03EB, product 0xC8B4) and opens it.
  bool Open() {
    for (const auto& path : backend->EnumeratePaths()) {
      h = backend->Open(path);
      uint16_t vid = 0, pid = 0;
      if (h != HidBackend::kInvalid && backend->GetAttributes(h, vid, pid) && vid == 0x03EB && pid == 0xC8B4)
        return true;
      backend->Close(h);
    }
    h = HidBackend::kInvalid;
    return false;
  }
  void Close() { backend->Close(h); }

  bool Cmd(std::vector<uint8_t> codeAndParams) {
    std::array<uint8_t, 8> r{};
    r[0] = 1;
    for (size_t i = 0; i < codeAndParams.size() && i < 7; ++i) r[1 + i] = codeAndParams[i];
    return backend->SetFeature(h, r.data(), r.size());
  }
  Reply Ask(std::vector<uint8_t> codeAndParams) {
    EXPECT_TRUE(Cmd(std::move(codeAndParams)));
    Reply r{};
    r[0] = 1;
    EXPECT_TRUE(backend->GetFeature(h, r.data(), r.size()));
    return r;
  }
  Reply Spi(std::array<uint8_t, 5> out, uint8_t control) {
    return Ask({0x0E, out[0], out[1], out[2], out[3], out[4], control});
  }
  bool Data(uint32_t address, uint8_t mask, uint8_t flags, uint8_t memory, const uint8_t* bytes) {
    std::array<uint8_t, 136> p{};
    p[0] = 2;
    p[1] = address & 0xFF;
    p[2] = (address >> 8) & 0xFF;
    p[3] = (address >> 16) & 0xFF;
    p[4] = mask;
    p[5] = flags;
    p[6] = memory;
    std::copy(bytes, bytes + 128, p.begin() + 8);
    return backend->SetFeature(h, p.data(), p.size());
  }
  std::vector<uint8_t> Block(uint8_t id = 3, size_t length = 128) {
    std::vector<uint8_t> b(length, 0);
    b[0] = id;
    EXPECT_TRUE(backend->GetFeature(h, b.data(), b.size()));
    return b;
  }
  std::vector<uint8_t> ReadFlash(uint32_t address, size_t length) {
    std::vector<uint8_t> out;
    for (uint32_t a = address; a < address + length; a += 128) {
      EXPECT_TRUE(Cmd({0x08, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)}));
      const auto b = Block();
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  // Flash write in 128-byte chunks with the page flags (pages of 128 bytes or more).
  void WriteFlash(uint32_t address, const std::vector<uint8_t>& data, uint16_t pageSize) {
    uint32_t remaining = pageSize;
    for (uint32_t i = 0; i < data.size(); i += 128) {
      uint8_t flags = 0x80;
      if (pageSize > 128) {
        if (remaining == pageSize) {
          remaining -= 128;
        } else {
          flags = 0;
          remaining = pageSize;
        }
      }
      ASSERT_TRUE(Data(address + i, uint8_t((pageSize - 1) & 0xFF), flags, 0, data.data() + i));
    }
  }
  Reply EnterAvr() {
    Cmd({0x0D, 1, 1, 0x20, 0xA0, 0x40, 0xC0});
    clock_.DelayMs(20);
    Cmd({0x0D, 0, 1, 0x20, 0xA0, 0x40, 0xC0});
    clock_.DelayMs(20);
    return Spi({0xAC, 0x53, 0, 0, 0}, 4);
  }

  std::unique_ptr<HidBackend> backend;
  HidBackend::Handle h = HidBackend::kInvalid;

 private:
  VirtualClock& clock_;
};

SimOptions Options(const std::string& chip) {
  SimOptions o;
  o.chip = chip;
  o.dataDir = kData;
  return o;
}

TEST(SimulatedHidStation, IspModelProgramsAnAtmega328p) {
  VirtualClock clock;
  Host host(clock, Options("ATmega328P"), false);
  ASSERT_TRUE(host.Open());
  EXPECT_EQ(host.Ask({0x0F, 1, 0, 0, 0, 2})[0], 0);  // ISP model
  ASSERT_EQ(host.EnterAvr()[2], 0x53);
  std::array<uint8_t, 3> signature{};
  for (uint8_t k = 0; k < 3; ++k) signature[k] = host.Spi({0x30, 0, k, 0, 0}, 4)[3];
  EXPECT_EQ(signature, (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}));

  const auto data = Pattern(1024, 5);
  host.WriteFlash(0x100, data, 128);
  EXPECT_EQ(host.ReadFlash(0x100, 1024), data);
  // Flash written again without an erase keeps the AND of old and new.
  std::vector<uint8_t> zeros(128, 0x0F);
  host.WriteFlash(0x100, zeros, 128);
  const auto anded = host.ReadFlash(0x100, 128);
  for (size_t i = 0; i < 128; ++i) EXPECT_EQ(anded[i], data[i] & 0x0F) << i;
  // Erase, then EEPROM through report 3.
  host.Spi({0xAC, 0x80, 0, 0, 0}, 4);
  clock.DelayMs(10);
  EXPECT_EQ(host.ReadFlash(0x100, 128), std::vector<uint8_t>(128, 0xFF));
  const auto ee = Pattern(128, 0x31);
  ASSERT_TRUE(host.Data(0x80, 0, 0x80, 1, ee.data()));
  ASSERT_TRUE(host.Cmd({0x09, 0x80, 0x00}));
  EXPECT_EQ(host.Block(), ee);
  host.Cmd({0x0B, 1});
  host.Close();
}

TEST(SimulatedHidStation, PagesAboveOneHundredTwentyEightKiBOnAnAtmega2560) {
  VirtualClock clock;
  Host host(clock, Options("ATmega2560"), false);
  ASSERT_TRUE(host.Open());
  ASSERT_EQ(host.EnterAvr()[2], 0x53);
  const auto low = Pattern(256, 1), high = Pattern(512, 2);
  host.WriteFlash(0x00100, low, 256);
  host.WriteFlash(0x3FE00, high, 256);
  EXPECT_EQ(host.ReadFlash(0x3FE00, 512), high);
  EXPECT_EQ(host.ReadFlash(0x00100, 256), low);
  host.Close();
}

TEST(SimulatedHidStation, At89s52ByteWritesAfterItsResetSequence) {
  VirtualClock clock;
  Host host(clock, Options("AT89S52"), false);
  ASSERT_TRUE(host.Open());
  host.Cmd({0x0D, 0, 1, 0x20, 0xA0, 0x40, 0xC0});
  clock.DelayMs(20);
  host.Cmd({0x0D, 1, 1, 0x20, 0xA0, 0x40, 0xC0});
  clock.DelayMs(20);
  EXPECT_EQ(host.Spi({0xAC, 0x53, 0, 0, 0}, 4)[3], 0x69);
  const auto data = Pattern(256, 9);
  for (uint32_t a = 0; a < 256; a += 128) ASSERT_TRUE(host.Data(0x1000 + a, 0, 0x80, 0, data.data() + a));
  EXPECT_EQ(host.ReadFlash(0x1000, 256), data);
  host.Close();
}

TEST(SimulatedHidStation, SerialFlashPageProgramWhileSelected) {
  VirtualClock clock;
  Host host(clock, Options("W25X40"), false);
  ASSERT_TRUE(host.Open());
  ASSERT_TRUE(host.Cmd({0x0A, 0, 8, 2}));
  ASSERT_TRUE(host.Cmd({0x0C, 0, 8, 2}));
  const auto id = host.Spi({0x9F, 0, 0, 0, 0}, 0xC5);
  EXPECT_EQ((std::array<uint8_t, 3>{id[1], id[2], id[3]}), (std::array<uint8_t, 3>{0xEF, 0x30, 0x13}));

  const auto data = Pattern(256, 0x44);
  host.Spi({0x06, 0, 0, 0, 0}, 0xC1);
  host.Spi({0x02, 0x01, 0x02, 0x00, 0xFF}, 0x84);  // page 0x010200
  ASSERT_TRUE(host.Data(0x10200, 0, 0x80, 0, data.data()));
  ASSERT_TRUE(host.Data(0x10280, 0, 0, 0, data.data() + 128));
  host.Spi({0, 0, 0, 0, 0}, 0x40);
  int polls = 0;
  while ((host.Spi({0x05, 0, 0, 0, 0}, 0xC2)[1] & 1) && polls < 2000) ++polls;
  EXPECT_GT(polls, 0);  // the page program kept it busy for a while
  EXPECT_LT(polls, 2000);

  host.Spi({0x0B, 0x01, 0x02, 0x00, 0xFF}, 0x85);
  ASSERT_TRUE(host.Cmd({0x08, 0x00, 0x02, 0x01}));
  auto back = host.Block();
  const auto second = host.Block();
  back.insert(back.end(), second.begin(), second.end());
  host.Spi({0, 0, 0, 0, 0}, 0x40);
  EXPECT_EQ(back, data);
  host.Close();
}

TEST(SimulatedHidStation, HighVoltageModelWorksOnTheMemories) {
  VirtualClock clock;
  Host host(clock, Options("ATmega328P"), true);
  ASSERT_TRUE(host.Open());
  const auto id = host.Ask({0x0F, 1, 0, 0, 0, 2});
  EXPECT_EQ(id[0], 1);     // in high-voltage mode
  EXPECT_GE(id[6], 0x10);  // the high-voltage model's version code
  ASSERT_TRUE(host.Cmd({0x0A, 0, 0, 2}));
  ASSERT_TRUE(host.Cmd({0x0C, 0, 0, 2}));
  const auto sig = host.Ask({0x01, 3});
  EXPECT_EQ((std::array<uint8_t, 3>{sig[0], sig[1], sig[2]}), (std::array<uint8_t, 3>{0x1E, 0x95, 0x0F}));
  const auto cal = host.Ask({0x03, 4});
  EXPECT_NE(cal[0], 0xFF);

  host.Ask({0x05, 3, 0xE2, 0xD9, 0xFD});
  const auto fuses = host.Ask({0x04, 3});
  EXPECT_EQ((std::array<uint8_t, 3>{fuses[0], fuses[1], fuses[2]}), (std::array<uint8_t, 3>{0xE2, 0xD9, 0xFD}));

  const auto data = Pattern(256, 0x17);
  host.WriteFlash(0x200, data, 128);
  EXPECT_EQ(host.ReadFlash(0x200, 256), data);
  const auto ee = Pattern(128, 0x60);
  ASSERT_TRUE(host.Data(0x40, 3, 0x80, 1, ee.data()));  // EEPROM page mask 3
  ASSERT_TRUE(host.Cmd({0x09, 0x40, 0x00}));
  EXPECT_EQ(host.Block(), ee);

  // Lock bits stop programming until the next erase.
  host.Ask({0x07, 0xFC});
  EXPECT_EQ(host.Ask({0x06})[0] & 0x03, 0x00);
  const auto other = Pattern(128, 0x01);
  host.WriteFlash(0x1000, other, 128);
  EXPECT_NE(host.ReadFlash(0x1000, 128), other);
  host.Ask({0x02, 9});
  clock.DelayMs(9);
  EXPECT_EQ(host.Ask({0x06})[0] & 0x03, 0x03);
  EXPECT_EQ(host.ReadFlash(0x200, 128), std::vector<uint8_t>(128, 0xFF));
  host.Cmd({0x0B, 0});
  host.Close();
}

TEST(SimulatedHidStation, EmptySocketAndSilentTarget) {
  struct Case {
    const char* chip;
    const char* fault;
  };
  for (const Case c : {Case{"none", ""}, Case{"ATmega328P", "noanswer"}}) {
    SCOPED_TRACE(c.chip);
    VirtualClock clock;
    SimOptions o = Options(c.chip);
    o.fault = c.fault;
    Host isp(clock, o, false);
    ASSERT_TRUE(isp.Open());
    EXPECT_EQ(isp.EnterAvr()[2], 0xFF);
    isp.Close();
    Host hv(clock, o, true);
    ASSERT_TRUE(hv.Open());
    hv.Cmd({0x0A, 0, 0, 2});
    hv.Cmd({0x0C, 0, 0, 2});
    const auto sig = hv.Ask({0x01, 3});
    EXPECT_EQ((std::array<uint8_t, 3>{sig[0], sig[1], sig[2]}), (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
    hv.Close();
  }
}

class HidStationFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) {
    const std::string p = ::testing::TempDir() + "hid_station_" + std::to_string(::getpid()) + "_" + name;
    paths_.push_back(p);
    std::remove(p.c_str());
    return p;
  }
  void TearDown() override {
    for (const auto& p : paths_) std::remove(p.c_str());
  }

 private:
  std::vector<std::string> paths_;
};

TEST_F(HidStationFiles, StateFileKeepsTheChipAcrossRunsAndTheLogHasALinePerReport) {
  SimOptions o = Options("ATmega328P");
  o.stateFile = Path("state");
  o.logFile = Path("log");
  const auto data = Pattern(128, 0x22);
  {
    VirtualClock clock;
    Host host(clock, o, false);
    ASSERT_TRUE(host.Open());
    ASSERT_EQ(host.EnterAvr()[2], 0x53);
    host.WriteFlash(0, data, 128);
    host.Cmd({0x0B, 1});
    host.Close();
  }
  {
    VirtualClock clock;
    Host host(clock, o, false);
    ASSERT_TRUE(host.Open());
    ASSERT_EQ(host.EnterAvr()[2], 0x53);
    EXPECT_EQ(host.ReadFlash(0, 128), data);
    host.Close();
  }
  std::ifstream log(o.logFile);
  std::string line;
  int reports = 0;
  while (std::getline(log, line)) reports += line.rfind("hid ", 0) == 0 && line.find(" set2 ") != std::string::npos;
  EXPECT_EQ(reports, 1);  // one data packet
}

TEST_F(HidStationFiles, FirmwareAndImageOutliveTheRun) {
  SimOptions o = Options("none");
  o.stateFile = Path("state2");
  const std::string programmerFile = o.stateFile + ".programmer";
  Path("state2.programmer");
  const auto image = Pattern(128, 0x70);
  {
    VirtualClock clock;
    Host host(clock, o, false);
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Data(0, 255, 0x80, 2, image.data()));
    host.Ask({0x0F, 0xAA});  // restart into the boot loader, then power is lost
    host.Close();
  }
  {
    VirtualClock clock;
    Host host(clock, o, false);
    ASSERT_TRUE(host.Open());  // the application was still valid: it starts
    ASSERT_TRUE(host.Cmd({0x10, 0, 0, 0, 0}));
    EXPECT_EQ(host.Block(), image);
    EXPECT_EQ(host.Ask({0x0F, 1, 0, 0, 0, 2})[6], 3);
    host.Close();
  }
}

TEST_F(HidStationFiles, ReportsARefusedStateFileAndAFailedSave) {
  SimOptions o = Options("ATmega328P");
  o.stateFile = Path("state3");
  Path("state3.programmer");
  VirtualClock clock;
  MakeSimulatedHid(o, clock, false).reset();  // saved on destruction
  std::ifstream in(o.stateFile, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(kept.empty());

  SimReport report;
  o.report = &report;
  o.chip = "ATmega2560";
  std::string error;
  EXPECT_FALSE(MakeSimulatedHid(o, clock, false, &error));
  EXPECT_EQ(report.stateRefused, error);
  EXPECT_NE(error.find(o.stateFile), std::string::npos) << error;
  std::ifstream again(o.stateFile, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) == kept);

  o.chip = "ATmega328P";
  o.stateFile = Path("no-such-folder") + "/state";
  auto backend = MakeSimulatedHid(o, clock, false, &error);
  ASSERT_TRUE(backend) << error;
  backend.reset();
  EXPECT_EQ(report.saveFailed.rfind("state file " + o.stateFile, 0), 0u) << report.saveFailed;
}

// A damaged programmer file is refused as a damaged chip state is: the image
// it holds is not lost to a fresh programmer.
TEST_F(HidStationFiles, ADamagedProgrammerFileIsRefusedAndKept) {
  SimOptions o = Options("ATmega328P");
  o.stateFile = Path("state4");
  const std::string programmerFile = Path("state4.programmer");
  VirtualClock clock;
  MakeSimulatedHid(o, clock, false).reset();
  std::ifstream in(programmerFile, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(good.rfind("quorvel-sim-hid 1\napplication ", 0), 0u);
  const struct {
    std::string content, why;
  } cases[] = {
      {good.substr(0, good.size() / 2), "damaged application or image"},
      {good.substr(0, good.size() - 4), "no end line"},
      {"garbage\n", "not a simulated-programmer file"},
  };
  for (const auto& c : cases) {
    { std::ofstream(programmerFile, std::ios::binary | std::ios::trunc) << c.content; }
    SimReport report;
    o.report = &report;
    std::string error;
    EXPECT_FALSE(MakeSimulatedHid(o, clock, false, &error));
    EXPECT_EQ(error, "state file " + programmerFile + ": " + c.why + " (refused, left as it is)");
    EXPECT_EQ(report.stateRefused, error);
    std::ifstream kept(programmerFile, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()) == c.content);
  }
}

TEST(SimulatedHidStation, RefusesUnknownChipsAndBadFaultPlans) {
  VirtualClock clock;
  struct Case {
    const char* chip;
    const char* fault;
  };
  for (const Case c : {Case{"ATmega999", ""}, Case{"ATmega328P", "explode"}}) {
    SimOptions o = Options(c.chip);
    o.fault = c.fault;
    std::string error;
    EXPECT_FALSE(MakeSimulatedHid(o, clock, false, &error));
    EXPECT_FALSE(error.empty()) << c.chip;
  }
}

}  // namespace
}  // namespace quorvel::sim
