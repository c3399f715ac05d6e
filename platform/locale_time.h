// Dates and times written the way a locale writes them (its "%x" short date and "%X"
// time), standing in for the platform's locale date and time formatting.
//
// `locale` names the locale: empty for the user's default (LC_ALL, LC_TIME, LANG), "C" for
// the POSIX one. A locale that does not exist on this machine falls back to "C". The text
// comes back in UTF-16 whatever the locale's code set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Year 1..9999, month 1..12, day 1..31 (checked against the month, leap years included);
// nullopt for a date outside that range.
std::optional<std::u16string> FormatLocaleDate(int year, int month, int day, std::string_view locale);
// Hour 0..23, minute and second 0..59; nullopt outside that range.
std::optional<std::u16string> FormatLocaleTime(int hour, int minute, int second, std::string_view locale);

}  // namespace nimbrel::platform
