// Options of the simulated hardware, from the command line or (for the
// stand-in USB library, which other programs load) from the environment:
// QUORVEL_SIM_CHIP, QUORVEL_SIM_STATE, QUORVEL_SIM_LOG, QUORVEL_SIM_LATENCY_US,
// QUORVEL_SIM_FAULT, QUORVEL_SIM_PRODUCT, QUORVEL_DATA.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::sim {

struct SimOptions {
  std::string chip;           // catalogue name of the part in the socket; "none" = empty socket
  std::string stateFile;      // keeps memories, fuses and lock bits between runs; empty = none
  std::string logFile;        // transfer log, one line per report / request / instruction; empty = none
  uint32_t latencyUs = 0;     // added to every transfer (benchmarks)
  std::string fault;          // fault injection; syntax in the README
  std::string usbaspProduct = "USBasp";  // "ROVerev" / "RUDura" present the maker's variants
  std::string dataDir;        // folder with config.xml and the part descriptions; empty = default

  static SimOptions FromEnvironment();
};

}  // namespace quorvel::sim
