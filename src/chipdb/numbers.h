// The two ways data files write numbers.
//  - decimal (AtolValue): like C's atol: leading white space, an optional sign,
//    then decimal digits up to the first other character; no digits reads 0.
//  - integer: the strict conversion of core/numbers.h (ParseStrictInteger),
//    the same one the option edits use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/numbers.h"

namespace quorvel::chipdb {

// Out-of-range values saturate to the 32-bit limits.
int32_t AtolValue(std::string_view text);

}  // namespace quorvel::chipdb
