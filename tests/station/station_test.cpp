// Stations over the simulated programmers: each kind built, used and torn down
// more than once in one process, and two stations side by side, each bound to
// its own simulated USBasp device.
#include "station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "station/gang.h"
#include "tests/support/recording_port.h"

namespace quorvel::station {
namespace {

constexpr const char* kData = QUORVEL_SOURCE_DIR "/data";

StationConfig Simulated(SimulatedKind kind, const std::string& chip) {
  StationConfig config;
  config.dataDir = kData;
  config.hardware = HardwareChoice::Simulated;
  config.simulated = kind;
  config.simulation.chip = chip;
  return config;
}

std::unique_ptr<Station> Build(const StationConfig& config, OperatorPort& port) {
  BuildResult built = Station::Build(config, port);
  EXPECT_EQ(built.error, BuildError::None) << built.message;
  return std::move(built.station);
}

// Selects `name` as the chip menu does.
void SelectChip(ProgrammingContext& ctx, const std::string& name) {
  chipdb::ChipDatabase db;
  db.dataDir = kData;
  ASSERT_GT(chipdb::LoadCatalogue(ctx, db), 0u);
  const int index = chipdb::FindSelectorItem(db.selector, name);
  ASSERT_GE(index, 0);
  db.selector.itemIndex = index;
  ctx.SelectedChipIndex = index;
  ASSERT_TRUE(chipdb::SelectPart(ctx, db));
}

struct KindCase {
  SimulatedKind kind;
  const char* name;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class EveryKind : public testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, BuiltUsedAndTornDownTwice) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    test::RecordingPort port;
    std::unique_ptr<Station> station = Build(Simulated(GetParam().kind, "ATmega8"), port);
    ASSERT_TRUE(station);
    ProgrammingContext& ctx = station->Context();
    SelectChip(ctx, "ATmega8");
    if (GetParam().kind == SimulatedKind::Hv) ctx.Options.highVoltage = 1;
    EXPECT_EQ(ReadSignature(ctx), Outcome::Done) << testing::PrintToString(port.Errors());
    ASSERT_FALSE(port.log.empty());
    EXPECT_EQ(port.log.front().rfind("Read ID Successfully (", 0), 0u) << port.log.front();
    ASSERT_TRUE(station->InUse());
  }
}

