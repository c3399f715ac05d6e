// The owner record's text and bytes; see OwnerRecord.h.
#include "VLLib/Source/OwnerFile/OwnerRecord.h"

#include <cstdio>

#include "platform/text_codec.h"
#include "platform/user_info.h"

namespace {

using nimbrel::platform::LocalDateTime;

// Indexed by Weekday's result, where 0 is Sunday.
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; IsValid checks the month before it calls this.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday (Sakamoto's method on the proleptic Gregorian calendar).
int Weekday(int y, int m, int d) {
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the previous year, so a leap day falls at that
    // year's end.
    if (m < 3) y -= 1;
    // Example for March 3, 2026: 2026 + 506 - 20 + 5 + 2 + 3 = 2522, and 2522 % 7 = 2, which is
    // Tuesday.
    return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

bool IsValid(const LocalDateTime& t) {
    // The month tests must come before DaysInMonth, which indexes its table by the month.
    return t.year >= 100 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
           t.second >= 0 && t.second <= 59;
}

}  // namespace

std::u16string FormatOwnerTime(const LocalDateTime& t) {
    if (!IsValid(t)) return u"Invalid DateTime";
    // Hour 0 gives 12 AM, 12 gives 12 PM, and 15 gives 3 PM.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char text[96];
    std::snprintf(text, sizeof text, "%d:%02d:%02d %s %s, %s %d, %d", hour12, t.minute, t.second,
                  t.hour < 12 ? "AM" : "PM", kWeekdays[Weekday(t.year, t.month, t.day)], kMonths[t.month - 1], t.day,
                  t.year);
    return nimbrel::platform::AsciiToUtf16(text);
}

std::u16string FormatOwnerText(std::u16string_view user, const LocalDateTime& time) {
    std::u16string text(user);
    text.push_back(u'\t');
    text.append(FormatOwnerTime(time));
    return text;
}

std::string EncodeOwnerRecord(std::u16string_view text) {
    size_t units = std::min(text.size(), kOwnerRecordMaxUnits - 1);
    // One unit is kept for the NUL. If the cut would leave a high surrogate whose low half is
    // dropped, the high surrogate goes too: 1023 units become 1022.
    if (units > 0 && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    std::string bytes;
    bytes.reserve((units + 1) * 2);
    for (size_t i = 0; i < units; ++i) {
        // Low byte first, as little-endian needs.
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        bytes.push_back(static_cast<char>(text[i] >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

std::u16string DecodeOwnerRecord(const void* data, size_t size) {
    std::u16string text;
    const auto* p = static_cast<const uint8_t*>(data);
    // Stopping at i + 1 < size skips a lone last byte; null data gives an empty text.
    for (size_t i = 0; p && i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(p[i] | p[i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

bool MakeOwnerRecord(std::string* bytes) {
    std::string name;
    if (nimbrel::platform::RealUserName(&name) != 0) return false;
    const std::u16string user = nimbrel::platform::Utf8ToUtf16(name);
    // The limit counts the name's UTF-16 units.
    if (user.size() > kOwnerRecordMaxUnits) return false;
    *bytes = EncodeOwnerRecord(FormatOwnerText(user, nimbrel::platform::Clock().LocalTime()));
    return true;
}
