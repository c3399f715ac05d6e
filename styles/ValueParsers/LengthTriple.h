// Border line widths: three lengths in one attribute ("0.002cm 0.035cm 0.002cm": inner
// line, distance between the lines, outer line).
#pragma once

#include "XMLlib/Values/LengthValue.h"

struct SLengthTriple {
    SLengthValue inner;
    SLengthValue distance;
    SLengthValue outer;
    friend constexpr bool operator==(const SLengthTriple&, const SLengthTriple&) = default;
};

// The text is split at its first blank and at the next blank after it; each part is read
// with ParseLength into inner, distance and outer in turn. A part that is missing (fewer
// than two blanks) or empty (two blanks in a row) is absent and leaves its length
// unchanged. The text itself is never written. A null text or null out: true, nothing
// written.
bool ParseLengthTriple(const char16_t* text, SLengthTriple* out);
