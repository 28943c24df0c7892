// The bit-bang cables through the simulated ports, printed as ratios:
//
// 1. Host CPU per shifted bit at delay 0 through the simulated parallel port
//    (engine, cable and port model together), against the 3 us that the
//    three register accesses of a bit (rise, fall, sample) take on a real
//    ISA-speed port.
// 2. The simulated time of a 32 KiB ATmega328P erase + write + verify at
//    speed position 1, through the parallel cable, the serial cable and the
//    serial cable on a USB adapter (1 ms per line change), against the chip's
//    own floor: its page writes times the part's page-write time (WD_Flash),
//    plus every bit that must be shifted, at three port accesses a bit.
//    The target is 1.3x the floor on the parallel cable.
// 3. The real clock's microsecond waits at the bit delays of the speed
//    positions: the shortest and the mean of many, against the nominal
//    length (a wait must never be shorter, however busy the machine).
//
//   cable_speed [KiB]      (default 32)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/operator_port.h"
#include "programmers/bitbang/cable_programmer.h"
#include "programmers/bitbang/parallel_cable.h"
#include "programmers/bitbang/serial_cable.h"
#include "sim/cable_station.h"
#include "sim/chip_factory.h"
#include "sim/sim_parallel_port.h"
#include "sim/sim_serial_lines.h"
#include "sim/timing.h"

namespace {

using namespace quorvel;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

enum class Cable { Lpt, Serial };

// The chip on a simulated cable, and a context whose CONFIG page matches it.
struct Bench {
  Bench(Cable cable, uint64_t accessNs, const std::string& dataDir) {
    sim::ChipSetup setup;
    setup.clock = &clock;
    std::string error;
    chip = sim::MakeChipByName("ATmega328P", dataDir, setup, &error);
    if (!chip || !sim::LookUpPart("ATmega328P", dataDir, head, info, &error)) {
      std::fprintf(stderr, "cable_speed: %s\n", error.c_str());
      std::exit(1);
    }
    const sim::ParallelCable lptWiring;
    const sim::SerialCable serialWiring;
    lpt = std::make_unique<sim::SimParallelPort>(chip.get(), lptWiring, 0x378, &clock, accessNs);
    tty = std::make_unique<sim::SimSerialLines>(chip.get(), serialWiring, std::vector<std::string>{"/dev/ttyS0"},
                                                &clock, accessNs);
    ctx = std::make_unique<ProgrammingContext>(port,
                                               Hardware{.clock = &clock, .parallel = lpt.get(), .serial = tty.get()});
    auto search = std::make_unique<ProgrammerList>();
    search->Add(bitbang::MakeCableProgrammer(*ctx, CableKind::Parallel, bitbang::ParallelDriverFactory()));
    search->Add(bitbang::MakeCableProgrammer(*ctx, CableKind::Serial, bitbang::SerialDriverFactory()));
    ctx->Programmers = std::move(search);
    ctx->ChipList[0] = head;
    ctx->CurrentChip = &ctx->ChipList[0];
    ctx->ChipSelected = true;
    ctx->ChipInfo = info;
    OperationOptions& o = ctx->Options;
    o.speedPosition = 1;
    CableConfig& c = ctx->Cable;
    c.kind = cable == Cable::Lpt ? CableKind::Parallel : CableKind::Serial;
    c.parallel = sim::ConfigOf(lptWiring);
    c.parallel.dataBegin = c.parallel.dataEnd = 0;
    c.serial = sim::ConfigOf(serialWiring);
  }