INSTANTIATE_TEST_SUITE_P(Simulated, EveryKind,
                         testing::Values(KindCase{SimulatedKind::Hid, "hid"}, KindCase{SimulatedKind::Hv, "hv"},
                                         KindCase{SimulatedKind::Usbasp, "usbasp"}, KindCase{SimulatedKind::Lpt, "lpt"},
                                         KindCase{SimulatedKind::Serial, "serial"}),
                         [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Two stations at once on one simulated bus set, each bound to its own
// device: what one writes, only its own device holds.
TEST(BoundStations, EachDrivesItsOwnProgrammer) {
  StationConfig config = Simulated(SimulatedKind::Usbasp, "ATmega8");
  config.simulatedDevices = "1,16c0,05dc,www.fischl.de,USBasp;2,03eb,c7b4,morvantlabs,ROVerev";
  test::RecordingPort portA, portB;
  config.programmerId = "usb:001:002";
  std::unique_ptr<Station> a = Build(config, portA);
  config.programmerId = "usb:002:002";
  std::unique_ptr<Station> b = Build(config, portB);
  ASSERT_TRUE(a && b);

  std::vector<ProgrammerEntry> listed = a->ListProgrammers();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "usb:001:002");
  EXPECT_EQ(listed[0].usbKind, 2);
  ASSERT_TRUE(b->InUse());
  EXPECT_EQ(b->InUse()->usbKind, 1);
  EXPECT_FALSE(b->InUse()->capabilities.flashAbove64K);

  ProgrammingContext& ca = a->Context();
  ProgrammingContext& cb = b->Context();
  SelectChip(ca, "ATmega8");
  SelectChip(cb, "ATmega8");
  for (int i = 0; i < 256; ++i) ca.FlashBuffer()[i] = static_cast<uint8_t>(i);
  ca.FlashDataLength = 256;
  ASSERT_EQ(WriteFlash(ca), Outcome::Done) << testing::PrintToString(portA.Errors());

  ASSERT_EQ(ReadFlash(cb), Outcome::Done) << testing::PrintToString(portB.Errors());
  EXPECT_TRUE(
      std::all_of(cb.FlashBuffer().begin(), cb.FlashBuffer().begin() + 256, [](uint8_t v) { return v == 0xFF; }));
  std::fill_n(ca.FlashBuffer().begin(), 256, uint8_t{0});
  ASSERT_EQ(ReadFlash(ca), Outcome::Done);
  EXPECT_EQ(ca.FlashBuffer()[0x42], 0x42);

  // A station bound to a device that is not there finds no programmer.
  config.programmerId = "usb:003:002";
  test::RecordingPort portC;
  std::unique_ptr<Station> c = Build(config, portC);
  SelectChip(c->Context(), "ATmega8");
  EXPECT_NE(ReadSignature(c->Context()), Outcome::Done);
  EXPECT_EQ(portC.Errors(), std::vector<std::string>{"Programmer can not be found.\nSearched only usb:003:002 "
                                                     "(--programmer)\nSee \"Troubleshooting\" in the README."});
}

TEST(StationBuild, RefusesWhatItCannotBuild) {
  test::RecordingPort port;
  struct Case {
    const char* what;
    StationConfig config;
    BuildError error;
  };
  StationConfig badId = Simulated(SimulatedKind::Hid, "ATmega8");
  badId.programmerId = "usb:1";
  StationConfig unknownChip = Simulated(SimulatedKind::Hid, "ATmega99");
  StationConfig badFault = Simulated(SimulatedKind::Hid, "ATmega8");
  badFault.simulation.fault = "sometimes";
  StationConfig noLog = Simulated(SimulatedKind::Hv, "ATmega8");
  noLog.simulation.logFile = "/nonexistent/dir/sim.log";
  const Case cases[] = {
      {"programmer id", badId, BuildError::Unavailable},
      {"unknown chip", unknownChip, BuildError::Unavailable},
      {"fault plan", badFault, BuildError::Unavailable},
      {"transfer log", noLog, BuildError::SimulationSetup},
  };
  for (const Case& c : cases) {
    BuildResult built = Station::Build(c.config, port);
    EXPECT_EQ(built.error, c.error) << c.what;
    EXPECT_FALSE(built.station) << c.what;
    EXPECT_FALSE(built.message.empty()) << c.what;
  }
}

// The settings' texts and list indexes become the typed cable configuration
// once; the drivers see only its result.
TEST(CableConfiguration, TakenFromTheSettings) {
  struct Case {
    const char* name;
    void (*change)(CableSettings&);
    void (*check)(const CableConfig&);
  } cases[] = {
      {"the settings file's defaults", [](CableSettings&) {},
       [](const CableConfig& c) {
         EXPECT_EQ(c.kind, CableKind::None);
         EXPECT_EQ(c.parallel.address, 0x378);
         EXPECT_EQ(c.parallel.reset, ParallelOutput::D7);
         EXPECT_EQ(c.parallel.mosi, ParallelOutput::D5);
         EXPECT_EQ(c.parallel.sck, ParallelOutput::D4);
         EXPECT_EQ(c.parallel.miso, ParallelInput::S6);
         EXPECT_EQ(c.parallel.dataBegin, 0x04);
         EXPECT_EQ(c.parallel.dataEnd, 0x0C);
         EXPECT_EQ(c.serial.port, "/dev/ttyS0");
         EXPECT_EQ(c.serial.reset, SerialOutput::Rts);
         EXPECT_EQ(c.serial.inverted, kInvertReset);
         EXPECT_FALSE(c.unreadable);
       }},
      {"a decimal address and the MISO list's ends",
       [](CableSettings& s) {
         s.cableKind = 4;
         s.parallelPort = "888";
         s.lptMiso = 0;
         s.lptReset = 8;
         s.serialMiso = 3;
       },
       [](const CableConfig& c) {
         EXPECT_EQ(c.kind, CableKind::Parallel);
         EXPECT_EQ(c.parallel.port, "888");
         EXPECT_EQ(c.parallel.address, 0x378);
         EXPECT_EQ(c.parallel.miso, ParallelInput::S3);
         EXPECT_EQ(c.parallel.reset, ParallelOutput::C0);
         EXPECT_EQ(c.serial.miso, SerialInput::Cd);
       }},
      {"a ppdev device keeps the usual address",
       [](CableSettings& s) {
         s.parallelPort = "/dev/parport0";
         s.lptMiso = 4;
         s.cableKind = 5;
       },
       [](const CableConfig& c) {
         EXPECT_EQ(c.kind, CableKind::Serial);
         EXPECT_EQ(c.parallel.port, "0x378");
         EXPECT_EQ(c.parallel.address, 0x378);
         EXPECT_EQ(c.parallel.miso, ParallelInput::S7);
       }},
      {"the first text that is no number, in the page's order",
       [](CableSettings& s) {
         s.ctrlEnd = "zz";
         s.portBegin = "0x3G";
         s.portEnd = "0x10";
       },
       [](const CableConfig& c) {
         EXPECT_EQ(c.unreadable, std::optional<std::string>("0x3G"));
         EXPECT_EQ(c.parallel.dataBegin, 0x04);
         EXPECT_EQ(c.parallel.dataEnd, 0x10);
       }},
      {"an empty address", [](CableSettings& s) { s.parallelPort = ""; },
       [](const CableConfig& c) { EXPECT_EQ(c.unreadable, std::optional<std::string>("")); }},
      {"indexes outside their lists keep the usual lines",
       [](CableSettings& s) {
         s.lptSck = 12;
         s.lptMiso = 5;
         s.serialMosi = 3;
         s.serialMiso = -1;
         s.lptInvert = 0x1F;
       },
       [](const CableConfig& c) {
         EXPECT_EQ(c.parallel.sck, ParallelOutput::D4);
         EXPECT_EQ(c.parallel.miso, ParallelInput::S6);
         EXPECT_EQ(c.serial.mosi, SerialOutput::Dtr);
         EXPECT_EQ(c.serial.miso, SerialInput::Cts);
         EXPECT_EQ(c.parallel.inverted, 0x0F);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CableSettings settings;
    c.change(settings);
    c.check(ToCableConfig(settings));
  }
}

// A Begin byte that is no number refuses the parallel cable when it is tried,
// with the conversion message, and nothing reaches the port.
TEST(CableConfiguration, AnUnreadableSettingRefusesTheCableWhenItIsTried) {
  StationConfig config = Simulated(SimulatedKind::Lpt, "ATmega328P");
  config.cables.portBegin = "0x3G";
  test::RecordingPort port;
  std::unique_ptr<Station> station = Build(config, port);
  ASSERT_NE(station, nullptr);
  ProgrammingContext& ctx = station->Context();
  SelectChip(ctx, "ATmega328P");
  const Result r = ReadSignature(ctx);
  EXPECT_EQ(r.code, ErrorCode::InvalidSetting);
  EXPECT_EQ(port.Errors(), std::vector<std::string>{"'0x3G' is not a valid integer value"});
  ctx.Cable.parallel.dataBegin = 0x04;
  ctx.Cable.unreadable.reset();
  EXPECT_EQ(ReadSignature(ctx), Outcome::Done) << testing::PrintToString(port.Errors());
}

// "Stop all" before a member's thread has begun: that member never touches
// its programmer; without the stop it runs.
TEST(Gang, AMemberStoppedBeforeItBeginsLeavesItsDeviceUntouched) {
  test::RecordingPort port;
  std::unique_ptr<Station> station = Build(Simulated(SimulatedKind::Usbasp, "ATmega328P"), port);
  ASSERT_NE(station, nullptr);
  ProgrammingContext& ctx = station->Context();
  SelectChip(ctx, "ATmega328P");
  ctx.AutoChecked.SignatBox = true;
  const std::vector<GangMember> members = {{"usb:001:002", &ctx, {}}};
  std::atomic<bool> stop{true};
  std::vector<GangOutcome> outcomes = RunGang(members, nullptr, nullptr, {}, &stop);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].outcome, Outcome::Cancelled);
  EXPECT_EQ(outcomes[0].record.result, DeviceResult::Cancelled);
  EXPECT_EQ(outcomes[0].record.programmerId, "usb:001:002");
  EXPECT_TRUE(port.log.empty());
  EXPECT_FALSE(ctx.LastSignature);
  stop = false;
  outcomes = RunGang(members, nullptr, nullptr, {}, &stop);
  EXPECT_EQ(outcomes[0].outcome, Outcome::Done) << testing::PrintToString(port.Errors());
  EXPECT_TRUE(ctx.LastSignature);
}

TEST(ProgrammerIds, TakenApart) {
  struct Case {
    const char* text;
    bool valid;
    ProgrammerFamily family;
    const char* path;
  };
  const Case cases[] = {
      {"hid:/dev/hidraw2", true, ProgrammerFamily::HidProgrammer, "/dev/hidraw2"},
      {"usb:001:004", true, ProgrammerFamily::Usbasp, ""},
      {"lpt:/dev/parport0", true, ProgrammerFamily::ParallelCable, "/dev/parport0"},
      {"serial:/dev/ttyUSB0", true, ProgrammerFamily::SerialCable, "/dev/ttyUSB0"},
      {"usb:001", false, {}, ""},
      {"usb:001:004:1", false, {}, ""},
      {"usb::004", false, {}, ""},
      {"hid:", false, {}, ""},
      {"/dev/hidraw2", false, {}, ""},
  };
  for (const Case& c : cases) {
    const auto id = ParseProgrammerId(c.text);
    ASSERT_EQ(id.has_value(), c.valid) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->family, c.family) << c.text;
    EXPECT_EQ(id->path, c.path) << c.text;
  }
  const auto usb = ParseProgrammerId("usb:001:004");
  EXPECT_EQ(UsbProgrammerId(usb->bus, usb->device), "usb:001:004");
}

}  // namespace
}  // namespace quorvel::station
