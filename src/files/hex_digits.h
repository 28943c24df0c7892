// Hexadecimal digit tables shared by the firmware-file readers and writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// One more than the value of every pair of characters read as a two-digit
// hexadecimal byte, indexed by the first character plus 256 times the second;
// 0 when either is no digit (so only the 484 valid pairs need filling).
inline constexpr std::array<uint16_t, 65536> kHexPairPlusOne = [] {
  constexpr char digits[] = "0123456789ABCDEFabcdef";
  std::array<uint16_t, 65536> table{};
  for (int i = 0; i < 22; ++i)
    for (int k = 0; k < 22; ++k) {
      const int hi = kHexValue[static_cast<uint8_t>(digits[i])];
      const int lo = kHexValue[static_cast<uint8_t>(digits[k])];
      table[static_cast<uint8_t>(digits[i]) + 256 * static_cast<uint8_t>(digits[k])] =
          static_cast<uint16_t>(((hi << 4) | lo) + 1);
    }
  return table;
}();

// The two upper-case digits of every byte value, high digit first.
inline constexpr std::array<std::array<char, 2>, 256> kHexPair = [] {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = {digits[b >> 4], digits[b & 15]};
  return table;
}();

// The byte whose two digits start at `text`, or -1; both characters must exist.
inline int HexPairAt(const char* text) {
  return static_cast<int>(kHexPairPlusOne[static_cast<uint8_t>(text[0]) + 256u * static_cast<uint8_t>(text[1])]) - 1;
}

// The byte whose two digits start at `column` of the line, or -1 when either
// character is no hexadecimal digit or lies past the end of the line.
inline int HexByteAt(std::string_view line, size_t column) {
  if (column + 2 > line.size()) return -1;
  return HexPairAt(line.data() + column);
}

// Parses `count` (at most 255) data bytes whose digits start at `column` into
// `out`, one after the other, adding each to `sum`. False at the first pair
// that is no hexadecimal byte; the bytes before it are stored, none after it.
inline bool ParseDataBytes(std::string_view line, size_t column, size_t count, uint8_t* out, unsigned& sum) {
  if (column + 2 * count <= line.size() && count <= 255) {
    // Whole record on the line: decode without per-byte checks, store if clean.
    uint8_t bytes[255];
    const char* digits = line.data() + column;
    int bad = 0;
    unsigned partial = 0;
    for (size_t i = 0; i < count; ++i, digits += 2) {
      const int b = HexPairAt(digits);
      bad |= b;
      bytes[i] = static_cast<uint8_t>(b);
      partial += bytes[i];
    }
    if (bad >= 0) {
      if (count) std::memcpy(out, bytes, count);
      sum += partial;
      return true;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const int b = HexByteAt(line, column + 2 * i);
    if (b < 0) return false;
    out[i] = static_cast<uint8_t>(b);
    sum += static_cast<unsigned>(b);
  }
  return true;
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
