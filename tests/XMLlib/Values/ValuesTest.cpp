// Lengths, colours and keyword lookup: reading tables, and a write/read round trip of
// lengths over a grid of values (100 and more, tiny values, ties) and random floats.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "XMLlib/Values/ColorValue.h"
#include "XMLlib/Values/Keyword.h"
#include "XMLlib/Values/LengthValue.h"
#include "XMLlib/Values/NumberText.h"
#include "platform/text_codec.h"

namespace {

// Converts UTF-16 test text to UTF-8, so written values can be compared with narrow literals and
// streamed into failure messages.
std::string Utf8(std::u16string_view s) {
    return nimbrel::platform::Utf16ToUtf8(s);
}

TEST(Length, ReadingTable) {
    struct Case {
        const char16_t* text;
        float value;
        ELengthUnit unit;
    };
    // The rows set the reader's rules: blanks before the number and before the unit are skipped,
    // pc becomes pt times 12 (1.5pc gives 18pt), and unit names match by case. A sign, an
    // exponent, a trailing space or an unknown unit keeps the number but gives no unit. Empty text
    // gives 0 with no unit, and a bare unit gives 0 in that unit.
    const Case cases[] = {
        {u"12pt", 12, kLengthPt},      {u" 12 pt", 12, kLengthPt},
        {u"-0.5cm", -0.5f, kLengthCm}, {u"12", 12, kLengthNone},
        {u"12pc", 144, kLengthPt},     {u"1.5pc", 18, kLengthPt},
        {u"+5pt", 5, kLengthNone},     {u"1e3pt", 1000, kLengthNone},
        {u"12x", 12, kLengthNone},     {u"3vw", 3, kLengthNone},
        {u"2.54cm", 2.54f, kLengthCm}, {u"1in", 1, kLengthIn},
        {u"1m", 1, kLengthM},          {u"3mm", 3, kLengthMm},
        {u"2km", 2, kLengthKm},        {u"4ft", 4, kLengthFt},
        {u"5mi", 5, kLengthMi},        {u"50%", 50, kLengthPercent},
        {u"2*", 2, kLengthStar},       {u"7px", 7, kLengthPx},
        {u"", 0, kLengthNone},         {u"pt", 0, kLengthPt},
        {u"12PT", 12, kLengthNone},    {u"12pt ", 12, kLengthNone},
        {u"1.25in", 1.25f, kLengthIn}, {u"0.0001mm", 0.0001f, kLengthMm},
    };
    for (const Case& c : cases) {
        // The -99 km start value shows that every row overwrites both fields, even when nothing
        // can be read.
        SLengthValue v{-99.0f, kLengthKm};
        // The reader reports success for every row, so the table checks the fallback values rather
        // than a failure flag.
        EXPECT_TRUE(ParseLength(c.text, &v));
        EXPECT_EQ(v.value, c.value) << Utf8(c.text);
        EXPECT_EQ(v.unit, c.unit) << Utf8(c.text);
    }
    // A null text still returns true and leaves the output exactly as it was; a null output
    // pointer is accepted as well.
    SLengthValue untouched{3.0f, kLengthIn};
    EXPECT_TRUE(ParseLength(static_cast<const char16_t*>(nullptr), &untouched));
    EXPECT_EQ(untouched, (SLengthValue{3.0f, kLengthIn}));
    EXPECT_TRUE(ParseLength(u"5pt", nullptr));
    SLengthDouble d;
    EXPECT_TRUE(ParseLengthDouble(u"0.1in", &d));
    EXPECT_EQ(d.value, static_cast<double>(0.1f));  // read as a float, then widened
    EXPECT_EQ(d.unit, kLengthIn);
    EXPECT_EQ(ParseLengthUnit(static_cast<const char16_t*>(nullptr)), kLengthNone);
    // The optional out parameter gets the conversion factor, so pc maps to pt with factor 12.
    float factor = 0;
    EXPECT_EQ(ParseLengthUnit(u"pc", &factor), kLengthPt);
    EXPECT_EQ(factor, 12.0f);
    EXPECT_EQ(ParseLengthUnit(u"zz"), kLengthNone);  // sorts after every row
}

TEST(Length, WritingUsesTheShortestFixedText) {
    struct Case {
        SLengthValue value;
        const char* text;
    };
    // Output is fixed-point with no trailing zeros. Negative zero drops its sign, 1e-7 is written
    // in full rather than with an exponent, and an unknown unit value such as 42 writes the bare
    // number.
    const Case cases[] = {
        {{1.25f, kLengthIn}, "1.25in"},   {{0.4f, kLengthIn}, "0.4in"},  {{12, kLengthPt}, "12pt"},
        {{0.5f, kLengthIn}, "0.5in"},     {{8.5f, kLengthIn}, "8.5in"},  {{2.54f, kLengthCm}, "2.54cm"},
        {{0.5f, kLengthPercent}, "0.5%"}, {{1234, kLengthPt}, "1234pt"}, {{100, kLengthPercent}, "100%"},
        {{3, kLengthNone}, "3"},          {{-0.0f, kLengthMm}, "0mm"},   {{1e-7f, kLengthCm}, "0.0000001cm"},
        {{2, kLengthStar}, "2*"},         {{7, kLengthPx}, "7px"},       {{1, static_cast<ELengthUnit>(42)}, "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(FormatLength(c.value)), c.text);
}

// Where printf's "%1.2g" already gives the exact value without an exponent, the text is
// the same as it gives (printf is the independent reference here).
TEST(Length, WritingAgreesWithTwoDigitPrintfWhereThatIsExact) {
    // Multiples of 1/8 from -250 to 250 are tried. Only values that two-digit %g prints exactly,
    // without an exponent, are compared: 0.375 prints as 0.38, which reads back wrong, so it is
    // skipped, while 1.5 prints as "1.5" and is compared.
    int compared = 0;
    for (int i = -2000; i <= 2000; ++i) {
        const float f = static_cast<float>(i) / 8.0f;
        char g[64];
        snprintf(g, sizeof g, "%1.2g", static_cast<double>(f));
        if (std::strchr(g, 'e') || std::strtof(g, nullptr) != f) continue;
        ++compared;
        // A "-0" from printf is expected as "0", matching the writer's rule for negative zero.
        EXPECT_EQ(Utf8(FormatFloatText(f)), g == std::string("-0") ? "0" : g) << f;
    }
    // This guards against the filter skipping nearly every value, which would let the test pass
    // without checking anything.
    EXPECT_GT(compared, 100);
}

// Compares the float bit patterns rather than using ==, so a -0 read back for +0, or the reverse,
// counts as a mismatch.
bool SameLength(SLengthValue a, SLengthValue b) {
    return a.unit == b.unit && std::memcmp(&a.value, &b.value, sizeof(float)) == 0;
}

TEST(Length, WrittenLengthsReadBackExactly) {
    // The values sit near rounding edges: the largest float, the smallest normal and subnormal,
    // integers around 2^24 where the float spacing grows, decimals with no exact binary form such
    // as 0.1 and 1.005, and apparent ties such as 8.675. Each value is tried with both signs in
    // every unit.
    const float grid[] = {
        0.0f,        0.5f,        1.25f,           2.54f,           8.5f,           12.0f,        99.5f,
        100.0f,      144.0f,      1234.0f,         99999.5f,        1e7f,           123456789.0f, 3.4028235e38f,
        FLT_MAX,     1e-7f,       1.17549435e-38f, 1.4e-45f,        0.1f,           0.2f,         0.3f,
        1.0f / 3.0f, 2.0f / 3.0f, 0.125f,          0.0625f,         2.5f,           0.05f,        0.15f,
        0.25f,       0.35f,       1.005f,          16777216.0f,     16777217.0f,    33554430.0f,  0.1f + 0.2f,
        4.35f,       8.675f,      1.45f,           0.999999940395f, 1.00000011921f,
    };
    int checked = 0;
    for (int unit = 0; unit < kLengthUnitCount; ++unit) {
        for (float f : grid) {
            for (float v : {f, -f}) {
                const SLengthValue length{v, static_cast<ELengthUnit>(unit)};
                const std::u16string text = FormatLength(length);
                // Lengths are never written in exponent form, so the text for FLT_MAX or 1.4e-45
                // is long.
                EXPECT_EQ(text.find(u'e'), std::u16string::npos) << Utf8(text);
                SLengthValue back{};
                ASSERT_TRUE(ParseLength(text.c_str(), &back));
                // Negative zero is expected to read back as positive zero, because the writer
                // prints it without a sign.
                const SLengthValue want{v == 0.0f ? 0.0f : v, length.unit};
                EXPECT_TRUE(SameLength(back, want)) << Utf8(text) << " read as " << back.value << " unit " << back.unit;
                ++checked;
            }
        }
    }
    // Random finite floats of every magnitude.
    std::mt19937 rng(12345);
    // Each 32-bit draw is reinterpreted as a float, so every exponent is about equally likely;
    // infinities and NaNs are skipped. The fixed seed keeps the cases reproducible.
    for (int i = 0; i < 20000; ++i) {
        uint32_t bits = rng();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        // The unit cycles with the loop index, so each unit gets about the same share of random
        // values.
        const SLengthValue length{v, static_cast<ELengthUnit>(i % kLengthUnitCount)};
        SLengthValue back{};
        ASSERT_TRUE(ParseLength(FormatLength(length).c_str(), &back));
        const SLengthValue want{v == 0.0f ? 0.0f : v, length.unit};
        ASSERT_TRUE(SameLength(back, want)) << Utf8(FormatLength(length));
        ++checked;
    }
    EXPECT_GT(checked, 10000);
}

// Reading saturates instead of wrapping. An int past 32 bits gives INT32_MAX, a float past the
// range gives ±FLT_MAX, and an underflow gives 0. Text that does not start with a decimal number,
// including the inf form, gives 0, and "0x10" also gives 0.
TEST(Numbers, LeadingNumbersSaturateAndIgnoreTheLocaleForms) {
    EXPECT_EQ(ReadLeadingInt32(u"  -17px"), -17);
    EXPECT_EQ(ReadLeadingInt32(u"4294967296"), INT32_MAX);
    EXPECT_EQ(ReadLeadingInt32(u"x1"), 0);
    EXPECT_EQ(ReadLeadingFloat(u"0x10"), 0.0f);
    EXPECT_EQ(ReadLeadingFloat(u"inf"), 0.0f);
    EXPECT_EQ(ReadLeadingFloat(u"-1e50"), -FLT_MAX);
    EXPECT_EQ(ReadLeadingFloat(u"1e-50"), 0.0f);
    // Correctly rounded straight to float (a double in between would round twice).
    EXPECT_EQ(ReadLeadingFloat(u"1.00000005960464477539062500001"), 1.00000011920928955078125f);
}

TEST(Color, ReadingTable) {
    struct Case {
        const char16_t* text;
        uint32_t color;
    };
    // The text is read as one hex number whose low 24 bits are taken as RRGGBB and stored with red
    // in the low byte. For example, "#fff" is 0x000FFF, which gives R=00, G=0F, B=FF and so
    // 0x00FF0F00. Longer text keeps its last six digits, and -1 gives all ones. The '#' is
    // optional, but blanks are skipped only before bare digits. Empty text and lowercase
    // "transparent" give 1.
    const Case cases[] = {
        {u"#0000FF", 0x00FF0000u},
        {u"00FF00", 0x0000FF00u},
        {u"#FF0000", 0x000000FFu},
        {u"#010000", 1u},
        {u"", 1u},
        {u"transparent", 1u},
        {u"Transparent", 0u},
        {u"#", 0u},
        {u"zz", 0u},
        {u"#12345678", 0x00785634u},
        {u"#FFFFFFFFF", 0x00FFFFFFu},
        {u"#abcdef", 0x00EFCDABu},
        {u"#fff", 0x00FF0F00u},
        {u"#0x0000ff", 0x00FF0000u},
        {u"  #ff", 0u},
        {u"  ff", 0x00FF0000u},
        {u"#-1", 0x00FFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseColor(c.text), c.color) << Utf8(c.text);
    EXPECT_EQ(ParseColor(static_cast<const char16_t*>(nullptr)), kColorTransparent);
}

// Writing uses six lowercase digits in the same byte order. The round trip skips
// kColorTransparent, because that value is written as the keyword.
TEST(Color, WritingAndReadingBack) {
    EXPECT_EQ(Utf8(FormatColor(0x00FF0000u)), "#0000ff");
    EXPECT_EQ(Utf8(FormatColor(0x000000FFu)), "#ff0000");
    EXPECT_EQ(Utf8(FormatColor(kColorTransparent)), "transparent");
    EXPECT_EQ(Utf8(FormatColor(0)), "#000000");
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        // The mask keeps only the 24 colour bits that the writer emits.
        const uint32_t c = rng() & 0x00FFFFFFu;
        if (c == kColorTransparent) continue;
        EXPECT_EQ(ParseColor(FormatColor(c)), c) << c;
    }
}

TEST(Keyword, LinearAndBisectionLookups) {
    // The overloads without a count take the row count from the array's size.
    constexpr SKeywordEntry shortRows[] = {{u"b", 1}, {u"a", 2}, {u"b", 3}};  // unordered; the first match wins
    int32_t out = -1;
    EXPECT_TRUE(LookupKeyword(shortRows, u"b", &out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(LookupKeyword(shortRows, std::size(shortRows), u"a", &out));
    EXPECT_EQ(out, 2);
    out = -1;
    EXPECT_FALSE(LookupKeyword(shortRows, u"c", &out));
    EXPECT_FALSE(LookupKeyword(shortRows, static_cast<const char16_t*>(nullptr), &out));
    // A count of zero matches nothing, and on every failure the output is left untouched.
    EXPECT_FALSE(LookupKeyword(shortRows, 0, u"a", &out));
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(LookupKeyword(shortRows, u"a", nullptr));

    // Every row, the first and last included, must be found. IsKeywordTableOrdered is constexpr,
    // so the ordering is checked at compile time.
    static constexpr SKeywordEntry longRows[] = {{u"a", 0}, {u"b", 1}, {u"c", 2}, {u"d", 3}, {u"e", 4},
                                                 {u"f", 5}, {u"g", 6}, {u"h", 7}, {u"i", 8}};
    static_assert(IsKeywordTableOrdered(longRows));
    for (const SKeywordEntry& row : longRows) {
        EXPECT_TRUE(LookupKeyword(longRows, std::u16string_view(row.keyword), &out));
        EXPECT_EQ(out, row.value);
    }
    EXPECT_FALSE(LookupKeyword(longRows, u"", &out));
    EXPECT_FALSE(LookupKeyword(longRows, u"ii", &out));
    // Swapping only the first two rows is enough to make the order check fail.
    constexpr SKeywordEntry unordered[] = {{u"b", 0}, {u"a", 1}, {u"c", 2}, {u"d", 3},
                                           {u"e", 4}, {u"f", 5}, {u"g", 6}, {u"h", 7}};
    static_assert(!IsKeywordTableOrdered(unordered));
    // The table returns its default, 42, for unknown or null text. KeywordOf maps a value back to
    // its keyword, and gives an empty string when no row has that value.
    constexpr SKeywordTable table{longRows, 42};
    EXPECT_EQ(table.Parse(u"c"), 2);
    EXPECT_EQ(table.Parse(u"zz"), 42);
    EXPECT_EQ(table.Parse(static_cast<const char16_t*>(nullptr)), 42);
    EXPECT_EQ(table.KeywordOf(7), u"h");
    EXPECT_EQ(table.KeywordOf(77), u"");
}

TEST(Keyword, Booleans) {
    // The second argument is the fallback: "1" is not read as true, and null text gives the
    // fallback.
    EXPECT_TRUE(ParseBoolean(u"true", false));
    EXPECT_FALSE(ParseBoolean(u"false", true));
    EXPECT_TRUE(ParseBoolean(u"True", true));
    EXPECT_FALSE(ParseBoolean(u"1", false));
    EXPECT_TRUE(ParseBoolean(nullptr, true));
}

}  // namespace
