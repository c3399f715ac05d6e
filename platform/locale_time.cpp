// Locale dates and times on newlocale + strftime_l: see locale_time.h.
#include "platform/locale_time.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <ctime>

#include "platform/text_codec.h"

namespace nimbrel::platform {
namespace {

// A locale object for LC_TIME, freed on scope exit.
class CTimeLocale {
public:
    explicit CTimeLocale(std::string_view name) {
        const std::string text(name);
        // LC_CTYPE joins LC_TIME because CODESET, read by Format through nl_langinfo_l, belongs to
        // the character-type category. If both this locale and "C" fail, m_locale stays null and
        // Format returns nullopt.
        m_locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, text.c_str(), static_cast<locale_t>(0));
        if (!m_locale) m_locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }
    ~CTimeLocale() {
        if (m_locale) freelocale(m_locale);
    }
    CTimeLocale(const CTimeLocale&) = delete;
    CTimeLocale& operator=(const CTimeLocale&) = delete;
    locale_t Get() const noexcept { return m_locale; }

private:
    locale_t m_locale = static_cast<locale_t>(0);
};

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Day of the week (0 Sunday) by Zeller's congruence on the proleptic Gregorian calendar.
int DayOfWeek(int year, int month, int day) {
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    const int k = year % 100;
    const int j = year / 100;
    // For example, 1 January 2000 is treated as month 13 of 1999, so k = 99 and j = 19. Then h =
    // (1 + 36 + 99 + 24 + 4 + 95) % 7 = 259 % 7 = 0 (Saturday), and (0 + 6) % 7 = 6 is Saturday
    // counted from Sunday.
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 Saturday
    return (h + 6) % 7;
}

std::optional<std::u16string> Format(const std::tm& tm, const char* pattern, std::string_view name) {
    CTimeLocale locale(name);
    if (!locale.Get()) return std::nullopt;
    char text[256];
    const size_t n = strftime_l(text, sizeof text, pattern, &tm, locale.Get());
    // strftime_l returns 0 both for a pattern that yields no text and for text longer than the
    // buffer, and both give an empty string.
    if (n == 0) return std::u16string();
    const char* codeset = nl_langinfo_l(CODESET, locale.Get());
    const std::string_view bytes(text, n);
    // UTF-8 and plain ASCII (a subset of UTF-8) go through the UTF-8 decoder. A missing code set
    // name is decoded the same way.
    if (codeset && std::strcmp(codeset, "UTF-8") != 0 && std::strcmp(codeset, "ANSI_X3.4-1968") != 0) {
        // A single-byte locale other than ASCII: Latin-1 stands for it, byte for unit.
        std::u16string out;
        for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
        return out;
    }
    return Utf8ToUtf16(bytes);
}

}  // namespace

std::optional<std::u16string> FormatLocaleDate(int year, int month, int day, std::string_view locale) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_wday = DayOfWeek(year, month, day);
    return Format(tm, "%x", locale);
}

std::optional<std::u16string> FormatLocaleTime(int hour, int minute, int second, std::string_view locale) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    std::tm tm{};
    // %X reads only the time fields; year 100 (2000), month 0 and day 1 just give the tm a valid
    // date.
    tm.tm_year = 100;
    tm.tm_mday = 1;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return Format(tm, "%X", locale);
}

}  // namespace nimbrel::platform
