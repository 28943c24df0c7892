// Tests through the real run-time binding loading the stand-in libusb 0.1
// library of the build tree: every test gets its own simulated bus set (the
// stand-in rebuilds it when its environment changes) and reads back the
// control transfers from the stand-in's transfer log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::usbasp::test {

inline constexpr const char* kStandInLibrary = QUORVEL_STANDIN_LIB;

class StandInTest : public testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"QUORVEL_SIM_CHIP",       "QUORVEL_SIM_STATE",   "QUORVEL_SIM_LOG",
                                               "QUORVEL_SIM_FAULT",      "QUORVEL_SIM_PRODUCT", "QUORVEL_SIM_DEVICES",
                                               "QUORVEL_SIM_LATENCY_US", "QUORVEL_DATA",        "QUORVEL_LIBUSB"};

  void SetUp() override {
    static int serial = 0;
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("quorvel-usbasp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    for (const char* name : kVariables) unsetenv(name);
    setenv("QUORVEL_DATA", QUORVEL_SOURCE_DIR "/data", 1);
    setenv("QUORVEL_SIM_CHIP", "ATmega328P", 1);
    NewBuses("transfers.log");
  }

  // A new transfer log; the stand-in builds a new set of buses (fresh chips) with it.
  void NewBuses(const std::string& logName) {
    log_ = (dir_ / logName).string();
    setenv("QUORVEL_SIM_LOG", log_.c_str(), 1);
  }

  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& Log() const { return log_; }
  std::string PathIn(const std::string& name) const { return (dir_ / name).string(); }

  // Control transfers logged so far, each as "<type> <request> <value> <index> len <length> -> <result>"
  // (the data sent is left out). With `vendorOnly`, the string-descriptor reads are left out too.
  std::vector<std::string> Transfers(bool vendorOnly = true) const {
    std::vector<std::string> out;
    std::ifstream in(Log());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("usb ctrl ", 0) != 0) continue;
      const std::string head = line.substr(9);
      if (vendorOnly && head.rfind("80 06 ", 0) == 0) continue;
      // "<t> <r> <v> <i> len <n>" is the first six fields; the result follows " -> ".
      size_t pos = 0;
      for (int field = 0; field < 6 && pos != std::string::npos; ++field) pos = head.find(' ', pos + 1);
      std::string fields = head.substr(0, pos);
      const size_t arrow = head.find(" -> ");
      std::string result = arrow == std::string::npos ? "" : head.substr(arrow + 4);
      if (result.size() > 11) result = result.substr(0, 11);  // the first bytes are enough
      out.push_back(fields + " -> " + result);
    }
    return out;
  }

  // Only the "<type> <request> <value> <index> len <length>" part.
  std::vector<std::string> Requests(bool vendorOnly = true) const {
    std::vector<std::string> out;
    for (const std::string& t : Transfers(vendorOnly)) out.push_back(t.substr(0, t.find(" -> ")));
    return out;
  }

  void ClearLog() const { std::ofstream(Log(), std::ios::trunc); }

  std::filesystem::path dir_;
  std::string log_;
};

}  // namespace quorvel::usbasp::test
