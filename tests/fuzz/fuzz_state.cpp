// The simulation's state files on arbitrary bytes: a chip state (of an
// ATmega328P) and the simulated HID programmer's file. A chip state either
// loads whole or changes nothing, and what loaded is saved and loads back
// the same; a programmer file is taken or refused with one line, never
// replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "sim/chip_memory.h"
#include "sim/hid_programmer.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sim/sim_parts.h"

using namespace quorvel;

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/quorvel-fuzz-state-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

std::vector<uint8_t> Snapshot(sim::ChipMemory& m) {
  std::vector<uint8_t> all(m.FlashCells().begin(), m.FlashCells().end());
  all.insert(all.end(), m.EepromCells().begin(), m.EepromCells().end());
  all.insert(all.end(), m.FuseCells().begin(), m.FuseCells().end());
  all.push_back(m.LockCell());
  all.insert(all.end(), m.CalibrationCells().begin(), m.CalibrationCells().end());
  return all;
}

void ChipState(const std::string& path) {
  static VirtualClock clock;
  static const sim::test::Part part = sim::test::Atmega328p();
  sim::ChipMemory memory(part.head, part.info, clock);
  const std::vector<uint8_t> fresh = Snapshot(memory);
  std::string error;
  const sim::StateLoad result = sim::LoadChipState(path, memory, &error);
  if (result != sim::StateLoad::kLoaded) {
    fuzz::Check(Snapshot(memory) == fresh, "a refused state changed the chip");
    fuzz::Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal without one line");
    return;
  }
  const std::string copy = Folder() + "/copy.state";
  fuzz::Check(sim::SaveChipState(copy, memory, &error), "a loaded state cannot be saved");
  sim::ChipMemory again(part.head, part.info, clock);
  fuzz::Check(sim::LoadChipState(copy, again) == sim::StateLoad::kLoaded, "a saved state does not load");
  fuzz::Check(Snapshot(again) == Snapshot(memory), "the round trip changed the chip");
}

void ProgrammerFile(const uint8_t* data, size_t size) {
  static VirtualClock clock;
  const std::string state = Folder() + "/hid";
  const std::string file = state + ".programmer";
  { std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size); }
  sim::SimOptions options;
  options.chip = "none";
  options.stateFile = state;
  std::string error;
  auto backend = sim::MakeSimulatedHid(options, clock, false, &error);
  if (!backend) {
    fuzz::Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal without one line");
    std::ifstream in(file, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::Check(kept == std::string(reinterpret_cast<const char*>(data), size), "a refused file was replaced");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile input;
  ChipState(input.Hold(data, size));
  ProgrammerFile(data, size);
  return 0;
}
