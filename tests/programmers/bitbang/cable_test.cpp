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
#include "programmers/bitbang/cable_programmer.h"
#include "programmers/bitbang/parallel_cable.h"
#include "programmers/bitbang/serial_cable.h"
#include "sim/cable_station.h"
#include "sim/chip_factory.h"
#include "sim/faults.h"
#include "sim/sim_parallel_port.h"
#include "sim/sim_serial_lines.h"
#include "sim/timing.h"
#include "station/cable_wirings.h"
#include "tests/support/recording_port.h"

namespace quorvel::bitbang {
namespace {

using station::FindWiring;
using station::LoadWirings;
using station::NamedWiring;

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
    setup.faults = &faults;
    std::string error;
    chip = sim::MakeChipByName(chipName, data, setup, &error);
    EXPECT_NE(chip, nullptr) << error;
    const std::string part = chipName == "none" ? "ATmega328P" : chipName;
    EXPECT_TRUE(sim::LookUpPart(part, data, head, info, &error)) << error;
    lpt = std::make_unique<sim::SimParallelPort>(chip.get(), lptWiring, 0x378, time, lptAccessNs);
    tty = std::make_unique<sim::SimSerialLines>(chip.get(), serialWiring, std::vector<std::string>{"/dev/ttyS0"}, time);
    lpt->SetFaults(&faults);
    tty->SetFaults(&faults);
    ctx =
        std::make_unique<ProgrammingContext>(port, Hardware{.clock = time, .parallel = lpt.get(), .serial = tty.get()});
    auto search = std::make_unique<ProgrammerList>();
    search->Add(MakeCableProgrammer(*ctx, CableKind::Parallel, ParallelDriverFactory()));
    search->Add(MakeCableProgrammer(*ctx, CableKind::Serial, SerialDriverFactory()));
    ctx->Programmers = std::move(search);
    ctx->ChipList[0] = head;
    ctx->CurrentChip = &ctx->ChipList[0];
    ctx->ChipSelected = true;
    ctx->ChipInfo = info;
    CableConfig& c = ctx->Cable;
    c.kind = cable == Cable::Lpt ? CableKind::Parallel : CableKind::Serial;
    c.parallel = sim::ConfigOf(lptWiring);
    // No buffer enables unless a test writes them.
    c.parallel.dataBegin = c.parallel.dataEnd = c.parallel.controlBegin = c.parallel.controlEnd = 0;
    c.serial = sim::ConfigOf(serialWiring);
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
  sim::FaultPlan faults;  // empty unless a test adds to it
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
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
  EXPECT_EQ(bench.ChipFlash(flash.size()), flash);
  EXPECT_EQ(VerifyFlash(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
  if (c.readBack) {
    std::fill(ctx.FlashBuffer().begin(), ctx.FlashBuffer().begin() + c.flash, uint8_t{0});
    ASSERT_EQ(ReadFlash(ctx), Outcome::Done);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), ctx.FlashBuffer().begin()));
  }
  if (c.eeprom) {
    const std::vector<uint8_t> eeprom = bench.LoadEeprom(c.eeprom);
    ASSERT_EQ(WriteEeprom(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
    EXPECT_EQ(bench.ChipEeprom(eeprom.size()), eeprom);
    EXPECT_EQ(VerifyEeprom(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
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
  bench.chip->KeepExtendedAddressThroughReset();
  ProgrammingContext& ctx = bench.Ctx();
  ASSERT_TRUE(ConnectProgrammer(ctx));
  constexpr int kStart = 0x1FE00, kLength = 0x400;  // two 256-byte pages either side of 0x20000
  std::vector<uint8_t> image(kLength);
  for (int i = 0; i < kLength; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(i ^ (i >> 8) ^ 0x5A);
  for (int a = 0; a < kLength; a += 256)
    ASSERT_EQ(ctx.Active()->PagedWrite(image.data() + a, kWriteFlash, 255, 256, kStart + a, a + 256 == kLength ? 2 : 0),
              Status::Ok);
  auto cells = bench.Memory().FlashCells();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), cells.begin() + kStart));
  EXPECT_TRUE(std::all_of(cells.begin(), cells.begin() + 0x400, [](uint8_t b) { return b == 0xFF; }))
      << "nothing landed in the lower 128 KiB";
  std::vector<uint8_t> back(kLength);
  ASSERT_EQ(ctx.Active()->PagedLoad(back.data(), kReadFlash, kLength, kStart), Status::Ok);
  EXPECT_EQ(back, image);
  cells[0] = 0x12;
  uint8_t low = 0;
  ASSERT_EQ(ctx.Active()->PagedLoad(&low, kReadFlash, 1, 0), Status::Ok);
  EXPECT_EQ(low, 0x12) << "back below 0x20000 after reading above it";
  ASSERT_EQ(ctx.Active()->PagedLoad(back.data(), kReadFlash, 1, 0x20000), Status::Ok);
  EndOperation(ctx);

  // The chip still holds the upper half's extended byte through the reset of
  // the next connection, which must set it before its first access.
  ASSERT_TRUE(ConnectProgrammer(ctx));
  cells[0] = 0x34;
  ASSERT_EQ(ctx.Active()->PagedLoad(&low, kReadFlash, 1, 0), Status::Ok);
  EXPECT_EQ(low, 0x34) << "the first read of a connection is of the lower half";
  EndOperation(ctx);
}

// A port whose accesses take (almost) no time reads a code byte back a
// thousand times before the chip has written it: the poll must last as long
// as the part's write time, or the next byte lands on a busy chip.
TEST(CableEngine, At89sPollingLastsTheWriteTimeOnAFastPort) {
  CableBench bench("AT89S52", Cable::Lpt, {}, {}, nullptr, /*lptAccessNs=*/0);
  const std::vector<uint8_t> flash = bench.LoadFlash(16);
  ASSERT_EQ(WriteFlash(bench.Ctx()), Outcome::Done);
  EXPECT_EQ(bench.ChipFlash(flash.size()), flash);
}

TEST(CableEngine, FusesAndLockThroughCmd) {
  for (Cable cable : {Cable::Lpt, Cable::Serial}) {
    CableBench bench("ATmega328P", cable);
    ProgrammingContext& ctx = bench.Ctx();
    ctx.FuseWriteValues = {0xE2, 0xD1, 0xFD};
    ASSERT_EQ(ProgramFuses(ctx), Outcome::Done) << CableName(cable);
    EXPECT_EQ(bench.Memory().FuseCells()[0], 0xE2) << CableName(cable);
    EXPECT_EQ(bench.Memory().FuseCells()[2], 0xFD) << CableName(cable);
    std::array<uint8_t, 3> read{};
    ASSERT_EQ(ReadFuses(ctx, read), Outcome::Done);
    EXPECT_EQ(read[0], 0xE2);
    ctx.LockWriteValue = 0xFC;
    ASSERT_EQ(LockChip(ctx), Outcome::Done) << CableName(cable);
    EXPECT_EQ(bench.Memory().LockCell() & 0x03, 0x00) << CableName(cable);
    EXPECT_EQ(ReadSignature(ctx), Outcome::Done);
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
      EXPECT_EQ(ReadSignature(bench.Ctx()), Outcome::Done)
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
      EXPECT_EQ(ReadSignature(bench.Ctx()), Outcome::Done)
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
      std::swap(ctx.Cable.parallel.mosi, ctx.Cable.parallel.sck);
      std::swap(ctx.Cable.serial.mosi, ctx.Cable.serial.sck);
    }
    bench.LoadFlash(256);
    EXPECT_EQ(WriteFlash(ctx), Outcome::Failed);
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
  lpt.Ctx().Cable.parallel.address = 0x278;  // the port check finds nothing there
  lpt.Ctx().Cable.parallel.port = "0x278";
  EXPECT_EQ(ReadSignature(lpt.Ctx()), Outcome::Failed);
  ASSERT_EQ(lpt.port.Errors().size(), 1u);
  EXPECT_EQ(lpt.port.Errors()[0].rfind("Programmer can not be found.\nSearched: ", 0), 0u) << lpt.port.Errors()[0];
  EXPECT_THAT(lpt.port.Errors()[0], testing::HasSubstr("the parallel cable at 0x278"));
  CableBench serial("ATmega328P", Cable::Serial);
  serial.tty->HoldByOtherProgram("/dev/ttyS0");
  EXPECT_EQ(ReadSignature(serial.Ctx()), Outcome::Failed);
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
    EXPECT_EQ(WriteFlash(ctx), Outcome::Cancelled) << CableName(cable);
    EXPECT_FALSE(bench.chip->ProgrammingEnabled()) << CableName(cable);
    auto cells = bench.Memory().FlashCells();
    EXPECT_EQ(cells[2047], 0xFF) << "the write ended early";
    bench.port.onPump = nullptr;
    EXPECT_EQ(ReadSignature(ctx), Outcome::Done) << "the next operation runs";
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
  EXPECT_EQ(ReadSignature(ctx), Outcome::Cancelled);
  EXPECT_TRUE(bench.port.Errors().empty()) << "no enable error: " << testing::PrintToString(bench.port.Errors());
  ASSERT_EQ(bench.port.boxes.size(), 1u);
  EXPECT_EQ(bench.port.boxes[0].text, "Operation cancelled");
  EXPECT_LT(clock.waits, 32 * 32 * 3) << "the enable attempts stopped early";
}

// The chip's reset level as the chip sees it behind the cable.
bool ChipResetLevel(CableBench& bench, Cable cable, const sim::ParallelCable& lpt, const sim::SerialCable& serial) {
  return cable == Cable::Lpt ? bench.lpt->Wire().ResetLevel() != lpt.resetInverted
                             : bench.tty->Wire().ResetLevel() != serial.resetInverted;
}

// A host descheduled in the middle of a poll's read comes back long after the
// poll's bound with the byte the busy chip gave: that read began in time, so
// it is read again rather than taken for the write's failure. A chip that
// stays busy still fails the write within the bound.
TEST(CableEngine, APollReadHeldUpPastTheBoundIsReadAgain) {
  struct Case {
    const char* chip;
    uint64_t stallMs;  // beyond the poll's bound
  } cases[] = {
      {"AT89S52", 5},       // data polling, bounded by the part's 1 ms
      {"AT90S2313", 200},   // AVR byte poll, 150 ms
      {"ATmega328P", 400},  // AVR page poll, 300 ms
  };
  for (const Case& c : cases) {
    // The host's figure is shorter than the chip's own write time, so the
    // first poll finds the chip busy.
    CableBench bench(c.chip, Cable::Lpt);
    bench.Ctx().ChipInfo.WD_Flash = 1;
    bench.chip->StallOnBusyRead(c.stallMs * 1'000'000);
    const std::vector<uint8_t> flash = bench.LoadFlash(128);
    EXPECT_EQ(WriteFlash(bench.Ctx()), Outcome::Done)
        << c.chip << ": " << testing::PrintToString(bench.port.Errors());
    EXPECT_EQ(bench.ChipFlash(flash.size()), flash) << c.chip;
    EXPECT_GE(bench.clock.NowNs(), c.stallMs * 1'000'000) << c.chip << ": the stall happened";

    CableBench busy(c.chip, Cable::Lpt);
    busy.LoadFlash(128);
    busy.faults.SetStaysBusy();
    const uint64_t start = busy.clock.NowNs();
    EXPECT_EQ(WriteFlash(busy.Ctx()), Outcome::Failed) << c.chip;
    EXPECT_LT(busy.clock.NowNs() - start, 1'000'000'000u) << c.chip << ": the poll's bound still ends it";
  }
}

// SCK high for at least the bit delay and low for at least twice that (the
// wait after the falling edge and the one before the next rising edge), at
// every speed position.
TEST(CableEngine, SckPhasesKeepTheirNominalLengthAtEverySpeed) {
  for (int speed = 1; speed <= 5; ++speed) {
    CableBench bench("ATmega328P", Cable::Lpt);
    ProgrammingContext& ctx = bench.Ctx();
    ctx.Options.speedPosition = speed;
    bench.lpt->WatchSck(false);  // while RESET holds the AVR in programming
    ASSERT_EQ(ReadSignature(ctx), Outcome::Done) << speed;
    const uint64_t d = uint64_t(BitDelayForSpeed(speed)) * 1000;
    EXPECT_GE(bench.lpt->ShortestSckHighNs(), d) << "speed " << speed;
    EXPECT_GE(bench.lpt->ShortestSckLowNs(), 2 * d) << "speed " << speed;
    EXPECT_NE(bench.lpt->ShortestSckLowNs(), UINT64_MAX) << "phases were measured";
  }
}

// After close the chip runs: RESET released whatever the End bytes say (the
// settings' defaults 0x0C / 0x00 hold data bit 7 low), and the serial port
// closed without dropping RTS.
TEST(CableEngine, TheTargetRunsAfterClose) {
  const sim::SerialCable settings = {0, 2, 1, 0, true};  // RESET on RTS through the inverting transistor
  const sim::SerialCable dasa = {0, 1, 2, 0, false};     // RESET on RTS, not inverted
  struct Case {
    Cable cable;
    sim::SerialCable serial;
  } cases[] = {{Cable::Lpt, {}}, {Cable::Serial, settings}, {Cable::Serial, dasa}};
  for (const Case& c : cases) {
    for (const char* chip : {"ATmega328P", "AT89S52"}) {
      CableBench bench(chip, c.cable, {}, c.serial);
      ProgrammingContext& ctx = bench.Ctx();
      ctx.Cable.parallel.dataBegin = 0x04;
      ctx.Cable.parallel.dataEnd = 0x0C;
      ASSERT_EQ(ReadSignature(ctx), Outcome::Done) << chip << " " << CableName(c.cable);
      const bool avr = bench.head.ChipClass == 0;
      EXPECT_EQ(ChipResetLevel(bench, c.cable, {}, c.serial), avr)
          << chip << " on the " << CableName(c.cable) << " cable: RESET " << (avr ? "high" : "low") << " lets it run";
      EXPECT_FALSE(bench.chip->ProgrammingEnabled());
    }
  }
}

// A dapa-style wiring (SCK on pin 1, inverted by the port; RESET on pin 16) on
// a port whose control register the machine left at 0x0C: SCK pin high,
// RESET high. Opening must take SCK low before RESET ever goes low.
TEST(CableEngine, SckIsLowBeforeResetIsTakenLow) {
  const sim::ParallelCable wirings[] = {{10, 8, 0, 7, false}, {}};
  for (const sim::ParallelCable& wiring : wirings) {
    CableBench bench("ATmega328P", Cable::Lpt, wiring);
    bench.lpt->PresetRegisters(0xFF, 0x0C);
    ASSERT_EQ(ReadSignature(bench.Ctx()), Outcome::Done) << testing::PrintToString(bench.port.Errors());
    EXPECT_EQ(bench.lpt->ResetFallsWithSckHigh(), 0u) << "reset pin " << int(wiring.reset);
  }
}

// The named wirings of the data folder on the cables they describe: an
// STK200-style buffer that passes the lines only while pins 4 and 5 are low,
// a dapa cable whose target takes its supply from pin 3. Write, verify, and
// the cable left as its End bytes say, with the target running. (The serial
// port's shutdown ends a break, so RESET on TXD cannot hold an AT89S's RST
// low after close; the STK200 buffer, switched off, leaves RST to the chip.)
TEST(CableEngine, NamedWiringsDriveTheirCables) {
  std::vector<NamedWiring> wirings;
  std::string error;
  ASSERT_TRUE(LoadWirings(std::string(QUORVEL_SOURCE_DIR) + "/data", wirings, error)) << error;
  for (const char* name : {"default", "default-serial", "stk200", "dapa", "ponyser", "dasa"})
    EXPECT_NE(FindWiring(wirings, name), nullptr) << name;
  for (const NamedWiring& w : wirings) {
    auto invert = [&](uint8_t line) { return (w.inverted & line) != 0; };
    sim::ParallelCable lpt{static_cast<uint8_t>(w.reset), static_cast<uint8_t>(w.sck),
                           static_cast<uint8_t>(w.mosi),  static_cast<uint8_t>(w.miso + 3),
                           invert(kInvertReset),          invert(kInvertSck),
                           invert(kInvertMosi),           invert(kInvertMiso)};
    if (w.name == "stk200") lpt.enableLow = 0x0C;
    if (w.name == "dapa") lpt.enableHigh = 0x02;
    const sim::SerialCable serial{static_cast<uint8_t>(w.reset), static_cast<uint8_t>(w.sck),
                                  static_cast<uint8_t>(w.mosi),  static_cast<uint8_t>(w.miso),
                                  invert(kInvertReset),          invert(kInvertSck),
                                  invert(kInvertMosi),           invert(kInvertMiso)};
    const Cable cable = w.serial ? Cable::Serial : Cable::Lpt;
    for (const char* chip : {"ATmega328P", "AT89S52"}) {
      CableBench bench(chip, cable, lpt, serial);
      ProgrammingContext& ctx = bench.Ctx();
      ctx.Cable.parallel.dataBegin = w.dataBegin;
      ctx.Cable.parallel.controlBegin = w.controlBegin;
      ctx.Cable.parallel.dataEnd = w.dataEnd;
      ctx.Cable.parallel.controlEnd = w.controlEnd;
      const std::vector<uint8_t> flash = bench.LoadFlash(300);
      ASSERT_EQ(WriteFlash(ctx), Outcome::Done)
          << w.name << " " << chip << ": " << testing::PrintToString(bench.port.Errors());
      EXPECT_EQ(bench.ChipFlash(flash.size()), flash) << w.name << " " << chip;
      EXPECT_EQ(VerifyFlash(ctx), Outcome::Done) << w.name << " " << chip;
      const bool avr = bench.head.ChipClass == 0;
      if (avr || (w.name != "ponyser" && w.name != "stk200")) {
        EXPECT_EQ(ChipResetLevel(bench, cable, lpt, serial), avr) << w.name << " " << chip;
      }
      EXPECT_FALSE(bench.chip->ProgrammingEnabled()) << w.name << " " << chip;
      if (!w.serial) {
        EXPECT_EQ(bench.lpt->CableEnabled(), w.name != "stk200") << w.name << ": the End bytes";
      }
    }
  }
  // The settings' own Begin byte turns the STK200 buffer off: no target.
  sim::ParallelCable stk200;
  stk200.enableLow = 0x0C;
  CableBench bench("ATmega328P", Cable::Lpt, stk200);
  bench.Ctx().Cable.parallel.dataBegin = 0x04;
  EXPECT_EQ(ReadSignature(bench.Ctx()), Outcome::Failed);
}

TEST(CableWirings, AFileThatCannotBeReadSaysWhere) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"cable = lpt\n", "line 1: a setting before the first [name]"},
      {"[a]\ncable = usb\n", "line 2: cable is lpt or serial"},
      {"[a]\ncable = lpt\nreset = 18\n", "line 3: pin 18 is no output of the parallel port"},
      {"[a]\ncable = serial\nmiso = 7\n", "line 3: pin 7 is no input of the serial port"},
      {"[a]\ncable = lpt\nbegin = 0x04\n", "line 3: begin takes the data and the control register value"},
      {"[a]\ncable = serial\nreset = 7\nsck = 4\nmosi = 3\n", "wiring a lacks one of"},
      {"[a]\ncable = serial\nreset = 7\nsck = 4\nmosi = 3\nmiso = 8\n[A]\n", "line 7: a second wiring named A"},
  };
  for (const Case& c : cases) {
    std::vector<NamedWiring> wirings;
    std::string error;
    EXPECT_FALSE(ParseWirings(c.text, wirings, error)) << c.text;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  std::vector<NamedWiring> wirings;
  std::string error;
  ASSERT_TRUE(ParseWirings("# ponyser\n[p]\ncable = serial\nreset = ~3\nsck = 7\nmosi = 4\nmiso = 8\n", wirings, error))
      << error;
  ASSERT_EQ(wirings.size(), 1u);
  EXPECT_EQ(wirings[0].reset, 2);
  EXPECT_EQ(wirings[0].sck, 0);
  EXPECT_EQ(wirings[0].mosi, 1);
  EXPECT_EQ(wirings[0].miso, 0);
  EXPECT_EQ(wirings[0].inverted, kInvertReset);
}

// A fuse byte written with a wait shorter than the chip's own fuse time is
// refused by the busy chip; the read-back after each byte finds it. The
// ATmega8's datasheet gives 4.5 ms.
TEST(CableEngine, FusesAreReadBackAfterWriting) {
  for (Cable cable : {Cable::Lpt, Cable::Serial}) {
    CableBench bench("ATmega8", cable);
    ProgrammingContext& ctx = bench.Ctx();
    EXPECT_GE(bench.info.WD_FUSE, 5) << "the part data waits the datasheet's 4.5 ms";
    ctx.FuseWriteValues = {0xE4, 0xC9, 0xFF};
    ASSERT_EQ(ProgramFuses(ctx), Outcome::Done) << testing::PrintToString(bench.port.Errors());
    EXPECT_EQ(bench.Memory().FuseCells()[1], 0xC9);

    ctx.ChipInfo.WD_FUSE = 2;
    ctx.FuseWriteValues = {0xE1, 0xD9, 0xFF};
    EXPECT_EQ(ProgramFuses(ctx), Outcome::Failed) << CableName(cable);
    EXPECT_EQ(bench.port.Errors(),
              std::vector<std::string>{"Fuse byte 0 reads E4h after writing E1h: the fuses were not written."})
        << CableName(cable);
  }
}

// A line change or port access that fails in the middle of a write is the
// write's failure, not a success that only a later verify finds out.
TEST(CableEngine, AFailedLineChangeFailsTheTransfer) {
  for (Cable cable : {Cable::Lpt, Cable::Serial}) {
    CableBench counted("ATmega328P", cable);
    counted.LoadFlash(512);
    ASSERT_EQ(WriteFlash(counted.Ctx()), Outcome::Done);
    const uint64_t transfers = counted.faults.TransfersCounted();

    CableBench bench("ATmega328P", cable);
    bench.LoadFlash(512);
    bench.faults.FailTransfer(transfers / 2);
    EXPECT_EQ(WriteFlash(bench.Ctx()), Outcome::Failed) << CableName(cable);
    EXPECT_FALSE(bench.port.Errors().empty()) << CableName(cable);
    EXPECT_FALSE(bench.chip->ProgrammingEnabled()) << "released after the failure";
  }
}

}  // namespace
}  // namespace quorvel::bitbang
