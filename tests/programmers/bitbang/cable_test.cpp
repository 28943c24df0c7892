// The bit-bang cables end to end: the main window's operations through the
// driver table, the parallel or serial cable and the simulated port, cable and
// chip, on the virtual clock. The simulated chip's memories are checked after
// every write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "programmers/bitbang/parallel_cable.h"
#include "programmers/bitbang/serial_cable.h"
#include "sim/chip_factory.h"
#include "sim/sim_parallel_port.h"
#include "sim/sim_serial_lines.h"
#include "sim/timing.h"
#include "tests/support/recording_port.h"

namespace quorvel::bitbang {
namespace {

enum class Cable { Lpt, Serial };

const char* CableName(Cable cable) { return cable == Cable::Lpt ? "lpt" : "serial"; }

// The simulated port with its cable and chip, and a context whose CONFIG page
// matches the cable's wiring (unless a test says otherwise).
class CableBench {
 public:
  // `time`: the clock of the port, chip and context (null: the bench's virtual
  // clock); `lptAccessNs`: the bus time of one parallel-port register access.
  CableBench(const std::string& chipName, Cable cable, const sim::ParallelCable& lptWiring = {},
             const sim::SerialCable& serialWiring = {}, Clock* time = nullptr,
             uint64_t lptAccessNs = sim::kParallelAccessNs) {
    if (!time) time = &clock;
    const std::string data = std::string(QUORVEL_SOURCE_DIR) + "/data";
    sim::ChipSetup setup;
    setup.clock = time;
    std::string error;
    chip = sim::MakeChipByName(chipName, data, setup, &error);
    EXPECT_NE(chip, nullptr) << error;
    const std::string part = chipName == "none" ? "ATmega328P" : chipName;
    EXPECT_TRUE(sim::LookUpPart(part, data, head, info, &error)) << error;
    lpt = std::make_unique<sim::SimParallelPort>(chip.get(), lptWiring, 0x378, time, lptAccessNs);
    tty = std::make_unique<sim::SimSerialLines>(chip.get(), serialWiring, std::vector<std::string>{"/dev/ttyS0"}, time);
    ctx =
        std::make_unique<ProgrammingContext>(port, Hardware{.clock = time, .parallel = lpt.get(), .serial = tty.get()});
    ctx->Drivers.parallel = ParallelDriverFactory();
    ctx->Drivers.serial = SerialDriverFactory();
    ctx->ChipList[0] = head;
    ctx->CurrentChip = &ctx->ChipList[0];
    ctx->ChipSelected = true;
    ctx->ChipInfo = info;
    OperationOptions& o = ctx->Options;
    o.adapterImage = cable == Cable::Lpt ? 4 : 5;
    o.preset = lptWiring.reset;
    o.pmosi = lptWiring.mosi;
    o.psck = lptWiring.sck;
    o.pmiso = lptWiring.miso - 3;
    o.serialPort = "/dev/ttyS0";
    o.sreset = serialWiring.reset;
    o.smosi = serialWiring.mosi;
    o.ssck = serialWiring.sck;
    o.smiso = serialWiring.miso;
  }

  ProgrammingContext& Ctx() { return *ctx; }
  sim::ChipMemory& Memory() { return *chip->Memory(); }

