// UTCTime / GeneralizedTime reading and the calendar arithmetic (see x509_time.h).
#include "transport/x509/x509_time.h"

namespace nimbrel::x509 {
namespace {

// Reads exactly n ASCII digits as a decimal number; any non-digit fails and leaves value unset, so
// "07" gives 7.
bool Digits(const uint8_t* p, int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts whole 400-year eras from 0000-03-01, so that February ends each year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 makes 1970-01-01 zero: y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool ParseDerTime(uint8_t tag, const uint8_t* p, size_t length, SX509Time* out) {
    int year = 0;
    if (tag == 0x17) {
        if (length != 13 || !Digits(p, 2, &year)) return false;
        // "49" becomes 2049 and "50" becomes 1950.
        year += year >= 50 ? 1900 : 2000;
        p += 2;
    } else if (tag == 0x18) {
        if (length != 15 || !Digits(p, 4, &year)) return false;
        p += 4;
    } else {
        return false;
    }
    int month, day, hour, minute, second;
    // The length check above guarantees p[0..10] lie inside the content.
    if (!Digits(p, 2, &month) || !Digits(p + 2, 2, &day) || !Digits(p + 4, 2, &hour) || !Digits(p + 6, 2, &minute) ||
        !Digits(p + 8, 2, &second) || p[10] != 'Z')
        return false;
    // The month is range-checked before DaysInMonth so its table index stays within 0..11; a leap
    // second of 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    out->year = static_cast<int16_t>(year);
    out->month = static_cast<uint8_t>(month);
    out->day = static_cast<uint8_t>(day);
    out->hour = static_cast<uint8_t>(hour);
    out->minute = static_cast<uint8_t>(minute);
    out->second = static_cast<uint8_t>(second);
    return true;
}

}  // namespace nimbrel::x509

int64_t SX509Time::ToUnixSeconds() const {
    const int64_t days = nimbrel::x509::DaysFromCivil(year, month, day);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}
