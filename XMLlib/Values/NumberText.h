// Numbers in attribute texts, read the way the document format's attributes are read.
//
// Integers: leading blanks, an optional sign, decimal digits up to the first other
// character; no digits give 0; values beyond 32 bits saturate at INT32_MIN / INT32_MAX.
// Floats: leading blanks, an optional sign, digits with an optional fraction and decimal
// exponent, correctly rounded to the nearest float (no double rounding); no digits give
// 0; values beyond the float range saturate at +-FLT_MAX. No NaN, infinity or hexadecimal
// forms, and nothing depends on the locale.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/numbers.h"

// The leading integer of `text` (0 when there is none).
int32_t ReadLeadingInt32(std::u16string_view text) noexcept;
// The leading number of `text` as a float; `consumed` (may be null) receives how many
// units it took (0 when there is no number, the result then 0).
float ReadLeadingFloat(std::u16string_view text, size_t* consumed = nullptr) noexcept;
// The same as a double, for the few values kept in double precision.
double ReadLeadingDouble(std::u16string_view text, size_t* consumed = nullptr) noexcept;