  // Fills the Flash buffer with `n` bytes of every value (0x7F and 0xFF included).
  std::vector<uint8_t> LoadFlash(int n, int blankEvery = 0) {
    std::vector<uint8_t> image(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3 + i / 256);
    if (blankEvery)
      for (int i = blankEvery - 1; i < n; i += blankEvery) image[static_cast<size_t>(i)] = 0xFF;
    std::copy(image.begin(), image.end(), ctx->FlashBuffer().begin());
    ctx->FlashDataLength = n;
    return image;
  }
  std::vector<uint8_t> LoadEeprom(int n) {
    std::vector<uint8_t> image(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA5 ^ (i * 13));
    std::copy(image.begin(), image.end(), ctx->EepromBuffer().begin());
    ctx->EepromDataLength = n;
    return image;
  }
  std::vector<uint8_t> ChipFlash(size_t n) {
    auto cells = Memory().FlashCells();
    return {cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  std::vector<uint8_t> ChipEeprom(size_t n) {
    auto cells = Memory().EepromCells();
    return {cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  test::RecordingPort port;
  VirtualClock clock;
  TChipInfoHead head;
  TChipInfo info;
  std::unique_ptr<sim::SimChip> chip;
  std::unique_ptr<sim::SimParallelPort> lpt;
  std::unique_ptr<sim::SimSerialLines> tty;
  std::unique_ptr<ProgrammingContext> ctx;
};

struct WriteCase {
  const char* name;
  const char* chip;
  Cable cable;
  int flash;             // bytes of Flash written
  int blankEvery;        // every n-th byte 0xFF (the last byte of each page), 0: none
  int eeprom;            // bytes of EEPROM written
  bool readBack = true;  // Read Flash reads the whole chip: left out for the large parts
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class CableWrites : public testing::TestWithParam<WriteCase> {};

// Write, check the chip, verify, read back; the same for the EEPROM.
TEST_P(CableWrites, ProgramVerifyAndReadBack) {
  const WriteCase& c = GetParam();
  CableBench bench(c.chip, c.cable);
  ProgrammingContext& ctx = bench.Ctx();
  const std::vector<uint8_t> flash = bench.LoadFlash(c.flash, c.blankEvery);
  ASSERT_EQ(WriteFlash1Click(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
  EXPECT_EQ(bench.ChipFlash(flash.size()), flash);
  EXPECT_EQ(VerifyFlash1Click(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
  if (c.readBack) {
    std::fill(ctx.FlashBuffer().begin(), ctx.FlashBuffer().begin() + c.flash, uint8_t{0});
    ASSERT_EQ(ReadFlash1Click(ctx), Outcome::Done);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), ctx.FlashBuffer().begin()));
  }
  if (c.eeprom) {
    const std::vector<uint8_t> eeprom = bench.LoadEeprom(c.eeprom);
    ASSERT_EQ(WriteEEprom1Click(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
    EXPECT_EQ(bench.ChipEeprom(eeprom.size()), eeprom);
    EXPECT_EQ(VerifyEEprom1Click(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
  }
  EXPECT_FALSE(bench.chip->ProgrammingEnabled()) << "the target is released after each operation";
  EXPECT_TRUE(bench.port.Errors().empty()) << testing::PrintToString(bench.port.Errors());
}

INSTANTIATE_TEST_SUITE_P(Parts, CableWrites,
                         testing::Values(
                             // 128-byte pages; the last block ends inside a page.
                             WriteCase{"Atmega328pLpt", "ATmega328P", Cable::Lpt, 1000, 0, 40},
                             WriteCase{"Atmega328pSerial", "ATmega328P", Cable::Serial, 1000, 0, 40},
                             // No pages: byte writes polled until the byte no longer reads 0x7F;
                             // 0x7F itself waits the part's 9 ms write time.
                             WriteCase{"At90s2313Lpt", "AT90S2313", Cable::Lpt, 300, 0, 16},
                             WriteCase{"At90s2313Serial", "AT90S2313", Cable::Serial, 300, 0, 0},
                             // AT89S code bytes, polled within the part's write time.
                             WriteCase{"At89s52Lpt", "AT89S52", Cable::Lpt, 600, 0, 0},
                             WriteCase{"At89s8253Serial", "AT89S8253", Cable::Serial, 600, 0, 40},
                             // A 9 ms EEPROM behind the cable whose own figure is 5 ms.
                             WriteCase{"Atmega2560EepromSerial", "ATmega2560", Cable::Serial, 512, 0, 64, false},
                             // Pages ending in 0xFF are not polled: the wait must cover WD_Flash (56 ms, 50 ms).
                             WriteCase{"Atmega103BlankPageEndsLpt", "ATmega103", Cable::Lpt, 1024, 256, 0, false},
                             WriteCase{"Atmega64rfr2BlankPageEndsSerial", "ATmega64RFR2", Cable::Serial, 1024, 256, 0,
                                       false}),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Above 128 KiB the AVR instructions need the extended address byte; it must
// follow the address both ways (a read from 0 after the upper half included).
TEST(CableEngine, Atmega2560AcrossTheExtendedAddress) {
  CableBench bench("ATmega2560", Cable::Lpt);
  ProgrammingContext& ctx = bench.Ctx();
  ctx.UsePageMask = 1;
  ctx.Options.adapterImage = 4;
  ASSERT_TRUE(ConnectProgrammer(ctx));
  constexpr int kStart = 0x1FE00, kLength = 0x400;  // two 256-byte pages either side of 0x20000
  std::vector<uint8_t> image(kLength);
  for (int i = 0; i < kLength; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(i ^ (i >> 8) ^ 0x5A);
  for (int a = 0; a < kLength; a += 256)
    ASSERT_EQ(ctx.Ops.paged_write(image.data() + a, kWriteFlash, 255, 256, kStart + a, a + 256 == kLength ? 2 : 0),
              256);
  auto cells = bench.Memory().FlashCells();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), cells.begin() + kStart));
  EXPECT_TRUE(std::all_of(cells.begin(), cells.begin() + 0x400, [](uint8_t b) { return b == 0xFF; }))
      << "nothing landed in the lower 128 KiB";
  std::vector<uint8_t> back(kLength);
  ASSERT_EQ(ctx.Ops.paged_load(back.data(), kReadFlash, kLength, kStart), kLength);
  EXPECT_EQ(back, image);
  cells[0] = 0x12;
  uint8_t low = 0;
  ASSERT_EQ(ctx.Ops.paged_load(&low, kReadFlash, 1, 0), 1);
  EXPECT_EQ(low, 0x12) << "back below 0x20000 after reading above it";
  EndOperation(ctx);
}

// A port whose accesses take (almost) no time reads a code byte back a
// thousand times before the chip has written it: the poll must last as long
// as the part's write time, or the next byte lands on a busy chip.
TEST(CableEngine, At89sPollingLastsTheWriteTimeOnAFastPort) {
  CableBench bench("AT89S52", Cable::Lpt, {}, {}, nullptr, /*lptAccessNs=*/0);
  const std::vector<uint8_t> flash = bench.LoadFlash(16);
  ASSERT_EQ(WriteFlash1Click(bench.Ctx()), Outcome::Done);
  EXPECT_EQ(bench.ChipFlash(flash.size()), flash);
}

TEST(CableEngine, FusesAndLockThroughCmd) {
  for (Cable cable : {Cable::Lpt, Cable::Serial}) {
    CableBench bench("ATmega328P", cable);
    ProgrammingContext& ctx = bench.Ctx();
    ctx.FuseWriteValues = {0xE2, 0xD1, 0xFD};
    ASSERT_EQ(ProgramFuse1Click(ctx), Outcome::Done) << CableName(cable);
    EXPECT_EQ(bench.Memory().FuseCells()[0], 0xE2) << CableName(cable);
    EXPECT_EQ(bench.Memory().FuseCells()[2], 0xFD) << CableName(cable);
    std::array<uint8_t, 3> read{};
    ASSERT_EQ(ReadFuses(ctx, read), Outcome::Done);
    EXPECT_EQ(read[0], 0xE2);
    ctx.LockWriteValue = 0xFC;
    ASSERT_EQ(LockChip1Click(ctx), Outcome::Done) << CableName(cable);
    EXPECT_EQ(bench.Memory().LockCell() & 0x03, 0x00) << CableName(cable);
    EXPECT_EQ(ReadSignature1Click(ctx), Outcome::Done);
    EXPECT_TRUE(bench.port.Errors().empty()) << testing::PrintToString(bench.port.Errors());
  }
}

// Whatever wiring the CONFIG page names, the lines must carry the levels the
// engine means, also on the control pins the port hardware inverts.
TEST(CableEngine, SignatureThroughEveryKindOfParallelPin) {
  const sim::ParallelCable wirings[] = {
      {7, 4, 5, 6, false},   // the default: data pins, MISO on status bit 6
      {8, 9, 11, 7, false},  // RESET, SCK, MOSI on inverted control pins, MISO on inverted status bit 7
      {10, 0, 1, 3, false},  // RESET on control bit 2 (not inverted)
      {0, 11, 8, 5, false},  // SCK and MOSI on inverted control pins
  };
  for (const sim::ParallelCable& wiring : wirings) {
    for (const char* chip : {"ATmega328P", "AT89S52"}) {
      CableBench bench(chip, Cable::Lpt, wiring);
      EXPECT_EQ(ReadSignature1Click(bench.Ctx()), Outcome::Done)
          << chip << " reset " << int(wiring.reset) << " sck " << int(wiring.sck) << " mosi " << int(wiring.mosi)
          << ": " << testing::PrintToString(bench.port.Errors());
    }
  }
}

TEST(CableEngine, SignatureThroughEverySerialWiring) {
  const sim::SerialCable wirings[] = {
      {0, 2, 1, 0, true},  // the CONFIG page's defaults: RESET on RTS, SCK on TXD, MOSI on DTR, MISO on CTS
      {2, 0, 1, 1, true},
      {1, 2, 0, 2, true},
      {2, 1, 0, 3, true},
  };
  for (const sim::SerialCable& wiring : wirings) {
    for (const char* chip : {"ATmega328P", "AT89S52"}) {
      CableBench bench(chip, Cable::Serial, {}, wiring);
      EXPECT_EQ(ReadSignature1Click(bench.Ctx()), Outcome::Done)
          << chip << " miso " << int(wiring.miso) << ": " << testing::PrintToString(bench.port.Errors());
    }
  }
}

TEST(CableEngine, SilentTargetAndWrongPinsFailToEnableAndTouchNothing) {
  struct Case {
    const char* chip;
    Cable cable;
    int swapMosiSck;  // 1: the CONFIG page swaps MOSI and SCK against the cable
  } cases[] = {{"none", Cable::Lpt, 0},
               {"none", Cable::Serial, 0},
               {"ATmega328P", Cable::Lpt, 1},
               {"ATmega328P", Cable::Serial, 1}};
  for (const Case& c : cases) {
    CableBench bench(c.chip, c.cable);
    ProgrammingContext& ctx = bench.Ctx();
    if (c.swapMosiSck) {
      std::swap(ctx.Options.pmosi, ctx.Options.psck);
      std::swap(ctx.Options.smosi, ctx.Options.ssck);
    }
    bench.LoadFlash(256);
    EXPECT_EQ(WriteFlash1Click(ctx), Outcome::Failed);
    EXPECT_EQ(bench.port.Errors(), std::vector<std::string>{"Chip Enable Program Error"}) << c.chip;
    if (bench.chip->Memory()) {
      const std::vector<uint8_t> blank(256, 0xFF);
      EXPECT_EQ(bench.ChipFlash(256), blank) << "wrong pins damage nothing";
      EXPECT_EQ(bench.Memory().FuseCells()[0], bench.info.FuseDefault[0]);
    }
  }
}

TEST(CableEngine, NoPortGivesProgrammerNotFound) {
  CableBench lpt("ATmega328P", Cable::Lpt);
  lpt.Ctx().Options.printAdr = "0x278";  // the port check finds nothing there
  EXPECT_EQ(ReadSignature1Click(lpt.Ctx()), Outcome::Failed);
  ASSERT_EQ(lpt.port.Errors().size(), 1u);
  EXPECT_EQ(lpt.port.Errors()[0].rfind("Programmer can not be found.\nSearched: ", 0), 0u) << lpt.port.Errors()[0];
  EXPECT_THAT(lpt.port.Errors()[0], testing::HasSubstr("the parallel cable at 0x278"));
  CableBench serial("ATmega328P", Cable::Serial);
  serial.tty->HoldByOtherProgram("/dev/ttyS0");
  EXPECT_EQ(ReadSignature1Click(serial.Ctx()), Outcome::Failed);
  ASSERT_EQ(serial.port.Errors().size(), 1u);
  EXPECT_THAT(serial.port.Errors()[0], testing::HasSubstr("the serial cable on /dev/ttyS0"));
}

TEST(CableEngine, StopMidWriteReleasesTheTarget) {
  for (Cable cable : {Cable::Lpt, Cable::Serial}) {
    CableBench bench("ATmega328P", cable);
    ProgrammingContext& ctx = bench.Ctx();
    bench.LoadFlash(2048);
    int pumps = 0;
    bench.port.onPump = [&] {
      if (++pumps == 3) ctx.RequestStop();
    };
    EXPECT_EQ(WriteFlash1Click(ctx), Outcome::Cancelled) << CableName(cable);
    EXPECT_FALSE(bench.chip->ProgrammingEnabled()) << CableName(cable);
    auto cells = bench.Memory().FlashCells();
    EXPECT_EQ(cells[2047], 0xFF) << "the write ended early";
    bench.port.onPump = nullptr;
    EXPECT_EQ(ReadSignature1Click(ctx), Outcome::Done) << "the next operation runs";
  }
}

// A clock that asks the running operation to stop at its n-th microsecond wait.
class StopAtWait final : public Clock {
 public:
  explicit StopAtWait(int n) : left_(n) {}
  void DelayMs(float ms) override { inner_.DelayMs(ms); }
  int DelayUs(int32_t us) override {
    ++waits;
    if (--left_ == 0 && target) target->RequestStop();
    return inner_.DelayUs(us);
  }
  int32_t CalibrateDelayLoop() override { return 1; }
  uint64_t NowNs() const override { return inner_.NowNs(); }

  ProgrammingContext* target = nullptr;
  int waits = 0;

 private:
  VirtualClock inner_;
  int left_;
};

TEST(CableEngine, StopDuringProgrammingEnableEndsTheConnect) {
  StopAtWait clock(500);
  CableBench bench("none", Cable::Lpt, {}, {}, &clock);
  ProgrammingContext& ctx = bench.Ctx();
  clock.target = &ctx;
  ctx.Options.speedPosition = 5;  // every bit waits
  EXPECT_EQ(ReadSignature1Click(ctx), Outcome::Cancelled);
  EXPECT_TRUE(bench.port.Errors().empty()) << "no enable error: " << testing::PrintToString(bench.port.Errors());
  ASSERT_EQ(bench.port.boxes.size(), 1u);
  EXPECT_EQ(bench.port.boxes[0].text, "Operation cancelled");
  EXPECT_LT(clock.waits, 32 * 32 * 3) << "the enable attempts stopped early";
}

}  // namespace
}  // namespace quorvel::bitbang