  CollectingPort port;
  VirtualClock clock;
  TChipInfoHead head;
  TChipInfo info;
  std::unique_ptr<sim::SimChip> chip;
  std::unique_ptr<sim::SimParallelPort> lpt;
  std::unique_ptr<sim::SimSerialLines> tty;
  std::unique_ptr<ProgrammingContext> ctx;
};

bool Check(const char* what, bool ok, const CollectingPort& port) {
  if (!ok) std::fprintf(stderr, "cable_speed: %s failed: %s\n", what, port.messages.c_str());
  return ok;
}

// Erase + write + verify of `size` bytes; false when an operation failed.
bool ProgramOnce(Bench& bench, int32_t size, double& simulatedSeconds) {
  ProgrammingContext& ctx = *bench.ctx;
  for (int32_t i = 0; i < size; ++i) ctx.FlashBuffer()[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 256);
  ctx.FlashDataLength = size;
  const uint64_t start = bench.clock.NowNs();
  if (!Check("erase", EraseChip(ctx) == Outcome::Done, bench.port) ||
      !Check("write", WriteFlash(ctx) == Outcome::Done, bench.port) ||
      !Check("verify", VerifyFlash(ctx) == Outcome::Done, bench.port))
    return false;
  simulatedSeconds = static_cast<double>(bench.clock.NowNs() - start) * 1e-9;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long kib = argc > 1 ? std::atol(argv[1]) : 32;
  if (kib <= 0 || kib > 32) {
    std::fprintf(stderr, "usage: cable_speed [KiB, 1..32]\n");
    return 2;
  }
  const char* env = std::getenv("QUORVEL_DATA");
  const std::string dataDir = env && *env ? env : QUORVEL_SOURCE_DIR "/data";
  const auto size = static_cast<int32_t>(kib * 1024);
  constexpr double kAccessesPerBit = 3;

  // 1. Host CPU per shifted bit at delay 0.
  {
    Bench bench(Cable::Lpt, sim::kParallelAccessNs, dataDir);
    ProgrammingContext& ctx = *bench.ctx;
    if (!Check("connect", ConnectProgrammer(ctx), bench.port)) return 1;
    std::vector<uint8_t> block(static_cast<size_t>(size));
    const double cpu0 = CpuSeconds();
    ctx.Active()->PagedLoad(block.data(), kReadFlash, size, 0);
    const double cpu = CpuSeconds() - cpu0;
    EndOperation(ctx);
    const double bits = static_cast<double>(size) * 32;
    const double perBitNs = cpu / bits * 1e9;
    const double portFloorNs = kAccessesPerBit * static_cast<double>(sim::kParallelAccessNs);
    std::printf(
        "host CPU per shifted bit, delay 0, simulated parallel port: %.3fx of a real port's %.0f us (%.0f ns)\n",
        perBitNs / portFloorNs, portFloorNs / 1000, perBitNs);
  }

  // 2. Erase + write + verify against the chip's floor.
  struct Run {
    const char* name;
    Cable cable;
    uint64_t accessNs;
  } runs[] = {
      {"parallel cable (1 us per register access)", Cable::Lpt, sim::kParallelAccessNs},
      {"serial cable (2 us per line change)", Cable::Serial, sim::kSerialLineAccessNs},
      {"serial cable on a USB adapter (1 ms per line change)", Cable::Serial, 1'000'000},
  };
  for (const Run& run : runs) {
    Bench bench(run.cable, run.accessNs, dataDir);
    double simulated = 0;
    if (!ProgramOnce(bench, size, simulated)) return 1;
    const int pagesize = bench.head.pagesize;
    const int pages = (size + pagesize - 1) / pagesize;
    // Bits that must be shifted: the erase, every byte loaded and every page
    // written, every byte read back by the verify; 32 bits an instruction.
    const double bits = 32.0 * (1 + size + pages + size);
    const double floor =
        pages * bench.info.WD_Flash * 1e-3 + bits * kAccessesPerBit * static_cast<double>(run.accessNs) * 1e-9;
    std::printf("%d KiB erase + write + verify, speed 1, %s: %.1f s simulated, %.2fx the chip's floor of %.1f s\n",
                static_cast<int>(kib), run.name, simulated, simulated / floor, floor);
  }
  std::printf(
      "(above the floor: the MOSI change, a fourth port access in the bits where MOSI changes; the poll read of each "
      "page; 20 ms after each reset)\n");

  // 3. The real clock's microsecond waits.
  RealClock real;
  for (const int32_t us : {1, 5, 20, 63}) {
    constexpr int kRuns = 2000;
    double shortest = 1e9, total = 0;
    for (int i = 0; i < kRuns; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      real.DelayUs(us);
      const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      shortest = std::min(shortest, took);
      total += took;
    }
    std::printf("DelayUs(%d), real clock: shortest %.2fx, mean %.2fx of nominal\n", static_cast<int>(us), shortest / us,
                total / kRuns / us);
  }
  return 0;
}
