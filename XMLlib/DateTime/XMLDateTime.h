// CXMLDateTime: the typed value behind every date, time and date-time attribute.
//
// It reads the ISO 8601 forms documents use — a date, a date with a time, or a time alone,
// each with an optional zone — and writes them back in one fixed layout.
//
// Forms read by Parse (nothing else is accepted; a refused text leaves the value cleared):
//   date       ["-"] Y+ "-" MM "-" DD            the year has 1 to 9 digits
//   date-time  date "T" hh ":" mm ":" ss [frac]
//   time       hh ":" mm ":" ss [frac]            (the date becomes 0001-01-01)
//   frac       "." and 1 to 9 digits; the value keeps milliseconds (later digits are
//              dropped: ".1234567" is 123 ms)
//   zone       after any of the three: "Z", or "+"/"-" hh ":" mm, and then the end
// Ranges: month 1-12, day 1-31 (the days of the month are not checked: February 31 is
// accepted as it stands), hour 0-23, minute and second 0-59, zone hours 0-14, zone minutes
// 0-59.
//
// The cleared value, 0001-01-01 00:00:00.000 without a zone, doubles as the absence of a
// date: Format in mode 0 writes a value whose date is 0001-01-01 as a time alone, and one
// whose time is all zero as a date alone.
//
// Zone offsets keep their sign on the hours, or on the minutes when the hours are 0:
// +05:30 is {5, 30}, -05:30 is {-5, 30}, -00:30 is {0, -30}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

// A date as a day count: days since 1899-12-30, the fraction being the time of day (for
// negative counts the fraction is still counted forward: -1.25 is 1899-12-29 06:00), with a
// validity status.
struct SOleDate {
    double days = 0.0;
    bool valid = true;
};

class CXMLDateTime {
public:
    // Format modes.
    static constexpr int kFormatChoose = 0;
    static constexpr int kFormatDateTime = 1;
    static constexpr int kFormatDate = 2;
    static constexpr int kFormatTime = 3;
    // The longest text Format writes: "-999999999-12-31T23:59:59.999+14:00" and its NUL.
    static constexpr size_t kMaxTextLength = 40;

    // The cleared value.
    CXMLDateTime() = default;
    // From a day count: year to second from the calendar conversion, rounded to the nearest
    // second; each -1 when the value is not valid or outside 0100-01-01 .. 9999-12-31;
    // millisecond 0; no zone.
    explicit CXMLDateTime(SOleDate date);
    virtual ~CXMLDateTime() = default;
    CXMLDateTime(const CXMLDateTime&) = default;
    CXMLDateTime& operator=(const CXMLDateTime&) = default;

    // The local wall time, taken to the second as the day-count conversion does
    // (millisecond 0, no zone).
    static CXMLDateTime FromLocalTime(const nimbrel::platform::LocalDateTime& local);

    // Back to the cleared value.
    void Clear();
    // Reads one of the forms above; false (value cleared) for anything else, null included.
    bool Parse(const char16_t* text);
    bool Parse(std::u16string_view text);
    // Writes the value: mode 0 chooses (see the top), 1 date and time, 2 the date alone, 3
    // the time alone, then the zone when there is one. False for another mode or when the
    // text and its NUL do not fit into `size` characters (the buffer then holds an empty
    // text when size > 0).
    bool Format(char16_t* buffer, size_t size, int mode) const;
    // The same as a string; empty for an unknown mode.
    std::u16string Format(int mode = kFormatChoose) const;

    friend bool operator==(const CXMLDateTime& a, const CXMLDateTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
               a.second == b.second && a.millisecond == b.millisecond && a.hasTimeZone == b.hasTimeZone &&
               a.zoneHours == b.zoneHours && a.zoneMinutes == b.zoneMinutes;
    }

    int32_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    bool hasTimeZone = false;
    int32_t zoneHours = 0;
    int32_t zoneMinutes = 0;
};
