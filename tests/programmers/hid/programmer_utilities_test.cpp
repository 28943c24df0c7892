// Programmer identity, mode, power, supply, serial number and the firmware
// update against the simulated HID programmer and its boot loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/firmware_update.h"
#include "core/programmer_identity.h"
#include "programmers/hid/hid_utilities.h"
#include "sim/hid_firmware.h"
#include "sim/hid_sim_backend.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

// Counts the boot loader's data blocks on their way to the device.
class BlockTap final : public HidBackend {
 public:
  void Use(HidBackend& inner) { inner_ = &inner; }
  std::vector<std::string> EnumeratePaths() override { return inner_->EnumeratePaths(); }
  Handle Open(const std::string& path) override { return inner_->Open(path); }
  bool GetAttributes(Handle h, uint16_t& v, uint16_t& p) override { return inner_->GetAttributes(h, v, p); }
  bool GetManufacturer(Handle h, std::u16string& t) override { return inner_->GetManufacturer(h, t); }
  bool GetProduct(Handle h, std::u16string& t) override { return inner_->GetProduct(h, t); }
  bool SetFeature(Handle h, const uint8_t* d, size_t n) override {
    if (n == 132 && d[0] == 2) blocks.push_back(d[1] | d[2] << 8 | static_cast<uint32_t>(d[3]) << 16);
    if (n == 132 && d[0] == 1) ++leaves;
    if (n == 8) ++commands;
    return inner_->SetFeature(h, d, n);
  }
  bool GetFeature(Handle h, uint8_t* d, size_t n) override { return inner_->GetFeature(h, d, n); }
  void Close(Handle h) override { inner_->Close(h); }

  std::vector<uint32_t> blocks;
  int commands = 0;
  int leaves = 0;

 private:
  HidBackend* inner_ = nullptr;
};

class ProgrammerUtilitiesTest : public testing::Test {
 protected:
  void SetUp() override { tap.Use(*backend); }
  // A fresh backend with one programmer.
  void Attach(sim::HidProgrammerModel::Setup setup) {
    backend = std::make_unique<sim::SimHidBackend>();
    tap.Use(*backend);
    model = std::make_shared<sim::HidProgrammerModel>(clock, setup);
    backend->Attach("sim:hid/0", model);
  }
  std::string Identify(const std::string& top = {}) {
    return IdentifyProgrammer(ctx, utilities.get(), panel, settings, top);
  }
  FirmwareUpdateResult Update(const std::vector<uint8_t>& file) {
    image.assign(kFirmwareImageSize, 0xFF);
    std::copy(file.begin(), file.end(), image.begin());
    return UpdateFirmware(ctx, utilities.get(), image, file.size());
  }
  std::string LastBox() const { return port.boxes.empty() ? std::string() : port.boxes.back().text; }

  VirtualClock clock;
  std::unique_ptr<sim::SimHidBackend> backend = std::make_unique<sim::SimHidBackend>();
  BlockTap tap;
  std::unique_ptr<ProgrammerUtilities> utilities = hid::MakeProgrammerUtilities(tap);
  std::shared_ptr<sim::HidProgrammerModel> model;
  test::RecordingPort port;
  ProgrammingContext ctx{port, Hardware{.clock = &clock}};
  ProgrammerPanel panel;
  ModeSettings settings;
  std::vector<uint8_t> image;
};

