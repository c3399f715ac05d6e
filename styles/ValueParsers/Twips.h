// Twips (1/1440 inch) per length unit, and the conversion the paginator lays out with.
//
// One row per unit code 0..10 as a fraction numerator / denominator, from 1440 twips to the
// inch: cm 72000/127, m 7200000/127, mm 7200/127, km 7200000000/127 (beyond 32 bits), in
// 1440, pt 20, ft 17280, mi 91238400, percent 1, star 1, px 20 (a pixel is a point).
// Percentages and stars are shares of a reference length that the caller applies itself.
#pragma once

#include <cstdint>

#include "XMLlib/Values/LengthValue.h"

struct STwipsRatio {
    int64_t numerator;
    int64_t denominator;
};

inline constexpr STwipsRatio kTwipsPerUnit[] = {
    {72000, 127}, {7200000, 127}, {7200, 127}, {7200000000LL, 127}, {1440, 1}, {20, 1}, {17280, 1}, {91238400, 1},
    {1, 1},       {1, 1},         {20, 1},
};
static_assert(sizeof kTwipsPerUnit / sizeof kTwipsPerUnit[0] == kLengthNone, "one row per unit code 0..10");

// value x numerator / denominator, truncated toward zero and saturated at the 32-bit
// limits; 0 for unit none or a code outside the table.
int32_t LengthToTwips(SLengthValue length);
