// Reading, writing and day-count conversion of date-times; see XMLDateTime.h.
#include "XMLlib/DateTime/XMLDateTime.h"

#include <cmath>

namespace {

// Nine digits reach at most 999999999, below the int32_t limit, so the year and hour accumulators
// cannot overflow.
constexpr size_t kMaxLeadingDigits = 9;  // fits a signed 32-bit value
constexpr size_t kMaxFractionDigits = 9;  // nanoseconds, as some writers give them

// Day counts of 0100-01-01 and of the day after 9999-12-31.
constexpr double kFirstDay = -657434.0;
constexpr double kEndDay = 2958466.0;
// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kDayZeroFromUnixEpoch = -25569;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// A cursor over the text with the small readers Parse needs.
struct SCursor {
    std::u16string_view t;
    size_t i = 0;

    bool AtEnd() const { return i >= t.size(); }
    char16_t Peek() const { return AtEnd() ? u'\0' : t[i]; }
    bool Take(char16_t c) {
        if (Peek() != c || AtEnd()) return false;
        ++i;
        return true;
    }
    // Exactly two digits, within [lo, hi].
    bool TwoDigits(int32_t lo, int32_t hi, int32_t* out) {
        // The length is checked before both units are read, so a text that ends after one digit is
        // refused without reading past it.
        if (i + 2 > t.size() || !IsDigit(t[i]) || !IsDigit(t[i + 1])) return false;
        const int32_t v = (t[i] - u'0') * 10 + (t[i + 1] - u'0');
        if (v < lo || v > hi) return false;
        i += 2;
        *out = v;
        return true;
    }
};

// The zone from its first character ("Z", "+" or "-") to the end of the text.
bool ParseZone(SCursor& c, CXMLDateTime& v) {
    // This is set before the zone is checked. A refused zone is dropped together with the whole
    // temporary value in Parse.
    v.hasTimeZone = true;
    if (c.Take(u'Z')) return c.AtEnd();
    const bool negative = c.Peek() == u'-';
    if (!c.Take(u'+') && !c.Take(u'-')) return false;
    int32_t hh = 0, mm = 0;
    if (!c.TwoDigits(0, 14, &hh) || !c.Take(u':') || !c.TwoDigits(0, 59, &mm) || !c.AtEnd()) return false;
    v.zoneHours = negative ? -hh : hh;
    // "-00:00" yields {0, 0} with a zone, which Format writes back as "Z".
    v.zoneMinutes = negative && hh == 0 ? -mm : mm;
    return true;
}

// The time after the hour's ":": minutes, seconds, an optional fraction, then the end or
// a zone.
bool ParseTimeRest(SCursor& c, CXMLDateTime& v) {
    if (!c.TwoDigits(0, 59, &v.minute) || !c.Take(u':') || !c.TwoDigits(0, 59, &v.second)) return false;
    if (c.Take(u'.')) {
        size_t digits = 0;
        int32_t ms = 0;
        while (!c.AtEnd() && IsDigit(c.Peek())) {
            if (++digits > kMaxFractionDigits) return false;
            // Only the first three digits count toward milliseconds. The rest are still consumed
            // so that the zone check sees what follows them.
            if (digits <= 3) ms = ms * 10 + (c.Peek() - u'0');
            ++c.i;
        }
        if (digits == 0) return false;
        // Short fractions are scaled up to milliseconds: ".5" gives 5, then 50, then 500.
        for (size_t k = digits; k < 3; ++k) ms *= 10;
        v.millisecond = ms;
    }
    if (c.AtEnd()) return true;
    const char16_t z = c.Peek();
    if (z == u'+' || z == u'-' || z == u'Z') return ParseZone(c, v);
    return false;
}

bool ParseInto(std::u16string_view text, CXMLDateTime& v) {
    if (text.empty()) return false;
    SCursor c{text};
    const bool negative = c.Take(u'-');
    if (c.AtEnd() || !IsDigit(c.Peek())) return false;
    int32_t n = 0;
    size_t digits = 0;
    // One run of digits serves as either the year or the hour, and the character after it, "-" or
    // ":", decides which form follows.
    while (!c.AtEnd() && IsDigit(c.Peek())) {
        if (++digits > kMaxLeadingDigits) return false;
        n = n * 10 + (c.Peek() - u'0');
        ++c.i;
    }
    if (c.Take(u'-')) {
        v.year = negative ? -n : n;
        if (!c.TwoDigits(1, 12, &v.month) || !c.Take(u'-') || !c.TwoDigits(1, 31, &v.day)) return false;
        if (c.AtEnd()) return true;
        // After "T" the hour must be exactly two digits. A time alone is different: its hour is
        // the whole leading run, checked only against 23.
        if (c.Take(u'T')) return c.TwoDigits(0, 23, &v.hour) && c.Take(u':') && ParseTimeRest(c, v);
        const char16_t z = c.Peek();
        if (z == u'+' || z == u'-' || z == u'Z') return ParseZone(c, v);
        return false;
    }
    if (c.Take(u':')) {
        // A time alone; a leading "-" is ignored.
        if (n > 23) return false;
        v.hour = n;
        return ParseTimeRest(c, v);
    }
    return false;
}

// printf's "%N.Nd": the sign, then at least `digits` digits.
void AppendPadded(std::u16string& out, int32_t value, int digits) {
    // The value is widened to 64 bits so that negating INT32_MIN cannot overflow. The width counts
    // digits only, so -5 with 4 digits gives "-0005".
    int64_t v = value;
    if (v < 0) {
        out.push_back(u'-');
        v = -v;
    }
    char16_t buf[16];
    int n = 0;
    do {
        buf[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int k = n; k < digits; ++k) out.push_back(u'0');
    while (n > 0) out.push_back(buf[--n]);
}

// Hinnant's days -> civil date, for days counted from 1970-01-01.
void CivilFromDays(int64_t z, int32_t* y, int32_t* m, int32_t* d) {
    z += 719468;
    // The division floors for negative counts, so each era is a whole 400-year cycle of 146097
    // days starting at or before z.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    // Years here start in March, so a January or February date belongs to the following civil
    // year, hence the +1 when mm <= 2.
    const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int32_t>(yoe + era * 400 + (mm <= 2 ? 1 : 0));
    *m = static_cast<int32_t>(mm);
    *d = static_cast<int32_t>(dd);
}

}  // namespace

// The day count is rounded to the nearest second away from day zero (half a second added
// in the direction of its sign), then split into whole days (toward zero) and the time of
// day (the fraction's magnitude).
CXMLDateTime::CXMLDateTime(SOleDate date) {
    // Every date and time field except the millisecond is set to -1 to mark a value that is not
    // valid or out of range.
    const auto invalid = [this]() { year = month = day = hour = minute = second = -1; };
    // NaN and infinities fail isfinite before the range test is reached.
    if (!date.valid || !std::isfinite(date.days) || date.days < kFirstDay || date.days >= kEndDay) {
        invalid();
        return;
    }
    constexpr double kHalfSecond = 0.5 / 86400.0;
    // For example, 1.5 becomes 1.5000058. trunc gives day 1, and 0.5000058 * 86400 = 43200.5 is
    // cut to 43200 s, so the result is 1899-12-31 12:00:00. For -1.25 the same steps give day -1
    // and 21600 s, which is 06:00.
    const double rounded = date.days + (date.days > 0.0 ? kHalfSecond : -kHalfSecond);
    const double whole = std::trunc(rounded);
    const int64_t days = static_cast<int64_t>(whole);
    int64_t seconds = static_cast<int64_t>(std::fabs(rounded - whole) * 86400.0);
    // This keeps the time inside the day should the product round up to 86400.
    if (seconds > 86399) seconds = 86399;
    int32_t y = 0, m = 0, d = 0;
    // Day counts start at 1899-12-30, so they are shifted to the 1970-01-01 base the conversion
    // works from.
    CivilFromDays(days + kDayZeroFromUnixEpoch, &y, &m, &d);
    // A count just under the end bound can round up past midnight of 9999-12-31 into year 10000,
    // and that value is refused here.
    if (y > 9999) {
        invalid();
        return;
    }
    year = y;
    month = m;
    day = d;
    hour = static_cast<int32_t>(seconds / 3600);
    minute = static_cast<int32_t>(seconds / 60 % 60);
    second = static_cast<int32_t>(seconds % 60);
}

CXMLDateTime CXMLDateTime::FromLocalTime(const nimbrel::platform::LocalDateTime& local) {
    // This starts from the cleared value, so millisecond stays 0 and there is no zone.
    CXMLDateTime v;
    v.year = local.year;
    v.month = local.month;
    v.day = local.day;
    v.hour = local.hour;
    v.minute = local.minute;
    v.second = local.second;
    return v;
}

void CXMLDateTime::Clear() {
    *this = CXMLDateTime();
}

bool CXMLDateTime::Parse(const char16_t* text) {
    // Null is refused before a view is built from it, and the value is cleared as for any refused
    // text.
    if (!text) {
        Clear();
        return false;
    }
    return Parse(std::u16string_view(text));
}

bool CXMLDateTime::Parse(std::u16string_view text) {
    // The text is parsed into a fresh value, so one refused halfway leaves no partial fields;
    // *this changes only on success.
    CXMLDateTime v;
    if (!ParseInto(text, v)) {
        Clear();
        return false;
    }
    *this = v;
    return true;
}

std::u16string CXMLDateTime::Format(int mode) const {
    if (mode == kFormatChoose) {
        // For example, 0001-01-01 09:30:00.000 is written "09:30:00.000" and 2020-05-01
        // 00:00:00.000 is written "2020-05-01". The cleared value itself, which has neither part,
        // is written in full.
        const bool noDate = year == 1 && month == 1 && day == 1;
        const bool noTime = hour == 0 && minute == 0 && second == 0 && millisecond == 0;
        mode = noDate ? (noTime ? kFormatDateTime : kFormatTime) : (noTime ? kFormatDate : kFormatDateTime);
    }
    if (mode != kFormatDateTime && mode != kFormatDate && mode != kFormatTime) return {};
    std::u16string text;
    if (mode != kFormatTime) {
        AppendPadded(text, year, 4);
        text.push_back(u'-');
        AppendPadded(text, month, 2);
        text.push_back(u'-');
        AppendPadded(text, day, 2);
        if (mode == kFormatDateTime) text.push_back(u'T');
    }
    if (mode != kFormatDate) {
        AppendPadded(text, hour, 2);
        text.push_back(u':');
        AppendPadded(text, minute, 2);
        text.push_back(u':');
        AppendPadded(text, second, 2);
        text.push_back(u'.');
        // Milliseconds are always written with three digits, even when they are zero.
        AppendPadded(text, millisecond, 3);
    }
    if (hasTimeZone) {
        if (zoneHours == 0 && zoneMinutes == 0) {
            text.push_back(u'Z');
        } else {
            // The sign comes from whichever field carries it: {0, -30} gives "-00:30". Both parts
            // are then written without a sign.
            const bool positive = zoneHours > 0 || (zoneHours == 0 && zoneMinutes > 0);
            text.push_back(positive ? u'+' : u'-');
            AppendPadded(text, zoneHours < 0 ? -zoneHours : zoneHours, 2);
            text.push_back(u':');
            AppendPadded(text, zoneMinutes < 0 ? -zoneMinutes : zoneMinutes, 2);
        }
    }
    return text;
}

bool CXMLDateTime::Format(char16_t* buffer, size_t size, int mode) const {
    if (!buffer || size == 0) return false;
    // The buffer is emptied first, so every later refusal leaves an empty text in it.
    buffer[0] = u'\0';
    const std::u16string text = Format(mode);
    if (text.empty() || text.size() + 1 > size) return false;
    text.copy(buffer, text.size());
    // basic_string::copy writes no NUL, so one is added after the last unit.
    buffer[text.size()] = u'\0';
    return true;
}
