// The two ways data files write numbers.
//  - decimal (AtolValue): like C's atol: leading white space, an optional sign,
//    then decimal digits up to the first other character; no digits reads 0.
//  - integer (ParseInteger): the strict conversion: leading blanks, an optional
//    sign, then decimal digits, or hexadecimal digits after "$", "0x", "0X",
//    "x" or "X"; the whole text must be consumed. Decimal values must fit a
//    signed 32-bit integer; hexadecimal ones may use all 32 bits (eight digits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::chipdb {

// Out-of-range values saturate to the 32-bit limits.
int32_t AtolValue(std::string_view text);

// Empty when the text is not a valid integer.
std::optional<int32_t> ParseInteger(std::string_view text);

// "'<text>' is not a valid integer value".
std::string NotValidIntegerMessage(std::string_view text);

}  // namespace quorvel::chipdb
