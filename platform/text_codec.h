// Text conversions between the in-memory UTF-16 text and the outside world's bytes.
//
// Files and the wire are UTF-8. Our own codec, strict in both directions: invalid,
// overlong, truncated or surrogate-encoded UTF-8 becomes U+FFFD (one per maximal bad
// subsequence), and a lone surrogate in UTF-16 is written as U+FFFD.
//
// The "ANSI code page" is Windows-1252, by a table of our own: one byte maps to one
// UTF-16 unit (the five undefined bytes map to themselves, so that every byte survives a
// round trip); the reverse maps anything without a byte to '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends to `out` instead of returning a new string (for hot paths).
void AppendUtf8ToUtf16(std::string_view utf8, std::u16string& out);
void AppendUtf16ToUtf8(std::u16string_view utf16, std::string& out);

// Windows-1252 ("ANSI") conversions.
char16_t Cp1252ToUnit(uint8_t byte) noexcept;
// The byte for a UTF-16 unit, or '?' when Windows-1252 has none.
uint8_t UnitToCp1252(char16_t unit) noexcept;
std::u16string Cp1252ToUtf16(std::string_view bytes);
std::string Utf16ToCp1252(std::u16string_view text);

// Plain ASCII widening, for literals and keys known to be ASCII.
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace nimbrel::platform
