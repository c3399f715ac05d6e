// Colours: the platform's colour reference 0x00BBGGRR (red in the low byte), read from
// and written back to attribute texts. The value 1 means transparent, and is what an
// absent colour reads as.
//
// Reading (ParseColor): null, empty or "transparent" (exact) give 1; otherwise, after one
// optional "#", the text is read as a hexadecimal number (leading blanks, an optional sign,
// an optional "0x", hex digits up to the first other character; no digits give 0; values
// above 0x7FFFFFFF are capped there) whose bits 16-23 are red, 8-15 green and 0-7 blue.
// So "#0000FF" (blue) gives 0x00FF0000, and "#010000" gives 1, the same as transparent.
//
// Writing (FormatColor): "#" and six lowercase hexadecimal digits red, green, blue; the
// value 1 is written "transparent".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t kColorTransparent = 1;

uint32_t ParseColor(const char16_t* text);
uint32_t ParseColor(std::u16string_view text);
std::u16string FormatColor(uint32_t color);
