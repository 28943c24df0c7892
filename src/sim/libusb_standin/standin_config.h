// The in-process configuration of the stand-in libusb 0.1 library. A program
// that loads the stand-in itself (the station) finds this entry point with
// dlsym and hands over the simulation options directly; programs that know
// nothing of it (avrdude) keep configuring the stand-in through its
// environment variables, which it reads for as long as the entry point has
// not been called.
#pragma once

#include <cstdint>

extern "C" {

struct quorvel_standin_config {
  uint32_t size;           // sizeof(struct quorvel_standin_config) of the caller
  const char* chip;        // as QUORVEL_SIM_CHIP; null or empty: an empty socket
  const char* state_file;  // as QUORVEL_SIM_STATE
  const char* log_file;    // as QUORVEL_SIM_LOG
  uint32_t latency_us;     // as QUORVEL_SIM_LATENCY_US
  const char* fault;       // as QUORVEL_SIM_FAULT
  const char* product;     // as QUORVEL_SIM_PRODUCT; null or empty: "USBasp"
  const char* data_dir;    // as QUORVEL_DATA
  const char* devices;     // as QUORVEL_SIM_DEVICES
  // In-process callers only: a quorvel::sim::SimReport that is told of a
  // refused state file and of files that cannot be saved; may be null. It
  // must outlive the devices of this configuration.
  void* report;
};

// Replaces the options of the next bus scan (usb_init, usb_find_busses); a
// scan with other options than the last builds a new set of buses, as a
// changed environment does. Null goes back to the environment. 0 on success,
// negative when the structure is too small to be one of these.
typedef int (*quorvel_standin_configure_fn)(const struct quorvel_standin_config* config);

// For a program that ends on a signal: saves the simulated chips' state and
// removes the temporary files of unfinished saves, from any thread. Nothing
// of the stand-in is usable afterwards; the caller ends the process.
typedef void (*quorvel_standin_exit_cleanup_fn)(void);
}

namespace quorvel::sim {
inline constexpr const char* kStandinConfigureSymbol = "quorvel_standin_configure";
inline constexpr const char* kStandinExitCleanupSymbol = "quorvel_standin_exit_cleanup";
}  // namespace quorvel::sim
