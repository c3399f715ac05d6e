// Locale-free number scanning and the shortest float text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>

#include "platform/numbers.h"

using namespace nimbrel::platform;

namespace {

// One table drives both the narrow and the UTF-16 overloads. Out-of-range text clamps to the int32
// bounds yet still reports ok and counts every digit, so "2147483648" gives INT32_MAX with 10
// consumed.
TEST(Numbers, ScanInt32) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
        size_t consumed;
    };
    const Case cases[] = {
        {"42", true, 42, 2},
        {"  -17px", true, -17, 5},
        {"+5", true, 5, 2},
        {"", false, 0, 0},
        {"-", false, 0, 0},
        {"abc", false, 0, 0},
        {"2147483647", true, INT32_MAX, 10},
        {"2147483648", true, INT32_MAX, 10},
        {"-2147483648", true, INT32_MIN, 11},
        {"-99999999999999999999", true, INT32_MIN, 21},
        {"0x1F", true, 0, 1},
        {"\t\n7", true, 7, 3},
    };
    for (const Case& c : cases) {
        // Seeded with -1 so that the failing cases, which expect 0, show the scanner writes 0 when
        // it refuses.
        int32_t v = -1;
        const ScanResult r = ScanInt32(std::string_view(c.text), &v);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
        int32_t w = -1;
        // Widening byte by byte works because every case is ASCII; the UTF-16 run checks ok and
        // value, not consumed.
        std::u16string wide(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(ScanInt32(std::u16string_view(wide), &w).ok, c.ok);
        EXPECT_EQ(w, c.value);
    }
    uint32_t u;
    EXPECT_TRUE(ScanUInt32("4294967295", &u).ok);
    EXPECT_EQ(u, UINT32_MAX);
    // Eleven digits exceed UINT32_MAX and clamp while staying ok; a minus sign is refused instead
    // of wrapping.
    EXPECT_TRUE(ScanUInt32("99999999999", &u).ok);
    EXPECT_EQ(u, UINT32_MAX);
    EXPECT_FALSE(ScanUInt32("-1", &u).ok);
}

TEST(Numbers, ScanDoubleIgnoresLocaleAndRefusesSpecialForms) {
    // A locale with a decimal comma must not change anything (when the machine has one).
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the pointer setlocale returned may be overwritten by the next
    // call.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        const char* text;
        bool ok;
        double value;
        size_t consumed;
    };
    // A scan stops before a dangling exponent or a comma, so "3e" and "3ex" consume only "3" and
    // "1,5" only "1"; "1e400" clamps to the largest finite double.
    const Case cases[] = {
        {"1.25in", true, 1.25, 4}, {"-.5cm", true, -0.5, 3}, {"3e2", true, 300, 3},
        {"3e", true, 3, 1},        {"3ex", true, 3, 1},      {"2.", true, 2, 2},
        {"nan", false, 0, 0},      {"inf", false, 0, 0},     {"0x10", true, 0, 1},
        {".", false, 0, 0},        {"1,5", true, 1, 1},      {"1e400", true, 1.7976931348623157e308, 5},
    };
    for (const Case& c : cases) {
        double v = -1;
        const ScanResult r = ScanDouble(std::string_view(c.text), &v);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
    EXPECT_EQ(FormatFloatShortest(1.25f), "1.25");
    EXPECT_EQ(FormatFloatShortest(0.4f), "0.4");
    EXPECT_EQ(FormatFloatShortest(12.0f), "12");
    EXPECT_EQ(FormatFloatShortest(-0.0f), "0");
    EXPECT_EQ(FormatFloatShortest(1e-5f), "0.00001");
    // 123456789 has no exact float; the nearest, 123456792, is printed in full without an
    // exponent.
    EXPECT_EQ(FormatFloatShortest(123456789.0f), "123456792");
    // Restoring the saved locale keeps the decimal-comma setting from reaching later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
