// Options of the simulated hardware, from the command line or (for the
// stand-in USB library, which other programs load) from the environment:
// QUORVEL_SIM_CHIP, QUORVEL_SIM_STATE, QUORVEL_SIM_LOG, QUORVEL_SIM_LATENCY_US,
// QUORVEL_SIM_FAULT, QUORVEL_SIM_PRODUCT, QUORVEL_SIM_DEAD_PINS,
// QUORVEL_SIM_IMAGE_STORE, QUORVEL_DATA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::sim {

// What the simulated hardware tells the program that built it about the chip's
// state file, beyond the error text of a failed build. Each text is one line
// naming the file and the problem.
struct SimReport {
  std::string stateRefused;  // not empty: the file was refused and left as it is; nothing was built
  std::string saveFailed;    // not empty: a save of the file failed (the latest failure)
};

struct SimOptions {
  std::string chip;                      // catalogue name of the part in the socket; "none" = empty socket
  std::string stateFile;                 // keeps memories, fuses and lock bits between runs; empty = none
  std::string logFile;                   // transfer log, one line per report / request / instruction; empty = none
  uint32_t latencyUs = 0;                // added to every transfer (benchmarks)
  std::string fault;                     // fault injection; syntax in the README
  std::string usbaspProduct = "USBasp";  // "ROVerev" / "RUDura" present the maker's variants
  std::string dataDir;                   // folder with config.xml and the part descriptions; empty = default
  // HID programmer pins that never read active in the pin tests:
  // QUORVEL_SIM_DEAD_PINS="socket:13,isp:2" (socket pins 1-45, ISP lines 1-6).
  std::vector<int> deadSocketPins, deadIspLines;
  // QUORVEL_SIM_IMAGE_STORE=keep: the HID programmer keeps its offline image
  // store when a new image starts (blocks the host skips keep older bytes);
  // by default it blanks the store first.
  bool keepImageStore = false;
  SimReport* report = nullptr;  // optional; must outlive the simulated hardware (not from the environment)

  static SimOptions FromEnvironment();
};

}  // namespace quorvel::sim
