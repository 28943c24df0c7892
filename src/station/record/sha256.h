// SHA-256 of files and buffers, written as 64 lower-case hex digits: what the
// production record keeps of the images and projects a run was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::station {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  std::string HexDigest();  // ends the hash

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

std::string Sha256Hex(const uint8_t* data, size_t size);
// nullopt with `error` set when the file cannot be read.
std::optional<std::string> FileSha256(const std::string& path, std::string& error);

}  // namespace quorvel::station
