// Lengths with a unit: the value type of every length, percentage and font size of the
// element and style classes, read from and written back to attribute texts.
//
// Reading (ParseLength): the text's leading number (leading blanks, sign, digits, a
// decimal point, an exponent), rounded to the nearest float; then, from the first
// character of the text again, the leading run of digits, blanks, "." and "-" is skipped
// and the rest is the unit suffix, looked up exactly in the unit table below. A text
// without a known unit gives unit none (its number is kept): "+5pt" is {5, none} (the plus
// sign is not skipped), "1e3pt" is {1000, none} (the suffix is "e3pt"), "12" is {12, none}.
// "pc" is the pica: 12pc reads as {144, pt}.
//
// Writing (FormatLength): the shortest decimal text that reads back to the same float, in
// fixed notation (never an exponent), followed by the unit's name without a blank; unit
// none writes the number alone. 1.25in is "1.25in", 0.4in "0.4in", 12pt "12pt", 1234pt
// "1234pt", and every written length reads back to the same {value, unit}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum ELengthUnit : int32_t {
    kLengthCm = 0,
    kLengthM = 1,
    kLengthMm = 2,
    kLengthKm = 3,
    kLengthIn = 4,
    kLengthPt = 5,
    kLengthFt = 6,
    kLengthMi = 7,
    kLengthPercent = 8,
    kLengthStar = 9,  // a proportional share
    kLengthPx = 10,  // counted as one point
    kLengthNone = 11,  // no unit, or a length that was never set
};
inline constexpr int32_t kLengthUnitCount = 12;

// A length. The default is {0, cm}, so an all-zero record holds 0 cm lengths; the element
// classes start their lengths as kUnsetLength.
struct SLengthValue {
    float value = 0.0f;
    ELengthUnit unit = kLengthCm;
    friend constexpr bool operator==(const SLengthValue&, const SLengthValue&) = default;
};
// The same in double precision, for the few attributes that keep it.
struct SLengthDouble {
    double value = 0.0;
    ELengthUnit unit = kLengthCm;
    friend constexpr bool operator==(const SLengthDouble&, const SLengthDouble&) = default;
};

inline constexpr SLengthValue kUnsetLength{0.0f, kLengthNone};

// The name written after a length of `unit` ("cm", ..., "px"; empty for none and for any
// code outside the table).
std::u16string_view LengthUnitName(ELengthUnit unit) noexcept;

// The unit of a suffix, exact: "%" 8, "*" 9, "cm" 0, "ft" 6, "in" 4, "km" 3, "m" 1, "mi" 7,
// "mm" 2, "pc" (pica: points, with `factor` 12), "pt" 5, "px" 10; any other suffix, the
// empty one and null give none. `factor` (may be null) receives what the number must be
// multiplied by (1 except for picas).
ELengthUnit ParseLengthUnit(const char16_t* suffix, float* factor = nullptr);
ELengthUnit ParseLengthUnit(std::u16string_view suffix, float* factor = nullptr);

// Reads a length (see the top). A null text or a null out gives true with nothing written;
// otherwise always true.
bool ParseLength(const char16_t* text, SLengthValue* out);
bool ParseLength(std::u16string_view text, SLengthValue* out);
// The same in double precision (the number is read as a float first, as the single
// precision reader does, then widened).
bool ParseLengthDouble(const char16_t* text, SLengthDouble* out);

// The text of a length (see the top). A unit outside the table writes the number alone.
std::u16string FormatLength(SLengthValue length);
// The number part alone: the shortest fixed-notation text of the float ("-0" is "0").
std::u16string FormatFloatText(float value);
