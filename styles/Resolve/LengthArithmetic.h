// Arithmetic on lengths across units: adding a length in any unit (or a percentage) to
// another, and scaling one by a factor or a percentage. Used by font sizes ("120%" of the
// parent's size, "+2pt" relative sizes).
#pragma once

#include "XMLlib/Values/LengthValue.h"

// How many `to` units make one `from` unit (double precision). Between the length units
// (cm, m, mm, km, in, pt, ft, mi, px, a pixel counting as a point) the ratio of the sizes;
// into percent or star: 1; from percent or star into anything else: 0; from none: 1; into
// none from a length unit: 1.
double LengthUnitFactor(ELengthUnit from, ELengthUnit to) noexcept;

// value += operand. A percentage operand adds that share of the value itself; any other
// operand is converted into the value's unit first. The unit of `value` does not change.
// Returns the new value.
SLengthValue AddLength(SLengthValue& value, SLengthValue operand) noexcept;
// value *= operand: a percentage multiplies by operand/100, anything else by the number
// alone. The unit does not change. Returns the new value.
SLengthValue ScaleLength(SLengthValue& value, SLengthValue operand) noexcept;
