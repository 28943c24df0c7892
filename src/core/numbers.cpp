/*
 * Parses by hand into a 64-bit accumulator that is checked against 32 bits after every digit, then
 * narrows by base. Blanks are skipped only before the sign, so "- 5" and "12 " both fail. The
 * failure message is built from the English halves of two texts, whatever the interface language.
 */
#include "core/numbers.h"

#include "core/texts.h"

namespace quorvel {

std::optional<int32_t> ParseStrictInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  // A lone "$", "x" or "X" marks hex, while "0x" needs two characters; a lone "0" stays decimal.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Empty text, blanks only, or a sign or prefix with nothing after it (such as "-" or "0x") fails
  // here.
  if (i >= text.size()) return std::nullopt;  // no digits
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checking after each digit keeps the accumulator from overflowing; nine hex digits such as
    // "$100000000" fail.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(value);
    // Hex negates in 32 bits: "-$1" becomes 0xFFFFFFFF, which is -1, and "$FFFFFFFF" is -1 as
    // well.
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  // Decimal allows one more magnitude when negative: "-2147483648" is accepted and "2147483648" is
  // refused.
  if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
  const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return static_cast<int32_t>(signedValue);
}

std::string NotValidIntegerMessage(std::string_view text) {
  std::string message = txt::kNotValidIntegerHead.en;
  message += text;
  message += txt::kNotValidIntegerTail.en;
  return message;
}

}  // namespace quorvel
