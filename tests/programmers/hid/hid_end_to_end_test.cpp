// Device operations end to end: the operation handlers over the HID protocol
// against the simulated programmer with a simulated chip in its socket. What
// the chip holds afterwards is read from its state file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "programmers/hid/hid_programmer.h"
#include "sim/chip_factory.h"
#include "sim/chip_memory.h"
#include "sim/counting_hid.h"
#include "sim/hid_programmer.h"
#include "sim/hid_sim_backend.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "tests/support/recording_port.h"

namespace quorvel {
namespace {

// The data directory inside the source tree, shared by the catalogue and the simulated chips.
const std::string kData = QUORVEL_SOURCE_DIR "/data";

std::string TempPath(const std::string& stem) {
  // The pid and a counter keep state files apart within one run and between runs. For example, the
  // second call in process 99 with stem ATmega8 gives quorvel-e2e-99-2-ATmega8.
  static int serial = 0;
  return (std::filesystem::temp_directory_path() /
          ("quorvel-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + stem))
      .string();
}

// One programmer with one chip, and a context that selected the same part.
class Bench {
 public:
  // hvMode sets the context's high-voltage option and hvModel picks the simulated programmer
  // model. The tests pass the two as a pair. The programmer list is built only when the backend
  // exists; otherwise ctx has no programmer and the tests stop at ASSERT_TRUE(b.backend). head and
  // info come from LookUpPart so that Chip() can lay out the state file.
  Bench(const std::string& chip, bool hvMode, bool hvModel, const std::string& fault = "")
      : ctx(port, Hardware{.clock = &clock}), state(TempPath(chip)) {
    db.dataDir = kData;
    chipdb::LoadCatalogue(ctx, db);
    ctx.Options.highVoltage = hvMode ? 1 : 0;
    EXPECT_TRUE(chipdb::SelectPartByCaption(ctx, db, chip)) << chip;
    sim::SimOptions o;
    o.chip = chip;
    o.stateFile = state;
    o.dataDir = kData;
    o.fault = fault;
    std::string error;
    backend = sim::MakeSimulatedHid(o, clock, hvModel, &error);
    EXPECT_TRUE(backend) << error;
    if (backend) ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(*backend, clock));
    EXPECT_TRUE(sim::LookUpPart(chip, kData, head, info, &error)) << error;
  }
  // Deleting the state file keeps each Bench's chip out of later runs.
  ~Bench() { std::remove(state.c_str()); }

  // The chip as its state file holds it now.
  std::unique_ptr<sim::ChipMemory> Chip() {
    // A fresh ChipMemory is loaded on every call, so it shows what the backend last saved. It runs
    // on its own clock so reading it never advances the bench clock.
    auto memory = std::make_unique<sim::ChipMemory>(head, info, chipClock);
    std::string error;
    EXPECT_EQ(sim::LoadChipState(state, *memory, &error), sim::StateLoad::kLoaded) << error;
    return memory;
  }
  size_t OpenHandles() {
    // 0 when the backend is not the simulated kind.
    auto* sim = dynamic_cast<sim::SimHidBackend*>(backend.get());
    return sim ? sim->OpenHandles() : 0;
  }

  // Members initialize in declaration order, so port and clock exist before ctx is built with
  // references to them.
  test::RecordingPort port;
  VirtualClock clock, chipClock;
  ProgrammingContext ctx;
  chipdb::ChipDatabase db;
  std::string state;
  std::unique_ptr<HidBackend> backend;
  TChipInfoHead head;
  TChipInfo info;
};

struct Part {
  const char* chip;
  bool hvMode, hvModel;
  // The test lengths include odd values (777, 70001) and lengths past 64 KiB (70000).
  int32_t flashLength;  // bytes of test data
};

class EndToEnd : public testing::TestWithParam<Part> {};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Adding i >> 8 shifts each 256-byte block. For example, i = 256 with seed 3 gives 7940, stored
  // as 4, then 4 ^ 0x5A = 0x5E.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed + (i >> 8)) ^ 0x5A);
  return v;
}

TEST_P(EndToEnd, EraseWriteVerifyReadAndConfigure) {
  const Part& part = GetParam();
  Bench b(part.chip, part.hvMode, part.hvModel);
  ProgrammingContext& ctx = b.ctx;
  ASSERT_TRUE(b.backend);

  EXPECT_EQ(ReadSignature(ctx), Outcome::Done);
  // An empty questions list means no signature-mismatch prompt was raised.
  EXPECT_TRUE(b.port.questions.empty()) << "the simulated chip has the part's signature";
  ASSERT_EQ(EraseChip(ctx), Outcome::Done);
  ASSERT_EQ(BlankCheck(ctx), Outcome::Done);

  // Flash.
  const std::vector<uint8_t> data = Pattern(static_cast<size_t>(part.flashLength), 3);
  std::copy(data.begin(), data.end(), ctx.FlashBuffer().begin());
  // FlashDataLength, not the buffer size, limits what WriteFlash sends.
  ctx.FlashDataLength = part.flashLength;
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
  ASSERT_EQ(VerifyFlash(ctx), Outcome::Done);
  {
    auto chip = b.Chip();
    const auto cells = chip->FlashCells();
    ASSERT_GE(cells.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), cells.begin())) << "Flash contents differ";
    // Everything past the data must still read 0xFF from the erase.
    EXPECT_TRUE(std::all_of(cells.begin() + part.flashLength, cells.end(), [](uint8_t c) { return c == 0xFF; }));
  }
  EXPECT_EQ(BlankCheck(ctx), Outcome::Failed);
  // Exactly one error: the failed blank check. Clearing boxes afterwards lets the later Errors()
  // checks start empty.
  EXPECT_EQ(b.port.Errors(), (std::vector<std::string>{"Flash is not Empty"}));
  b.port.boxes.clear();
  // Zeroing the buffer first proves the bytes that follow were read from the chip.
  std::fill(ctx.FlashBuffer().begin(), ctx.FlashBuffer().begin() + part.flashLength, uint8_t{0});
  ASSERT_EQ(ReadFlash(ctx), Outcome::Done);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ctx.FlashBuffer().begin()));
  // The read length is rounded up to an even count: 777 becomes 778, 70001 becomes 70002, and 1000
  // stays 1000.
  EXPECT_EQ(ctx.FlashDataLength, part.flashLength + part.flashLength % 2);

  // EEPROM.
  if (ctx.ChipInfo.EepromSize > 0) {
    const std::vector<uint8_t> e = Pattern(ctx.ChipInfo.EepromSize, 9);
    std::copy(e.begin(), e.end(), ctx.EepromBuffer().begin());
    ctx.EepromDataLength = ctx.ChipInfo.EepromSize;
    ASSERT_EQ(WriteEeprom(ctx), Outcome::Done);
    ASSERT_EQ(VerifyEeprom(ctx), Outcome::Done);
    auto chip = b.Chip();
    // Each cell is checked straight from the state file, independently of VerifyEeprom.
    for (uint32_t a = 0; a < e.size(); ++a) {
      uint8_t v = 0;
      chip->ReadEeprom(a, v);
      ASSERT_EQ(v, e[a]) << "EEPROM at " << a;
    }
    std::fill(ctx.EepromBuffer().begin(), ctx.EepromBuffer().end(), uint8_t{0});
    ASSERT_EQ(ReadEeprom(ctx), Outcome::Done);
    EXPECT_TRUE(std::equal(e.begin(), e.end(), ctx.EepromBuffer().begin()));
  }

  // Fuses: the part's defaults go in and come back as the chip holds them.
  if (ctx.ChipInfo.FuseCount > 0) {
    ctx.FuseWriteValues = ctx.ChipInfo.FuseDefault;
    ASSERT_EQ(ProgramFuses(ctx), Outcome::Done);
    std::array<uint8_t, 3> fuses{};
    ASSERT_EQ(ReadFuses(ctx, fuses), Outcome::Done);
    auto chip = b.Chip();
    for (unsigned i = 0; i < ctx.ChipInfo.FuseCount; ++i) {
      uint8_t v = 0;
      chip->ReadFuse(i, v);
      EXPECT_EQ(fuses[i], v) << "fuse " << i;
      // Only the bits in FuseProgMask must equal the defaults. The bits outside the mask are
      // compared only with what ReadFuses returned.
      EXPECT_EQ(v & ctx.ChipInfo.FuseProgMask[i], ctx.ChipInfo.FuseDefault[i] & ctx.ChipInfo.FuseProgMask[i]);
    }
  }
  if (ctx.ChipInfo.CalibMask) {
    std::array<uint8_t, 4> calib{};
    ASSERT_EQ(ReadCalibrationValues(ctx, calib), Outcome::Done);
    auto chip = b.Chip();
    // Only the first calibration byte is compared.
    EXPECT_EQ(calib[0], chip->Calibration(0));
  }

  // Lock last: the lock bits stop further programming. AVR: LB1 and LB2;
  // AT89S: every lock mode up to the instruction's limit; serial Flash: the
  // block-protection bits of the status register.
  const int32_t family = ctx.CurrentChip->ChipClass;
  // ChipClass 0 takes 0xFC, ChipClass 1 takes 0xFF, and every other class takes 0x1C.
  ctx.LockWriteValue = family == 0 ? 0xFC : family == 1 ? 0xFF : 0x1C;
  ASSERT_EQ(LockChip(ctx), Outcome::Done);
  uint8_t lock = 0;
  ASSERT_EQ(ReadLock(ctx, lock), Outcome::Done);
  {
    auto chip = b.Chip();
    uint8_t stored = 0;
    chip->ReadLock(stored);
    // 0xFF is the unprogrammed lock value, so any other value shows the write arrived.
    EXPECT_NE(stored, 0xFF) << "the lock write reached the chip";
    if (family == 0) {
      EXPECT_EQ(lock, stored);
    }
    // The status register read right after its write still shows the chip busy.
    if (family == 8) {
      EXPECT_EQ(lock & 0x3C, stored & 0x3C);
    }
    if (family == 1) {
      EXPECT_EQ(stored & 0x07, 0) << "all lock bits programmed";
    }
  }

  EXPECT_TRUE(b.port.Errors().empty()) << b.port.Errors().front();
  // Every handle the operations opened must be closed again.
  EXPECT_EQ(b.OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Parts, EndToEnd,
                         testing::Values(Part{"ATmega8", false, false, 1000}, Part{"ATmega8", true, true, 1000},
                                         Part{"ATmega2560", false, false, 70000}, Part{"ATmega2560", true, true, 70001},
                                         Part{"ATtiny13", false, false, 300}, Part{"AT89S51", false, false, 777},
                                         Part{"AT89S8253", false, false, 600}, Part{"W25Q40", false, false, 1000},
                                         Part{"W25Q40", true, true, 700}),
                         [](const testing::TestParamInfo<Part>& info) {
                           // The ISP/HV suffix keeps the names of the same chip apart. gtest
                           // requires every generated name to be unique.
                           return std::string(info.param.chip) + (info.param.hvMode ? "_HV" : "_ISP");
                         });

