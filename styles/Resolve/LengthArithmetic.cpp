// Length arithmetic (see the header).
#include "styles/Resolve/LengthArithmetic.h"

namespace {

// Size of each unit in centimetres; 0 for the units that are not lengths.
constexpr double kCentimetres[kLengthUnitCount] = {
    1.0,  // cm
    100.0,  // m
    0.1,  // mm
    100000.0,  // km
    2.54,  // in
    2.54 / 72.0,  // pt
    30.48,  // ft
    160934.4,  // mi
    0.0,  // percent
    0.0,  // star
    2.54 / 72.0,  // px (a point)
    0.0,  // none
};

bool IsShare(ELengthUnit unit) noexcept {
    return unit == kLengthPercent || unit == kLengthStar;
}
bool IsValidUnit(ELengthUnit unit) noexcept {
    return unit >= 0 && unit < kLengthUnitCount;
}

}  // namespace

double LengthUnitFactor(ELengthUnit from, ELengthUnit to) noexcept {
    if (!IsValidUnit(from) || !IsValidUnit(to)) return 0.0;
    if (IsShare(to)) return 1.0;
    if (IsShare(from)) return 0.0;
    if (from == kLengthNone || to == kLengthNone) return 1.0;
    return kCentimetres[from] / kCentimetres[to];
}

SLengthValue AddLength(SLengthValue& value, SLengthValue operand) noexcept {
    if (operand.unit == kLengthPercent) {
        const float share = static_cast<float>(operand.value / 100.0f);
        value.value = value.value + value.value * share;
    } else {
        const float converted = static_cast<float>(operand.value * LengthUnitFactor(operand.unit, value.unit));
        value.value = value.value + converted;
    }
    return value;
}

SLengthValue ScaleLength(SLengthValue& value, SLengthValue operand) noexcept {
    if (operand.unit == kLengthPercent)
        value.value = static_cast<float>(value.value * (operand.value / 100.0));
    else
        value.value = value.value * operand.value;
    return value;
}
