#include "sim/options.h"

#include <cerrno>
#include <cstdlib>

namespace quorvel::sim {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

SimOptions SimOptions::FromEnvironment() {
  SimOptions options;
  if (const std::string chip = Env("QUORVEL_SIM_CHIP"); !chip.empty()) options.chip = chip;
  options.stateFile = Env("QUORVEL_SIM_STATE");
  options.logFile = Env("QUORVEL_SIM_LOG");
  if (const std::string latency = Env("QUORVEL_SIM_LATENCY_US"); !latency.empty()) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(latency.c_str(), &end, 10);
    if (errno == 0 && end != latency.c_str() && *end == '\0' && value <= 0xFFFFFFFFull && latency[0] != '-')
      options.latencyUs = static_cast<uint32_t>(value);
  }
  options.fault = Env("QUORVEL_SIM_FAULT");
  if (const std::string product = Env("QUORVEL_SIM_PRODUCT"); !product.empty()) options.usbaspProduct = product;
  options.dataDir = Env("QUORVEL_DATA");
  options.keepImageStore = Env("QUORVEL_SIM_IMAGE_STORE") == "keep";
  // Items "socket:N" and "isp:N"; anything else is passed over.
  const std::string dead = Env("QUORVEL_SIM_DEAD_PINS");
  for (size_t at = 0; at < dead.size();) {
    size_t end = dead.find(',', at);
    if (end == std::string::npos) end = dead.size();
    const std::string item = dead.substr(at, end - at);
    at = end + 1;
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    const int number = std::atoi(item.c_str() + colon + 1);
    if (item.compare(0, colon, "socket") == 0) options.deadSocketPins.push_back(number);
    else if (item.compare(0, colon, "isp") == 0) options.deadIspLines.push_back(number);
  }
  return options;
}

}  // namespace quorvel::sim