// A failed report at any point of an operation: exactly one error box with the
// operation's text, no success line, the device closed, and the next operation
// runs normally.
TEST(EndToEndFaults, EveryFailedReportEndsTheOperationCleanly) {
  // Each fault fails one numbered report. The expected errors show that the same low-level failure
  // is reported with the text of the operation and phase it hit.
  struct Case {
    const char* name;
    Result (*handler)(ProgrammingContext&);
    int transfer;  // the failing report, counted from the start of the run (the
                   // writes read what the chip holds first)
    const char* error;
  } cases[] = {
      {"enter", ReadSignature, 2, "USB communication Error"},
      {"signature", ReadSignature, 6, "USB communication Error"},
      {"erase", EraseChip, 6, "USB communication Error"},
      {"pre-verify", WriteFlash, 6, "Error USB communication in Verify Flash"},
      {"write, first chunk", WriteFlash, 7, "Error USB communication in writing Flash"},
      {"write, later chunk", WriteFlash, 11, "Error USB communication in writing Flash"},
      {"verify, address", VerifyFlash, 5, "Error USB communication in Verify Flash"},
      {"verify, block", VerifyFlash, 6, "Error USB communication in Verify Flash"},
      {"EEPROM verify", VerifyEeprom, 6, "Error USB communication in Verify EEPROM"},
      {"calibration",
       [](ProgrammingContext& c) {
         std::array<uint8_t, 4> v{};
         return ReadCalibrationValues(c, v);
       },
       6, "USB communication Error"},
      {"read", ReadFlash, 7, "Error USB communication in reading Flash"},
      {"blank check", BlankCheck, 7, "USB communication Error in Blank Check"},
      {"EEPROM read before the write", WriteEeprom, 6, "Error USB communication in reading Eeprom"},
      {"EEPROM write", WriteEeprom, 9, "Error USB communication in writing Eeprom"},
      {"EEPROM read", ReadEeprom, 6, "Error USB communication in reading Eeprom"},
      {"fuses", ProgramFuses, 6, "USB communication Error"},
      {"lock", LockChip, 5, "USB communication Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bench per case gives each fault its own chip state and backend.
    Bench b("ATmega8", false, false, "transfer:" + std::to_string(c.transfer));
    ProgrammingContext& ctx = b.ctx;
    ctx.FlashDataLength = 1024;
    ctx.EepromDataLength = 256;
    ctx.FlashBuffer()[0] = 0;
    ctx.EepromBuffer()[0] = 0;  // the chip's differ: the writes have something to write
    EXPECT_EQ(c.handler(ctx), Outcome::Failed);
    std::vector<std::string> expected{c.error};
    // A failed EEPROM verify reports its verify failure as a second box.
    if (c.handler == VerifyEeprom) expected.push_back("Error EEprom Verify");
    EXPECT_EQ(b.port.Errors(), expected);
    // An empty log means no success line was written.
    EXPECT_TRUE(b.port.log.empty());
    EXPECT_EQ(b.OpenHandles(), 0u);
    EXPECT_TRUE(b.port.programPageEnabled);
    b.port.boxes.clear();
    // On the same bench, the next operation must run with no error box.
    EXPECT_EQ(ReadSignature(ctx), Outcome::Done);
    EXPECT_TRUE(b.port.Errors().empty());
  }
}

// "High Speed" on 256-byte pages: data in the first half of a page only, or
// in a page whose neighbours are blank, still programs the whole page.
TEST(EndToEndEdges, HighSpeedWritesEveryPageThatHoldsData) {
  struct Case {
    const char* name;
    // Each 2048-byte image spans eight 256-byte pages.
    std::vector<std::pair<int, int>> data;  // [from, to) ranges in a 2 KiB image
  } cases[] = {
      {"first halves", {{0, 128}, {512, 640}}},
      {"inside one page", {{1024, 1100}}},
  };
  for (const bool hv : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hv ? " HV" : " ISP"));
      Bench b("ATmega2560", hv, hv);
      ProgrammingContext& ctx = b.ctx;
      ctx.Options.highSpeed = true;
      const std::vector<uint8_t> pattern = Pattern(2048, 9);
      // Bytes outside the ranges are 0xFF, the same as an erased cell.
      std::fill_n(ctx.FlashBuffer().begin(), 2048, uint8_t{0xFF});
      for (const auto& [from, to] : c.data)
        std::copy(pattern.begin() + from, pattern.begin() + to, ctx.FlashBuffer().begin() + from);
      ctx.FlashDataLength = 2048;
      // The erase comes first so the chip's blank parts match the 0xFF in the buffer and the
      // verify can pass.
      ASSERT_EQ(EraseChip(ctx), Outcome::Done);
      ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
      EXPECT_EQ(VerifyFlash(ctx), Outcome::Done) << testing::PrintToString(b.port.Errors());
    }
  }
}

