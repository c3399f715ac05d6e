// Date-times: the accepted and refused forms, the written layout, and a grid of texts and
// day counts checked against Python's datetime module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "XMLlib/DateTime/XMLDateTime.h"
#include "tests/XMLlib/Support/XMLTestSupport.h"

using namespace xmltest;

namespace {

// Turns each narrow test text into the UTF-16 form the parser reads, so the case tables can stay
// plain strings that also stream into failure messages.
std::u16string U16(const std::string& s) {
    return nimbrel::platform::AsciiToUtf16(s);
}

// Each accepted text must parse and write back in the default layout. From the table, a time with
// no fraction gains ".000", fractions past three digits are cut rather than rounded (".999999999"
// gives ".999"), and a leading minus on a time is dropped. "2024-03-15T00:00:00" is written as the
// date alone, while "0001-01-01T00:00:00" keeps the full layout.
TEST(DateTime, AcceptedFormsAndTheirWrittenLayout) {
    struct Case {
        const char* text;
        const char* written;  // mode 0
    };
    const Case cases[] = {
        {"2024-03-15", "2024-03-15"},
        {"2024-03-15T14:30:05.250+02:00", "2024-03-15T14:30:05.250+02:00"},
        {"08:15:00", "08:15:00.000"},
        {"2024-03-15Z", "2024-03-15Z"},
        {"2024-03-15T00:00:00", "2024-03-15"},
        {"0001-01-01T00:00:00", "0001-01-01T00:00:00.000"},
        {"2024-03-15T10:00:00-00:30", "2024-03-15T10:00:00.000-00:30"},
        {"2024-03-15T10:00:00+05:00", "2024-03-15T10:00:00.000+05:00"},
        {"2024-03-15T10:00:00-05:30", "2024-03-15T10:00:00.000-05:30"},
        {"-0044-03-15", "-0044-03-15"},
        {"12345-01-01", "12345-01-01"},
        {"2023-02-31", "2023-02-31"},
        {"12:00:00.5", "12:00:00.500"},
        {"12:00:00.25", "12:00:00.250"},
        {"12:00:00.1234", "12:00:00.123"},
        {"12:00:00.999999999", "12:00:00.999"},
        {"999999999-12-31", "999999999-12-31"},
        {"-08:15:00", "08:15:00.000"},
        {"2024-03-15T23:59:59Z", "2024-03-15T23:59:59.000Z"},
    };
    for (const Case& c : cases) {
        CXMLDateTime v;
        ASSERT_TRUE(v.Parse(U16(c.text))) << c.text;
        EXPECT_EQ(Utf8(v.Format()), c.written) << c.text;
    }
    // The sign of an offset sits on the hour part. When the hour is zero, the sign moves to the
    // minutes instead: "-00:30" gives 0 and -30, while "-05:30" gives -5 and 30.
    CXMLDateTime z;
    ASSERT_TRUE(z.Parse(u"2024-03-15T10:00:00-00:30"));
    EXPECT_EQ(z.zoneHours, 0);
    EXPECT_EQ(z.zoneMinutes, -30);
    ASSERT_TRUE(z.Parse(u"2024-03-15T10:00:00-05:30"));
    EXPECT_EQ(z.zoneHours, -5);
    EXPECT_EQ(z.zoneMinutes, 30);
}

// Each refused text must return false and leave the value equal to a default-constructed one.
// Refusals include months or days outside 1..12 and 1..31, one- or three-digit fields, hour 24,
// missing seconds, an empty or ten-digit fraction, zones past 14 hours or with minute 60, a
// colonless zone, trailing characters, a space separator, and a ten-digit year. "2023-02-31" is
// still accepted above.
TEST(DateTime, RefusedFormsLeaveTheValueCleared) {
    const char* const refused[] = {
        "",
        "2024",
        "T10:00:00",
        "2024-13-01",
        "2024-00-01",
        "2024-01-32",
        "2024-01-00",
        "2024-1-01",
        "2024-01-015",
        "2024-01-01T24:00:00",
        "2024-01-01T10:60:00",
        "2024-01-01T10:00:60",
        "2024-01-01T10:00",
        "2024-01-01T10:00:00.",
        "2024-01-01T10:00:00.1234567890",
        "2024-01-01T10:00:00+15:00",
        "2024-01-01T10:00:00+05:60",
        "2024-01-01T10:00:00+0500",
        "2024-01-01T10:00:00Zx",
        "2024-01-01T10:00:00+05:00x",
        "2024-01-01 10:00:00",
        "24:00:00",
        "1234567890-01-01",
        "99999999999999999999999-01-01",
        "2024-01-01x",
        "--2024-01-01",
    };
    for (const char* text : refused) {
        CXMLDateTime v;
        // Every field is filled first, so the equality check proves a refused parse clears the
        // value instead of just leaving a fresh default.
        ASSERT_TRUE(v.Parse(u"2020-02-02T02:02:02.002Z"));
        EXPECT_FALSE(v.Parse(U16(text))) << text;
        EXPECT_EQ(v, CXMLDateTime()) << text;
    }
    CXMLDateTime v;
    // The cast makes the call take the char16_t pointer form, which must refuse a null pointer.
    EXPECT_FALSE(v.Parse(static_cast<const char16_t*>(nullptr)));
}

// Date mode keeps the zone after the date, and time mode drops the date. An unknown mode (7) gives
// empty text from the string form, and the buffer form returns false for mode 4.
TEST(DateTime, FormatModesAndBufferBounds) {
    CXMLDateTime v;
    ASSERT_TRUE(v.Parse(u"2024-03-15T14:30:05.250+02:00"));
    EXPECT_EQ(Utf8(v.Format(CXMLDateTime::kFormatDate)), "2024-03-15+02:00");
    EXPECT_EQ(Utf8(v.Format(CXMLDateTime::kFormatTime)), "14:30:05.250+02:00");
    EXPECT_EQ(v.Format(7), u"");
    // The full text is 29 characters, so the buffer needs 30 to hold the terminator. With 30 the
    // call succeeds; with 29 it fails and leaves an empty string at buffer[0].
    char16_t buffer[30];
    const std::u16string full = v.Format(CXMLDateTime::kFormatDateTime);  // 29 characters
    ASSERT_EQ(full.size(), 29u);
    EXPECT_TRUE(v.Format(buffer, 30, CXMLDateTime::kFormatDateTime));
    EXPECT_EQ(std::u16string_view(buffer), full);
    EXPECT_FALSE(v.Format(buffer, 29, CXMLDateTime::kFormatDateTime));
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_FALSE(v.Format(buffer, 30, 4));
    // A default value writes as year 1, January 1, midnight with milliseconds. Those are the
    // fields a refused parse clears to.
    CXMLDateTime cleared;
    EXPECT_EQ(Utf8(cleared.Format()), "0001-01-01T00:00:00.000");
}

// The 654 milliseconds of the local time are dropped, and no zone is written.
TEST(DateTime, LocalTimeIsTakenToTheSecond) {
    nimbrel::platform::LocalDateTime local;
    local.year = 2026, local.month = 7, local.day = 4, local.hour = 9, local.minute = 8, local.second = 7;
    local.millisecond = 654;
    const CXMLDateTime v = CXMLDateTime::FromLocalTime(local);
    EXPECT_EQ(Utf8(v.Format()), "2026-07-04T09:08:07.000");
}

// ---- against Python's datetime ----

// For each line "kind text": the fields Python reads, and its ISO text to the millisecond.
const char* const kIsoScript = R"PY(
import sys, datetime
for line in sys.stdin.read().splitlines():
    kind, text = line.split(' ', 1)
    try:
        if kind == 'D':
            v = datetime.date.fromisoformat(text)
            print('%d %d %d 0 0 0 0 none %s' % (v.year, v.month, v.day, v.isoformat()))
            continue
        if kind == 'T':
            v = datetime.time.fromisoformat(text)
            d = (1, 1, 1)
        else:
            v = datetime.datetime.fromisoformat(text)
            d = (v.year, v.month, v.day)
        off = v.utcoffset()
        zone = 'none' if off is None else str(int(off.total_seconds() // 60))
        iso = v.isoformat(timespec='milliseconds').replace('+00:00', 'Z')
        print('%d %d %d %d %d %d %d %s %s' % (d + (v.hour, v.minute, v.second, v.microsecond // 1000, zone, iso)))
    except ValueError:
        print('refused')
)PY";

// Folds the split offset into signed minutes the way the script prints them. For example, -5 and
// 30 gives -300 - 30 = -330, and 0 and -30 gives -30.
int ZoneMinutes(const CXMLDateTime& v) {
    return v.zoneHours * 60 + (v.zoneHours < 0 ? -v.zoneMinutes : v.zoneMinutes);
}

// Builds 600 lines that rotate through date, time with zone, and full date-time by i % 3, and
// sends them to Python in one run. Output rows are matched to lines in order, so the script prints
// exactly one row per line.
TEST(DateTime, AGridOfTextsReadsAndWritesAsPythonDoes) {
    // The fixed seed gives the same grid on every run.
    std::mt19937 rng(20240315);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // February is kept at 28 days so no generated date is refused in any year.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<std::pair<char, std::string>> lines;
    for (int i = 0; i < 600; ++i) {
        char buf[96];
        const int month = pick(1, 12);
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", pick(1, 9999), month, pick(1, kDays[month - 1]));
        std::string date = buf;
        snprintf(buf, sizeof buf, "%02d:%02d:%02d", pick(0, 23), pick(0, 59), pick(0, 59));
        std::string time = buf;
        // Zero digits means no dot at all, because a bare dot is refused. Nine is the most the
        // parser accepts.
        const int digits = pick(0, 9);
        if (digits > 0) {
            time += '.';
            for (int k = 0; k < digits; ++k) time += static_cast<char>('0' + pick(0, 9));
        }
        std::string zone;
        switch (pick(0, 3)) {
            case 0: break;
            case 1: zone = "Z"; break;
            default:
                // Offsets reach 14 hours with any minute, so some "+14:xx" lines fall where Python
                // refuses and this reader accepts.
                snprintf(buf, sizeof buf, "%c%02d:%02d", pick(0, 1) ? '+' : '-', pick(0, 14), pick(0, 59));
                zone = buf;
        }
        switch (i % 3) {
            case 0: lines.emplace_back('D', date); break;
            case 1: lines.emplace_back('T', time + zone); break;
            default: lines.emplace_back('X', date + "T" + time + zone); break;
        }
    }
    std::string input;
    for (const auto& [kind, text] : lines) input += std::string(1, kind) + " " + text + "\n";
    bool ok = false;
    const std::string output = RunPython(kIsoScript, input, &ok);
    if (!ok) GTEST_SKIP() << "python3 is not available";
    std::istringstream in(output);
    std::string row;
    for (const auto& [kind, text] : lines) {
        ASSERT_TRUE(std::getline(in, row)) << text;
        CXMLDateTime v;
        const bool parsed = v.Parse(U16(text));
        if (row == "refused") {
            // Python refuses zones of 14 hours with minutes (beyond +-14:00 it allows none),
            // which this reader accepts; nothing else may differ.
            EXPECT_TRUE(parsed && (text.find("+14:") != std::string::npos || text.find("-14:") != std::string::npos))
                << text;
            continue;
        }
        ASSERT_TRUE(parsed) << text;
        int y, mo, d, h, mi, s, ms;
        std::string zone, iso;
        std::istringstream fields(row);
        // The fields are year, month, day, hour, minute, second, milliseconds, zone and ISO text.
        // The zone is "none" or signed minutes. For time lines the script prints the date as 1 1
        // 1, which a parsed time's date fields must also hold.
        fields >> y >> mo >> d >> h >> mi >> s >> ms >> zone >> iso;
        EXPECT_EQ(v.year, y) << text;
        EXPECT_EQ(v.month, mo) << text;
        EXPECT_EQ(v.day, d) << text;
        EXPECT_EQ(v.hour, h) << text;
        EXPECT_EQ(v.minute, mi) << text;
        EXPECT_EQ(v.second, s) << text;
        EXPECT_EQ(v.millisecond, ms) << text;
        EXPECT_EQ(v.hasTimeZone, zone != "none") << text;
        if (v.hasTimeZone) {
            EXPECT_EQ(std::to_string(ZoneMinutes(v)), zone) << text;
        }
        // Each kind is written in the mode that matches Python's text for it. The script writes
        // "+00:00" as "Z", the way this writer does.
        const int mode = kind == 'D'   ? CXMLDateTime::kFormatDate
                         : kind == 'T' ? CXMLDateTime::kFormatTime
                                       : CXMLDateTime::kFormatDateTime;
        EXPECT_EQ(Utf8(v.Format(mode)), iso) << text;
    }
}

// For each day count: the calendar time Python's datetime gives for it (rounded to the
// second the same way), or "invalid".
const char* const kOleScript = R"PY(
import sys, math, datetime
half = 0.5 / 86400.0
for line in sys.stdin.read().splitlines():
    d = float(line)
    if not math.isfinite(d) or d < -657434.0 or d >= 2958466.0:
        print('invalid'); continue
    r = d + (half if d > 0.0 else -half)
    whole = math.trunc(r)
    secs = min(int(abs(r - whole) * 86400.0), 86399)
    try:
        t = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=whole, seconds=secs)
    except OverflowError:
        print('invalid'); continue
    print(t.strftime('%Y-%m-%dT%H:%M:%S').rjust(19, '0'))
)PY";

// Day counts from the script's base, 1899-12-30, must give the same calendar second as Python,
// including both range ends. Rounding by half a second gives these results: 45000.99999 becomes
// 86399 seconds (23:59:59), and 45000.999999 rolls to the next midnight. For -1.25, whole is -1
// and secs is 21600, which gives 1899-12-29 06:00:00.
TEST(DateTime, DayCountsConvertAsPythonSays) {
    std::vector<double> days = {0.0,       1.0,       -1.0,          -1.25,          2.5,       -0.5,
                                36526.0,   45000.75,  45000.999999,  45000.99999,    -657434.0, -657434.5,
                                -657435.0, 2958465.5, 2958465.99999, 2958465.999999, 2958466.0, 1e10,
                                -1e10,     0.000001,  -0.000001,     60.0,           59.999999};
    std::mt19937_64 rng(7);
    // Random counts stay inside the range the script accepts.
    std::uniform_real_distribution<double> any(-657434.0, 2958465.9);
    for (int i = 0; i < 300; ++i) days.push_back(any(rng));
    std::string input;
    for (double d : days) {
        char buf[40];
        // Writing with %.17g lets Python read back exactly the same double.
        snprintf(buf, sizeof buf, "%.17g\n", d);
        input += buf;
    }
    bool ok = false;
    const std::string output = RunPython(kOleScript, input, &ok);
    if (!ok) GTEST_SKIP() << "python3 is not available";
    std::istringstream in(output);
    std::string want;
    for (double d : days) {
        ASSERT_TRUE(std::getline(in, want)) << d;
        // The flag in the second field marks whether the count is usable. A false flag or NaN
        // gives fields of -1, as checked at the end.
        const CXMLDateTime v(SOleDate{d, true});
        if (want == "invalid") {
            EXPECT_EQ(v.year, -1) << d;
            EXPECT_EQ(v.second, -1) << d;
            continue;
        }
        char got[40];
        // Zero-padding the year to four digits matches the script's rjust(19, '0').
        snprintf(got, sizeof got, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute, v.second);
        EXPECT_EQ(got, want) << std::to_string(d);
        // Conversion rounds to whole seconds, so milliseconds stay 0 and no zone is set.
        EXPECT_EQ(v.millisecond, 0);
        EXPECT_FALSE(v.hasTimeZone);
    }
    const CXMLDateTime notValid(SOleDate{1.0, false});
    EXPECT_EQ(notValid.year, -1);
    const CXMLDateTime nan(SOleDate{std::numeric_limits<double>::quiet_NaN(), true});
    EXPECT_EQ(nan.month, -1);
}

}  // namespace
