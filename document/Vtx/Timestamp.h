// Steno timestamps: a time of day in centiseconds (100 per second, 6000 per minute,
// 360000 per hour, 8640000 per day), -1 for none, and the two conversions between that
// number and text.
//
// ParseTimestamp reads the text left to right in number groups. A digit or '-' extends
// the current number (number * 10 + (character - '0'), so '-' counts as a digit of value
// -3); any other character, and the end of the text, closes the group (a group without
// digits is 0). The first group closed by '.' makes the group after it the fraction group
// (centiseconds, capped at 99: ".5" is 5 centiseconds); groups after the fraction group
// are ignored. The groups before it (all groups without one) are taken from the right as
// seconds, minutes, hours and days; further ones are ignored. Closing a sixth group gives
// 0. The empty text gives -1. Nothing is refused: text that is no time still yields a
// number. The arithmetic wraps as unsigned 32-bit (stored files may hold any digits), so
// no text can overflow a signed integer.
//   "01:02:03.04" -> 372304   "1:30" -> 9000   "12.5" -> 1205   "1.2.3" -> 102
//   "1:2:3:4:5:6" -> 0        "" -> -1         ":5" -> 500      "-1" -> -2900
//
// FormatTimestamp writes a value by a format code and mode (the value is first taken
// modulo one day, as the remainder of integer division):
//
//   code | mode 1                     | mode 2
//   0    | hh:mm and "AM"/"PM"        | HH:MM
//   1    | HH:MM                      | HH:MM
//   2    | hh:mm:ss and "AM"/"PM"     | HH:MM:SS
//   3    | HH:MM:SS                   | HH:MM:SS
//   4    | hh:mm:ss.cc and "AM"/"PM"  | HH:MM:SS.cc
//   5    | HH:MM:SS.cc                | HH:MM:SS.cc
//   6    | hh:mm                      | HH:MM
//   7    | hh:mm:ss                   | HH:MM:SS
//   8    | hh:mm:ss.cc                | HH:MM:SS.cc
//
// ':' stands for the separator; HH is the 24-hour clock, hh the 12-hour clock (12 for
// hours 0 and 12); the suffix follows without a blank. Every number has at least two
// digits. A code outside 0-8 is written as code 5, a mode other than 2 as mode 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t kNoTimestamp = -1;
inline constexpr int32_t kCentisecondsPerDay = 8640000;

// A way of writing a timestamp: a format code 0 to 8 (the table above) and its mode, 1 or 2.
struct STimestampFormat {
    int32_t code = 5;
    int32_t mode = 1;
};
// The form of a steno stamp's vtx:ts: HH:MM:SS.cc.
inline constexpr STimestampFormat kStenoStampFormat{5, 1};

[[nodiscard]] int32_t ParseTimestamp(std::u16string_view text) noexcept;
[[nodiscard]] int32_t ParseTimestamp(const char16_t* text) noexcept;

// Writes the text into `buffer` (`size` characters, terminator included), truncated to
// size - 1 characters and always terminated when size > 0. A null buffer: nothing. -1
// writes the empty text. The longest text is 13 characters.
void FormatTimestamp(int32_t value, int32_t code, char16_t separator, int32_t mode, char16_t* buffer,
                     size_t size) noexcept;
// The same text as a string.
std::u16string FormatTimestampText(int32_t value, int32_t code, char16_t separator, int32_t mode);
