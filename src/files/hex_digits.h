// Hexadecimal digit tables shared by the firmware-file readers and writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::files {

// Value of each byte as a hexadecimal digit, -1 when it is none.
inline constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<int8_t>(c - 'a' + 10);
  return table;
}();

// The two upper-case digits of every byte value, high digit first.
inline constexpr std::array<std::array<char, 2>, 256> kHexPair = [] {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = {digits[b >> 4], digits[b & 15]};
  return table;
}();

// The byte whose two digits start at `column` of the line, or -1 when either
// character is no hexadecimal digit or lies past the end of the line.
inline int HexByteAt(std::string_view line, size_t column) {
  if (column + 2 > line.size()) return -1;
  const int hi = kHexValue[static_cast<uint8_t>(line[column])];
  const int lo = kHexValue[static_cast<uint8_t>(line[column + 1])];
  if ((hi | lo) < 0) return -1;
  return (hi << 4) | lo;
}

// Character at `column`, or 0 past the end of the line.
inline char CharAt(std::string_view line, size_t column) { return column < line.size() ? line[column] : '\0'; }

// Writes byte `b` as two upper-case digits and returns the position after them.
inline char* PutHexByte(char* out, uint8_t b) {
  out[0] = kHexPair[b][0];
  out[1] = kHexPair[b][1];
  return out + 2;
}

}  // namespace quorvel::files
