// Helpers of the firmware-file tests: a temporary folder, files in it, and
// valid records built independently of the writers under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }
  // Names in the folder, for checking that no temporary file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Hex2(unsigned b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b & 0xFF);
  return s;
}

// One Intel HEX record with a correct checksum (no line end).
inline std::string HexRecord(unsigned type, unsigned address, const std::vector<uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(address >> 8) + Hex2(address) + Hex2(type);
  for (uint8_t b : data) {
    line += Hex2(b);
    sum += b;
  }
  return line + Hex2(0x100 - (sum & 0xFF));
}

// One S-record (type '1', '2' or '3') with a correct checksum (no line end).
inline std::string SRecord(char type, unsigned address, const std::vector<uint8_t>& data) {
  const int addressBytes = type - '0' + 1;
  const unsigned count = static_cast<unsigned>(data.size()) + addressBytes + 1;
  unsigned sum = count;
  std::string line = std::string("S") + type + Hex2(count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    line += Hex2(address >> (8 * i));
    sum += (address >> (8 * i)) & 0xFF;
  }
  for (uint8_t b : data) {
    line += Hex2(b);
    sum += b;
  }
  return line + Hex2(0xFF - (sum & 0xFF));
}

// Deterministic test data with runs of 0xFF, as real images have.
inline std::vector<uint8_t> ImageWithGaps(size_t size, uint32_t seed) {
  std::vector<uint8_t> image(size);
  uint32_t x = seed * 2654435761u + 1;
  size_t i = 0;
  while (i < size) {
    x = x * 1664525u + 1013904223u;
    const size_t run = 1 + (x >> 8) % 300;
    const bool gap = (x >> 4) % 3 == 0;
    for (size_t k = 0; k < run && i < size; ++k, ++i) {
      x = x * 1664525u + 1013904223u;
      image[i] = gap ? 0xFF : static_cast<uint8_t>(x >> 24);
    }
  }
  return image;
}

}  // namespace quorvel::test
