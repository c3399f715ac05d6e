// Steno timestamps: parsing and formatting as tables, formatting against strftime, and the
// vtx elements' typed attributes.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>

#include "document/Vtx/PageLineHints.h"
#include "document/Vtx/Timestamp.h"
#include "document/Vtx/TimestampConfiguration.h"
#include "document/Vtx/VtxSteno.h"

namespace {

// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII strings these tests
// compare and print.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Timestamps count hundredths of a second: kMinute is 60 × 100, kHour 60 × kMinute and kDay 24 ×
// kHour.
constexpr int32_t kHour = 360000, kMinute = 6000, kSecond = 100, kDay = 8640000;

struct SParseCase {
    const char16_t* text;
    int32_t expected;
};

// Groups split by ':' read right to left as seconds, minutes, hours and days, and the digits after
// '.' add hundredths. For example, "01:02:03.04" gives 360000 + 12000 + 300 + 4 = 372304 and
// "1:30" gives 6000 + 3000 = 9000. The empty string and a null pointer give -1, while text with no
// digits gives 0.
TEST(ParseTimestamp, Table) {
    const SParseCase cases[] = {
        {u"", -1},
        {u"01:02:03.04", 372304},
        {u"1:30", 9000},
        {u"12.5", 1205},
        {u"1:2:3:4:5", 2 * kDay + 3 * kHour + 4 * kMinute + 5 * kSecond},
        {u"1.2.3", 102},
        {u"1:2:3:4:5:6", 0},
        {u"00:00:00.150", 99},
        {u"1:2:3.4:5", kHour + 2 * kMinute + 3 * kSecond + 4},
        {u":5", 500},
        {u"1:2:3:4:5:", 0},
        {u"-1", -2900},
        {u"23:59:59.99", 8639999},
        {u"12", 1200},
        {u"abc", 0},
        {u".", 0},
        {u"5.", 500},
        {u"0:0:0:0:0", 0},
        {u"1:0:0:0:0", 0},  // a fifth group from the right is ignored
    };
    for (const SParseCase& c : cases) {
        EXPECT_EQ(ParseTimestamp(c.text), c.expected) << Narrow(c.text);
    }
    EXPECT_EQ(ParseTimestamp(static_cast<const char16_t*>(nullptr)), -1);
}

// Digit runs far beyond 32 bits wrap as unsigned values instead of overflowing (this runs
// under UBSan, which would report signed overflow).
TEST(ParseTimestamp, LongDigitRunsWrapWithoutOverflow) {
    // The expected value is built in uint32_t, so each multiply-by-ten wraps modulo 2^32. The
    // scaling to hundredths wraps again before the cast back to int32_t.
    const std::u16string many(200, u'9');
    uint32_t expected = 0;
    for (int i = 0; i < 200; ++i) expected = expected * 10u + 9u;
    EXPECT_EQ(ParseTimestamp(many), static_cast<int32_t>(expected * 100u));
    // Here only the absence of a sanitizer report matters: long runs in every group and a run of
    // minus signs are parsed and their results dropped.
    const std::u16string withFraction = many + u":" + many + u"." + many;
    (void)ParseTimestamp(withFraction);
    const std::u16string minus(100, u'-');
    (void)ParseTimestamp(minus);
}

// code picks one of nine layouts, 0 to 8, and mode is 1 or 2; AgreesWithStrftime below spells out
// each layout.
struct SFormatCase {
    int32_t value;
    int32_t code;
    int32_t mode;
    const char16_t* expected;
};

TEST(FormatTimestamp, Table) {
    // 13:57:30.00, that is 4680000 + 342000 + 3000 = 5025000 hundredths.
    const int32_t t = 13 * kHour + 57 * kMinute + 30 * kSecond;
    // Mode 2 turns every 12-hour layout into 24-hour form without AM/PM. A negative value formats
    // as empty, and values of a day or more are reduced to the time of day, so kDay reads
    // 00:00:00.00 and 3 days 7 hours reads 07:00. In 12-hour layouts both midnight and noon show
    // as 12.
    const SFormatCase cases[] = {
        {t, 5, 1, u"13:57:30.00"},
        {t, 0, 1, u"01:57PM"},
        {t, 6, 1, u"01:57"},
        {t, 4, 2, u"13:57:30.00"},
        {t, 1, 1, u"13:57"},
        {t, 2, 1, u"01:57:30PM"},
        {t, 3, 1, u"13:57:30"},
        {t, 7, 1, u"01:57:30"},
        {t, 8, 1, u"01:57:30.00"},
        {t, 0, 2, u"13:57"},
        {t, 8, 2, u"13:57:30.00"},
        {-1, 5, 1, u""},
        {kDay, 5, 1, u"00:00:00.00"},
        {kDay - 1, 5, 1, u"23:59:59.99"},
        {0, 0, 1, u"12:00AM"},
        {12 * kHour, 0, 1, u"12:00PM"},
        {11 * kHour + 5, 4, 1, u"11:00:00.05AM"},
        {3 * kDay + 7 * kHour, 1, 1, u"07:00"},
    };
    for (const SFormatCase& c : cases) {
        EXPECT_EQ(Narrow(FormatTimestampText(c.value, c.code, u':', c.mode)), Narrow(c.expected))
            << c.value << " code " << c.code << " mode " << c.mode;
    }
    // With '.' as the separator, the colon positions become dots, giving 13.57.30.00.
    EXPECT_EQ(Narrow(FormatTimestampText(t, 5, u'.', 1)), "13.57.30.00");
}

// Every code and mode against strftime's %H/%I/%M/%S/%p (C locale) over a day's worth of
// times, one each 7 minutes 13.17 seconds.
TEST(FormatTimestamp, AgreesWithStrftime) {
    // The C locale makes %p produce AM and PM, the strings FormatTimestampText is expected to
    // print.
    std::setlocale(LC_TIME, "C");
    // The row is the code and the column is mode − 1. strftime has no hundredths field, so CC
    // marks where the two hundredth digits are spliced in below.
    const char* const formats[9][2] = {
        {"%I:%M%p", "%H:%M"},
        {"%H:%M", "%H:%M"},
        {"%I:%M:%S%p", "%H:%M:%S"},
        {"%H:%M:%S", "%H:%M:%S"},
        {"%I:%M:%S.CC%p", "%H:%M:%S.CC"},
        {"%H:%M:%S.CC", "%H:%M:%S.CC"},
        {"%I:%M", "%H:%M"},
        {"%I:%M:%S", "%H:%M:%S"},
        {"%I:%M:%S.CC", "%H:%M:%S.CC"},
    };
    // The step is 42000 + 1300 + 17 = 43317 hundredths, so 200 samples cover the day, and hours,
    // minutes, seconds and hundredths all vary between samples.
    for (int32_t v = 0; v < kDay; v += 7 * kMinute + 13 * kSecond + 17) {
        std::tm tm{};
        // Splits v into fields; for example, 43317 gives hour 0, minute 43317 / 6000 = 7, second
        // 1317 / 100 = 13 and hundredths 17.
        tm.tm_hour = v / kHour;
        tm.tm_min = v % kHour / kMinute;
        tm.tm_sec = v % kMinute / kSecond;
        char cc[16];
        std::snprintf(cc, sizeof cc, "%02d", v % 100);
        for (int code = 0; code < 9; ++code) {
            for (int mode = 1; mode <= 2; ++mode) {
                char buf[64];
                // strftime returns 0 when the result does not fit in buf, and then buf's contents
                // cannot be compared.
                ASSERT_GT(std::strftime(buf, sizeof buf, formats[code][mode - 1], &tm), 0u);
                std::string expected(buf);
                if (const size_t at = expected.find("CC"); at != std::string::npos) expected.replace(at, 2, cc);
                EXPECT_EQ(Narrow(FormatTimestampText(v, code, u':', mode)), expected)
                    << v << " " << code << " " << mode;
            }
        }
    }
}

// The size counts the terminator: with 6 units, 13:00:00.00 keeps only its first five characters,
// and with 1 unit only the terminator is written.
TEST(FormatTimestamp, TruncatesAndTerminates) {
    char16_t buf[6];
    for (char16_t& c : buf) c = u'#';
    FormatTimestamp(13 * kHour, 5, u':', 1, buf, 6);
    EXPECT_EQ(std::u16string(buf), u"13:00");
    FormatTimestamp(13 * kHour, 5, u':', 1, buf, 1);
    EXPECT_EQ(buf[0], u'\0');
    FormatTimestamp(13 * kHour, 5, u':', 1, nullptr, 10);  // nothing happens
    // Out-of-contract codes and negative values still end terminated within the buffer.
    char16_t small[16];
    // Mode 7 and codes -1, 9 and 100 lie outside the layouts above. The size check passes only if
    // a terminator lies within the 16 units of small.
    for (int32_t v : {-2, -8639999, INT32_MIN, INT32_MAX}) {
        for (int code : {-1, 9, 100}) {
            FormatTimestamp(v, code, u':', 7, small, 16);
            EXPECT_LT(std::u16string(small).size(), 16u);
        }
    }
}

// The typed field m_ts follows vtx:ts, while GetAttribute returns the text as written. Empty text
// sets -1, the unset value.
TEST(VtxSteno, Attributes) {
    COOVtxSteno s;
    EXPECT_EQ(s.m_ts, -1);
    EXPECT_FALSE(s.m_deleted);
    EXPECT_TRUE(s.SetAttribute(u"vtx:ts", u"01:02:03.04"));
    EXPECT_EQ(s.m_ts, 372304);
    const char16_t* text = nullptr;
    ASSERT_TRUE(s.GetAttribute(u"vtx:ts", &text));
    EXPECT_EQ(std::u16string(text), u"01:02:03.04");
    EXPECT_TRUE(s.SetAttribute(u"vtx:ts", u""));
    EXPECT_EQ(s.m_ts, -1);
    // Only the exact lowercase "true" sets m_deleted; "TRUE" is accepted as attribute text but
    // leaves the flag false.
    EXPECT_TRUE(s.SetAttribute(u"vtx:deleted", u"TRUE"));
    EXPECT_FALSE(s.m_deleted);
    EXPECT_TRUE(s.SetAttribute(u"vtx:deleted", u"true"));
    EXPECT_TRUE(s.m_deleted);

    // SetVtxTsValue goes the other way and writes the formatted text. kDay is kept as is in m_ts
    // but formats as midnight.
    const struct {
        int32_t value;
        const char16_t* text;
    } values[] = {{-1, u""}, {kDay, u"00:00:00.00"}, {kDay - 1, u"23:59:59.99"}, {372304, u"01:02:03.04"}};
    for (const auto& v : values) {
        EXPECT_TRUE(s.SetVtxTsValue(v.value));
        EXPECT_EQ(s.m_ts, v.value);
        ASSERT_TRUE(s.GetAttribute(u"vtx:ts", &text));
        EXPECT_EQ(std::u16string(text), v.text);
    }
    EXPECT_TRUE(s.SetText(u"word"));
    EXPECT_EQ(s.GetTextLength(), 4);
    // ClearAttributes puts both typed fields back to their defaults.
    s.ClearAttributes();
    EXPECT_EQ(s.m_ts, -1);
    EXPECT_FALSE(s.m_deleted);
}

// By default number-lines and count-empty-lines are on, the increment is 0 and the offset is
// unset. Text that does not parse as a length is kept as the attribute while m_offset stays
// kUnsetLength, and the typed setters write the attribute text.
TEST(VtxConfiguration, Defaults) {
    COOTextLinenumberingConfiguration ln;
    EXPECT_TRUE(ln.m_numberLines);
    EXPECT_TRUE(ln.m_countEmptyLines);
    EXPECT_FALSE(ln.m_countInTextBoxes);
    EXPECT_FALSE(ln.m_restartOnPage);
    EXPECT_EQ(ln.m_increment, 0);
    EXPECT_EQ(ln.m_offset, kUnsetLength);
    EXPECT_TRUE(ln.SetAttribute(u"text:offset", u"abc"));
    EXPECT_EQ(ln.m_offset, kUnsetLength);
    EXPECT_EQ(std::u16string(ln.FindAttributeText(u"text:offset")), u"abc");
    EXPECT_TRUE(ln.SetAttribute(u"text:increment", u"5"));
    EXPECT_EQ(ln.m_increment, 5);
    EXPECT_TRUE(ln.SetTextNumberLinesValue(false));
    EXPECT_EQ(std::u16string(ln.FindAttributeText(u"text:number-lines")), u"false");
    EXPECT_TRUE(ln.SetTextIncrementValue(3));
    EXPECT_EQ(std::u16string(ln.FindAttributeText(u"text:increment")), u"3");
    EXPECT_TRUE(ln.SetAttribute(u"style:num-letter-sync", u"true"));
    EXPECT_TRUE(ln.m_numLetterSync);
    // ClearAttributes brings back the defaults, including the m_numberLines that was turned off
    // above.
    ln.ClearAttributes();
    EXPECT_TRUE(ln.m_numberLines);
    EXPECT_EQ(ln.m_increment, 0);

    COOVtxTimestampConfiguration ts;
    EXPECT_TRUE(ts.m_displayTimestamps);
    EXPECT_EQ(ts.m_offset, kUnsetLength);
    // The length text is parsed into a number and a unit, here 0.5 and inches.
    EXPECT_TRUE(ts.SetTextOffset(u"0.5in"));
    EXPECT_EQ(ts.m_offset, (SLengthValue{0.5f, kLengthIn}));
    EXPECT_TRUE(ts.SetVtxDisplayTimestampsValue(false));
    EXPECT_FALSE(ts.m_displayTimestamps);
    EXPECT_TRUE(ts.SetTextTimestampPosition(u"left"));
    EXPECT_EQ(std::u16string(ts.FindAttributeText(u"text:timestamp-position")), u"left");
}

}  // namespace
