// Writes and verifies 256 KiB of Flash on a simulated ATmega2560 through the
// simulated HID programmer, with a fixed latency per report on the virtual
// clock. Prints the reports moved, the simulated transfer time and the host's
// CPU time for the operations.
//
//   hid_write_verify [latency-us]     (default 1000)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "chipdb/catalogue.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/flash_ops.h"
#include "core/hw/hid_backend.h"
#include "programmers/hid/hid_programmer.h"
#include "sim/counting_hid.h"
#include "sim/hid_programmer.h"
#include "sim/options.h"

using namespace quorvel;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t latencyUs = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
  const std::string data = QUORVEL_SOURCE_DIR "/data";
  CollectingPort port;
  VirtualClock clock;
  ProgrammingContext ctx(port, Hardware{.clock = &clock});
  chipdb::ChipDatabase db;
  db.dataDir = data;
  chipdb::LoadCatalogue(ctx, db);
  if (!chipdb::SelectPartByCaption(ctx, db, "ATmega2560")) return 1;

  sim::SimOptions options;
  options.chip = "ATmega2560";
  options.dataDir = data;
  options.latencyUs = latencyUs;
  std::string error;
  std::unique_ptr<HidBackend> programmer = sim::MakeSimulatedHid(options, clock, false, &error);
  if (!programmer) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  sim::CountingHid counting(*programmer);
  ctx.Programmers = std::make_unique<ProgrammerList>(std::make_unique<hid::HidProgrammer>(counting, clock));

  const int32_t length = 256 * 1024;
  for (int32_t i = 0; i < length; ++i) ctx.FlashBuffer()[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  ctx.FlashDataLength = length;

  const uint64_t t0 = clock.NowNs();
  const double cpu0 = CpuSeconds();
  const bool written = Succeeded(WriteFlash(ctx));
  const long writeReports = counting.Reports();
  const bool verified = Succeeded(VerifyFlash(ctx));
  const double cpu = CpuSeconds() - cpu0;
  const double simulated = static_cast<double>(clock.NowNs() - t0) * 1e-9;
  const long reports = counting.Reports();

  // The protocol's own count: connect (two reset packets, the enable
  // transfer and its reply) and leave around each operation, one data packet
  // per 128-byte chunk, an address packet and a block per verify block.
  const long chunks = length / 128;
  const long needed = (4 + chunks + 1) + (4 + 2 * chunks + 1);
  std::printf("write %s, verify %s\n", written ? "ok" : "FAILED", verified ? "ok" : "FAILED");
  std::printf("reports: %ld (write %ld, verify %ld); the protocol needs %ld\n", reports, writeReports,
              reports - writeReports, needed);
  std::printf("simulated transfer time: %.3f s at %u us per report\n", simulated, latencyUs);
  std::printf("host CPU time: %.3f s = %.2f%% of the simulated time\n", cpu, 100.0 * cpu / simulated);
  if (port.boxes) std::fprintf(stderr, "boxes: %s\n", port.messages.c_str());
  return written && verified && port.boxes == 0 && reports == needed ? 0 : 1;
}