TEST_F(ProgrammerUtilitiesTest, IdentifiesEachModelAndLogsOnce) {
  struct Case {
    const char* name;
    bool hvModel, hvMode;
    uint8_t version;
    const char* line;
    int modeImage;
    bool powerEnabled;
  } cases[] = {
      {"isp", false, false, 3, "TQ-417 ISP Programmer Ver:1.3 (", 0, true},
      // The HV model in ISP mode answers a version of 16 or more.
      {"hv in isp mode", true, false, 2, "TQ-418 HV Programmer Ver:1.2 (", 0, true},
      {"hv in hv mode", true, true, 5, "TQ-418 HV Programmer Ver:1.5 (", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attach({.highVoltageModel = c.hvModel, .startInHighVoltageMode = c.hvMode, .version = c.version});
    panel = {};
    panel.familyImage = 4;
    port.log.clear();
    const std::string line = Identify();
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    ASSERT_EQ(port.log.size(), 1u);
    EXPECT_EQ(panel.modeImage, c.modeImage);
    EXPECT_EQ(ctx.Options.highVoltage, c.modeImage);
    EXPECT_EQ(ctx.IsHvModel, c.hvModel ? 1 : 0);
    EXPECT_EQ(panel.powerEnabled, c.powerEnabled);
    EXPECT_TRUE(panel.modeEnabled);
    EXPECT_EQ(panel.familyImage, 2);
    EXPECT_EQ(WindowTitle(panel.title), "Quorvel (Ver 2.12)");
    // The same line again at the top of the log is not repeated.
    EXPECT_EQ(Identify(line), std::string());
    EXPECT_EQ(port.log.size(), 1u);
    EXPECT_EQ(backend->OpenHandles(), 0u);
  }
}

TEST_F(ProgrammerUtilitiesTest, ProgramModeSettingOverridesTheModePicture) {
  Attach({.highVoltageModel = true});
  settings = {.programMode = true, .modeSelect = 1};
  Identify();
  EXPECT_EQ(panel.modeImage, 1);
  const int before = tap.commands;
  SwitchMode(ctx, utilities.get(), panel, settings);
  EXPECT_EQ(panel.modeImage, 0);
  EXPECT_EQ(tap.commands, before);  // only the picture flips
  EXPECT_FALSE(model->HighVoltageMode());
}

TEST_F(ProgrammerUtilitiesTest, ModePowerSupplyAndSerialNumberReachTheProgrammer) {
  Attach({.highVoltageModel = true, .serialNumber = 4711});
  Identify();
  panel.powerChecked = true;
  SwitchTargetPower(ctx, utilities.get(), panel);
  EXPECT_TRUE(model->TargetPowered());
  EXPECT_EQ(panel.numberLabel, "5000");
  panel.supplyChecked = true;
  SwitchSupply(ctx, utilities.get(), panel);
  EXPECT_TRUE(model->Supply3V3());
  EXPECT_EQ(panel.numberLabel, "3300");
  ReadHardwareSerialNumber(ctx, utilities.get(), panel);
  EXPECT_EQ(panel.numberLabel, "4711");

  SwitchMode(ctx, utilities.get(), panel, settings);
  EXPECT_TRUE(model->HighVoltageMode());
  EXPECT_EQ(panel.modeImage, 1);
  EXPECT_EQ(ctx.Options.highVoltage, 1);
  EXPECT_FALSE(panel.powerEnabled || panel.powerChecked || panel.supplyChecked);
  SwitchMode(ctx, utilities.get(), panel, settings);
  EXPECT_FALSE(model->HighVoltageMode());
  EXPECT_EQ(panel.modeImage, 0);
  EXPECT_TRUE(panel.powerEnabled);
  EXPECT_EQ(backend->OpenHandles(), 0u);
}

TEST_F(ProgrammerUtilitiesTest, TheIspModelStaysInIspMode) {
  Attach({});
  Identify();
  SwitchMode(ctx, utilities.get(), panel, settings);
  EXPECT_FALSE(model->HighVoltageMode());
  EXPECT_EQ(panel.modeImage, 0);
  EXPECT_TRUE(panel.powerEnabled);
}

TEST_F(ProgrammerUtilitiesTest, WithoutAProgrammerOnlyTheFamilyCycles) {
  Identify();
  EXPECT_FALSE(panel.modeEnabled);
  EXPECT_TRUE(port.log.empty());
  panel.numberLabel = "-";
  ReadHardwareSerialNumber(ctx, utilities.get(), panel);
  EXPECT_EQ(panel.numberLabel, "-");
  const struct {
    int image;
    std::string title;
  } cycle[] = {{3, "Quorvel (Ver 2.12)-" + std::string(53, ' ')},
               {4, "Quorvel (Ver 2.12)" + std::string(54, ' ')},
               {5, "Quorvel (Ver 2.12)" + std::string(54, ' ')},
               {2, "Quorvel (Ver 2.12)"}};
  for (const auto& step : cycle) {
    CycleFamily(ctx, panel);
    EXPECT_EQ(panel.familyImage, step.image);
    EXPECT_EQ(ctx.Cable.kind, step.image == 4   ? CableKind::Parallel
                              : step.image == 5 ? CableKind::Serial
                                                : CableKind::None);
    EXPECT_EQ(WindowTitle(panel.title), step.title);
    EXPECT_EQ(WindowTitle(panel.title).size(), step.image == 2 ? 18u : 72u);
  }
  panel.modeEnabled = true;  // a USBasp-compatible device is attached
  CycleFamily(ctx, panel);
  EXPECT_EQ(panel.familyImage, 2);
}

TEST(SpeedHints, OnePerPosition) {
  EXPECT_STREQ(SpeedHint(1), "1 MHz");
  EXPECT_STREQ(SpeedHint(3), "250 KHz");
  EXPECT_STREQ(SpeedHint(5), "32 KHz");
  EXPECT_STREQ(SpeedHint(6), "");
}

TEST(FirmwareSize, UsableBytesLeaveTheBootSection) {
  EXPECT_EQ(UsableFirmwareSize(8192), 6144);
  EXPECT_EQ(UsableFirmwareSize(16384), 12288);
  EXPECT_EQ(UsableFirmwareSize(32768), 28672);
  EXPECT_EQ(UsableFirmwareSize(4096), 2048);
}

TEST_F(ProgrammerUtilitiesTest, UpdateSendsPaddedBlocksAndStartsTheNewFirmware) {
  Attach({.version = 3});
  const std::vector<uint8_t> file = sim::SimulatedFirmwareImage(9, 300);
  EXPECT_EQ(Update(file), FirmwareUpdateResult::Done);
  EXPECT_TRUE(port.boxes.empty()) << LastBox();
  EXPECT_EQ(tap.blocks, (std::vector<uint32_t>{0x0000, 0x0080, 0x0100}));
  const std::vector<uint8_t>& flash = model->ApplicationFlash();
  EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 300, flash.begin() + 384, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_FALSE(model->InBootLoader());
  EXPECT_EQ(port.beeps, 1);
  EXPECT_EQ(backend->OpenHandles(), 0u);
  Identify();
  EXPECT_EQ(port.log.front().rfind("TQ-417 ISP Programmer Ver:1.9 (", 0), 0u) << port.log.front();
}

TEST_F(ProgrammerUtilitiesTest, AWaitingBootLoaderIsUsedDirectly) {
  Attach({.startInBootLoader = true});
  EXPECT_EQ(Update(sim::SimulatedFirmwareImage(4, 256)), FirmwareUpdateResult::Done);
  EXPECT_EQ(tap.commands, 0);
  EXPECT_EQ(model->Version(), 4);
}

TEST_F(ProgrammerUtilitiesTest, UpdateRefusesAnImageLargerThanTheUsableFlash) {
  Attach({.version = 3});
  EXPECT_EQ(Update(std::vector<uint8_t>(28673, 0x55)), FirmwareUpdateResult::TooLarge);
  EXPECT_EQ(LastBox(), "Flash Size Over,Can't Update firmware.");
  EXPECT_TRUE(tap.blocks.empty());
  EXPECT_EQ(backend->OpenHandles(), 0u);
  // 28672 bytes fit exactly.
  port.boxes.clear();
  EXPECT_EQ(Update(sim::SimulatedFirmwareImage(6, 28672)), FirmwareUpdateResult::Done);
  EXPECT_EQ(tap.blocks.size(), 224u);
}

TEST_F(ProgrammerUtilitiesTest, UpdateGivesUpAfterTenSecondsWithoutADevice) {
  ctx.ChineseUi = 1;
  EXPECT_EQ(Update(std::vector<uint8_t>(300, 0)), FirmwareUpdateResult::NoBootLoader);
  EXPECT_EQ(LastBox(), "10 秒内没有发现编程器或其引导程序.");
  EXPECT_GE(clock.NowNs(), 10'000'000'000ull);
  EXPECT_LT(clock.NowNs(), 10'200'000'000ull);
}

TEST_F(ProgrammerUtilitiesTest, AnEmptyFileSendsOnlyTheLeaveReport) {
  Attach({.startInBootLoader = true});
  EXPECT_EQ(Update({}), FirmwareUpdateResult::Done);
  EXPECT_TRUE(tap.blocks.empty());
  EXPECT_EQ(tap.leaves, 1);
  // Nothing valid was written: the boot loader stays.
  EXPECT_TRUE(model->InBootLoader());
}

}  // namespace
}  // namespace quorvel