TEST(EndToEndEdges, HighSpeedSkipsTheBlankPartOfTheBuffer) {
  Bench b("ATmega2560", false, false);
  ProgrammingContext& ctx = b.ctx;
  sim::CountingHid counting(*b.backend);
  ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(counting, b.clock));
  ctx.Options.highSpeed = true;
  const std::vector<uint8_t> data = Pattern(1024, 5);
  // The data starts at 0x10000 (64 KiB), and the length 0x10400 ends right after its 1024 bytes,
  // so the 256 pages before it are blank.
  std::copy(data.begin(), data.end(), ctx.FlashBuffer().begin() + 0x10000);
  ctx.FlashDataLength = 0x10400;
  ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
  // Connect (4), the pre-verify's first block of data (2: it differs), the
  // eight chunks of data and leave (1); the blank pages before them are
  // skipped whole, by the comparison as by the write.
  EXPECT_EQ(counting.Reports(), 4 + 2 + 8 + 1);
  ASSERT_EQ(VerifyFlash(ctx), Outcome::Done);
  // 15 reports from the write, then 4 + 16 + 1 = 21 for the verify, 36 in all.
  EXPECT_EQ(counting.Reports(), 15 + 4 + 8 * 2 + 1);  // the verify starts at the data
  auto chip = b.Chip();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip->FlashCells().begin() + 0x10000));
  // The blank region was never written, so it still reads 0xFF.
  EXPECT_TRUE(std::all_of(chip->FlashCells().begin(), chip->FlashCells().begin() + 0x10000,
                          [](uint8_t c) { return c == 0xFF; }));
  EXPECT_TRUE(b.port.Errors().empty());
}

