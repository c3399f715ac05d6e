// Lengths to twips; see Twips.h.
#include "styles/ValueParsers/Twips.h"

#include <cmath>

// Works in double, so value times numerator cannot overflow before truncation; for example 12 pt
// gives 12 x 20 / 1 = 240 twips.
int32_t LengthToTwips(SLengthValue length) {
    if (length.unit < 0 || length.unit >= kLengthNone) return 0;
    const STwipsRatio& r = kTwipsPerUnit[length.unit];
    const double twips = std::trunc(static_cast<double>(length.value) * static_cast<double>(r.numerator) /
                                    static_cast<double>(r.denominator));
    // The negated comparison is also true for NaN, so NaN is split out to 0 and only real values
    // at or below the minimum saturate.
    if (!(twips > INT32_MIN)) return std::isnan(twips) ? 0 : INT32_MIN;
    if (twips >= INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(twips);
}
