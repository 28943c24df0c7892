// The strict integer conversion of data-file values and option edits: leading
// blanks, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "0x", "0X", "x" or "X"; the whole text must be consumed. Decimal values
// must fit a signed 32-bit integer; hexadecimal ones may use all 32 bits
// (eight digits; a minus sign negates them in 32 bits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Empty when the text is not a valid integer.
std::optional<int32_t> ParseStrictInteger(std::string_view text);

// "'<text>' is not a valid integer value": the one message of a failed conversion.
std::string NotValidIntegerMessage(std::string_view text);

}  // namespace quorvel