TEST(EndToEndEdges, EmptySocketAndMissingProgrammer) {
  Bench b("ATmega8", false, false);
  // With no programmer list at all, the message says that no family was searched.
  b.ctx.Programmers.reset();  // no HID programmer and no driver set
  EXPECT_EQ(ReadSignature(b.ctx), Outcome::Failed);
  EXPECT_EQ(b.port.Errors(), (std::vector<std::string>{"Programmer can not be found.\nSearched: no programmer family "
                                                       "(no cable chosen)\nSee \"Troubleshooting\" in the README."}));

  test::RecordingPort port;
  VirtualClock clock;
  ProgrammingContext ctx(port, Hardware{.clock = &clock});
  chipdb::ChipDatabase db;
  db.dataDir = kData;
  chipdb::LoadCatalogue(ctx, db);
  ASSERT_TRUE(chipdb::SelectPartByCaption(ctx, db, "ATmega8"));
  sim::SimOptions o;
  // The "none" chip leaves the simulated socket empty, so entering programming mode fails and the
  // erase reports the enable error.
  o.chip = "none";
  o.dataDir = kData;
  auto backend = sim::MakeSimulatedHid(o, clock, false);
  ASSERT_TRUE(backend);
  ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(*backend, clock));
  ctx.Options.speedPosition = 4;
  EXPECT_EQ(EraseChip(ctx), Outcome::Failed);
  EXPECT_EQ(port.Errors(), (std::vector<std::string>{"Chip Enable Program Error"}));
}

