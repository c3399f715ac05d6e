// Reading and writing lengths; see LengthValue.h.
#include "XMLlib/Values/LengthValue.h"

#include <span>

#include "XMLlib/Values/Keyword.h"
#include "XMLlib/Values/NumberText.h"

namespace {

// The pica row's code in the suffix table: read as points times twelve.
constexpr int32_t kPicaCode = 100;

// The unit suffixes in ordinal order (searched by bisection).
constexpr SKeywordEntry kUnitRows[] = {
    {u"%", kLengthPercent}, {u"*", kLengthStar}, {u"cm", kLengthCm}, {u"ft", kLengthFt},
    {u"in", kLengthIn},     {u"km", kLengthKm},  {u"m", kLengthM},   {u"mi", kLengthMi},
    {u"mm", kLengthMm},     {u"pc", kPicaCode},  {u"pt", kLengthPt}, {u"px", kLengthPx},
};
// The table has 12 rows, so it is searched by bisection; the assert stops the build if the rows
// fall out of order.
static_assert(IsKeywordTableOrdered(kUnitRows));

// This is indexed by the ELengthUnit code, so the order must follow the enum values. Unit none
// (11) has an empty name.
constexpr std::u16string_view kUnitNames[kLengthUnitCount] = {
    u"cm", u"m", u"mm", u"km", u"in", u"pt", u"ft", u"mi", u"%", u"*", u"px", u"",
};

// '+', 'e' and 'E' are not skipped, so they start the suffix. For example, "+5pt" has the suffix
// "+5pt" and reads as unit none.
bool IsLengthSkip(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u' ' || c == u'.' || c == u'-';
}

// The number and the unit of a length text.
ELengthUnit SplitLength(std::u16string_view text, float* value) {
    *value = ReadLeadingFloat(text);
    // The suffix is found from the start of the text again, not from where the number ended. For
    // "12pc", "12" is skipped, "pc" gives factor 12, and the result is {144, pt}.
    size_t i = 0;
    while (i < text.size() && IsLengthSkip(text[i])) ++i;
    float factor = 1.0f;
    const ELengthUnit unit = ParseLengthUnit(text.substr(i), &factor);
    *value *= factor;
    return unit;
}

}  // namespace

std::u16string_view LengthUnitName(ELengthUnit unit) noexcept {
    // The unit is an int32 enum, so a cast can hold any code; codes outside the table get an empty
    // name instead of an index out of range.
    if (unit < 0 || unit >= kLengthUnitCount) return {};
    return kUnitNames[unit];
}

ELengthUnit ParseLengthUnit(std::u16string_view suffix, float* factor) {
    // The factor is reset first, so every path that is not a pica leaves it at 1.
    if (factor) *factor = 1.0f;
    int32_t code = kLengthNone;
    if (!LookupKeyword(kUnitRows, suffix, &code)) return kLengthNone;
    // Picas have no unit of their own; they become points, and the caller's number is scaled by
    // the factor.
    if (code == kPicaCode) {
        if (factor) *factor = 12.0f;
        return kLengthPt;
    }
    return static_cast<ELengthUnit>(code);
}

ELengthUnit ParseLengthUnit(const char16_t* suffix, float* factor) {
    if (!suffix) {
        if (factor) *factor = 1.0f;
        return kLengthNone;
    }
    return ParseLengthUnit(std::u16string_view(suffix), factor);
}

bool ParseLength(std::u16string_view text, SLengthValue* out) {
    // With no destination the text is not read at all, yet the result is still true.
    if (!out) return true;
    float value = 0;
    const ELengthUnit unit = SplitLength(text, &value);
    out->value = value;
    out->unit = unit;
    return true;
}

bool ParseLength(const char16_t* text, SLengthValue* out) {
    if (!text || !out) return true;
    return ParseLength(std::u16string_view(text), out);
}

bool ParseLengthDouble(const char16_t* text, SLengthDouble* out) {
    if (!text || !out) return true;
    float value = 0;
    // The number is read as a float and then widened, so the double keeps only float precision.
    out->unit = SplitLength(text, &value);
    out->value = value;
    return true;
}

std::u16string FormatFloatText(float value) {
    const std::string ascii = nimbrel::platform::FormatFloatShortest(value);
    // Each char of the platform's text becomes one UTF-16 unit.
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string FormatLength(SLengthValue length) {
    std::u16string text = FormatFloatText(length.value);
    // No blank goes between the number and the name. A pica read earlier is written back as
    // points, for example "144pt".
    text.append(LengthUnitName(length.unit));
    return text;
}
