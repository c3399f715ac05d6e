// Locale-free number scanning and formatting.
//
// The decimal parsers scan sign and digits themselves and hand the digits to
// std::from_chars, so neither the locale nor hexadecimal, NaN or infinity forms can slip
// in. Integers documented as 32-bit saturate at the 32-bit limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::platform {

struct ScanResult {
    bool ok = false;  // at least one digit was read
    size_t consumed = 0;  // characters used, leading blanks and sign included
};

// Leading blanks (space, tab, CR, LF), an optional sign, then decimal digits; stops at the
// first other character. Saturates at INT32_MIN / INT32_MAX. `value` is 0 when no digit.
ScanResult ScanInt32(std::u16string_view text, int32_t* value) noexcept;
ScanResult ScanInt32(std::string_view text, int32_t* value) noexcept;
// The same without a sign, saturating at UINT32_MAX.
ScanResult ScanUInt32(std::string_view text, uint32_t* value) noexcept;

// Leading blanks, optional sign, digits with an optional fraction and an optional decimal
// exponent ("1.5", "-.25", "3e2"). No NaN, infinity or hexadecimal forms.
ScanResult ScanDouble(std::u16string_view text, double* value) noexcept;
ScanResult ScanDouble(std::string_view text, double* value) noexcept;

// The shortest decimal text that reads back to the same float, in fixed notation (never an
// exponent): 1.25f -> "1.25", 0.4f -> "0.4", 12.0f -> "12".
std::string FormatFloatShortest(float value);

}  // namespace nimbrel::platform