// The device commands by name, for the frame tables below.
struct NamedCommand {
  const char* name;
  // The handlers that need an output array are wrapped in lambdas so that every command shares one
  // signature.
  std::function<Outcome(ProgrammingContext&)> run;
};

const std::vector<NamedCommand>& DeviceCommands() {
  // Built once on first use and shared by the frame tests.
  static const std::vector<NamedCommand> commands = {
      {"signature", ReadSignature},
      {"erase", EraseChip},
      {"read EEPROM", ReadEeprom},
      {"write Flash", WriteFlash},
      {"verify Flash", VerifyFlash},
      {"program fuses", ProgramFuses},
      {"lock", LockChip},
      {"read fuses",
       [](ProgrammingContext& c) {
         std::array<uint8_t, 3> f{};
         return ReadFuses(c, f);
       }},
      {"read lock",
       [](ProgrammingContext& c) {
         uint8_t v = 0;
         return ReadLock(c, v);
       }},
  };
  return commands;
}

// A click, a hot key or a timer delivered while Read Flash pumps: the nested
// command is refused without touching the programmer, and the read completes.
TEST(OperationFrame, ACommandStartedInsideAnotherIsRefusedAsBusy) {
  for (const NamedCommand& nested : DeviceCommands()) {
    SCOPED_TRACE(nested.name);
    // A fresh bench per nested command keeps one command's effects out of the next case.
    Bench b("ATmega328P", false, false);
    ProgrammingContext& ctx = b.ctx;
    const std::vector<uint8_t> data = Pattern(512, 4);
    std::copy(data.begin(), data.end(), ctx.FlashBuffer().begin());
    ctx.FlashDataLength = 512;
    ASSERT_EQ(WriteFlash(ctx), Outcome::Done);
    // Zero fuses and a 0xC0 lock would change the chip if a nested program-fuses or lock command
    // ran. That is checked after the read.
    ctx.FuseWriteValues = {0x00, 0x00, 0x00};
    ctx.LockWriteValue = 0xC0;
    // A snapshot of the fuses before the read, to prove afterwards that nothing changed them.
    const std::array<uint8_t, 3> fuses = b.Chip()->FuseCells();
    const size_t lines = b.port.log.size();

    std::vector<Outcome> refused;
    b.port.onPump = [&] {
      // Only the first pump starts the nested command, so exactly one refusal is recorded however
      // often the read pumps.
      if (refused.empty()) refused.push_back(nested.run(ctx));
    };
    EXPECT_EQ(ReadFlash(ctx), Outcome::Done);
    EXPECT_EQ(refused, std::vector<Outcome>{Outcome::Busy});
    // The baseline from before the read plus one line, the read's own.
    EXPECT_EQ(b.port.log.size(), lines + 1) << "only the read's line";
    EXPECT_TRUE(b.port.Errors().empty());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), ctx.FlashBuffer().begin())) << "the read saw the data";
    auto chip = b.Chip();
    // The flash still holds the data, so a nested erase did not reach the chip.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip->FlashCells().begin())) << "not erased";
    EXPECT_EQ(chip->FuseCells(), fuses);
    EXPECT_EQ(chip->LockCell(), 0xFF);
    EXPECT_EQ(b.OpenHandles(), 0u);
  }
}

// A stop requested between two reports of each phase: the target is released
// with its leave sequence, "Ready", one "Operation cancelled" box, no success
// line, and the next operation works.
TEST(OperationFrame, AStopEndsEachPhaseCleanly) {
  struct Case {
    const char* phase;
    std::function<Outcome(ProgrammingContext&)> run;
    long stopAtReport[2];  // ISP mode (four reports connect), high-voltage mode (two)
  } cases[] = {
      {"connect", ReadSignature, {1, 1}}, {"erase", EraseChip, {5, 3}},
      {"write", WriteFlash, {12, 12}},    {"verify", VerifyFlash, {5, 3}},
      {"fuses", ProgramFuses, {5, 3}},     {"lock", LockChip, {5, 3}},
      {"read", ReadFlash, {12, 12}},
  };
  for (const bool hv : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.phase) + (hv ? " HV" : " ISP"));
      Bench b("ATmega328P", hv, hv);
      ProgrammingContext& ctx = b.ctx;
      sim::CountingHid counting(*b.backend);
      ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(counting, b.clock));
      const std::vector<uint8_t> data = Pattern(4096, 6);
      std::copy(data.begin(), data.end(), ctx.FlashBuffer().begin());
      ctx.FlashDataLength = 4096;
      const size_t lines = b.port.log.size();
      // The stop is requested on the chosen report number for the current mode.
      counting.onReport = [&](long n) {
        if (n == c.stopAtReport[hv ? 1 : 0]) ctx.RequestStop();
      };
      EXPECT_EQ(c.run(ctx), Outcome::Cancelled);
      // Cleared so the ReadSignature below runs to the end.
      counting.onReport = nullptr;
      EXPECT_EQ(b.port.log.size(), lines) << "no success line";
      ASSERT_EQ(b.port.boxes.size(), 1u) << testing::PrintToString(b.port.Errors());
      EXPECT_EQ(b.port.boxes[0].text, "Operation cancelled");
      // The last status entry must be the ready text.
      EXPECT_EQ(b.port.status.back(), "1:Ready");
      EXPECT_TRUE(b.port.programPageEnabled);
      EXPECT_EQ(b.OpenHandles(), 0u) << "programmer closed";
      EXPECT_FALSE(ctx.Running());
      b.port.boxes.clear();
      EXPECT_EQ(ReadSignature(ctx), Outcome::Done) << "the next operation works";
      EXPECT_TRUE(b.port.boxes.empty());
    }
  }
}

TEST(OperationFrame, NoChipSelectedTouchesNoProgrammer) {
  Bench b("ATmega328P", false, false);
  ProgrammingContext& ctx = b.ctx;
  sim::CountingHid counting(*b.backend);
  ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(counting, b.clock));
  ctx.ChipSelected = false;
  for (const NamedCommand& c : DeviceCommands()) {
    SCOPED_TRACE(c.name);
    // Set again before each command so every command sees a non-empty flash image.
    ctx.FlashDataLength = 16;
    EXPECT_EQ(c.run(ctx), Outcome::NoChip);
  }
  // No report was sent, so the chip check came before any contact with the programmer.
  EXPECT_EQ(counting.Reports(), 0);
  // One error box per command.
  EXPECT_EQ(b.port.Errors().size(), DeviceCommands().size());
  EXPECT_EQ(b.port.Errors().front(), "No chip selected. Choose a chip from the chip list first.");
}

}  // namespace
}  // namespace quorvel
