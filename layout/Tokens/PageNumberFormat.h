// Page numbers as text in the five styles of a style:num-format: decimal ("1", empty or
// anything unknown), roman numerals upper ("I") and lower ("i") case, and letters upper
// ("A") and lower ("a") case.
//
// Roman numerals: every thousand is one "m"; hundreds, tens and units use the symbol
// triples (c, d, m), (x, l, c), (i, v, x) with the subtractive forms 4 and 9 (1994 gives
// mcmxciv). Letters are bijective base 26: a .. z, aa .. az, ba .. zz, aaa (27 gives aa,
// 52 az, 53 ba, 702 zz, 703 aaa). Zero and negative numbers give an empty text in both.
//
// The buffer forms write at most size - 1 characters and a NUL (a longer text is cut) and
// return the characters written; a null buffer or size 0 writes nothing and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Buffers of this many characters hold every page number the paginator shows.
inline constexpr size_t kPageNumberBufferChars = 40;

size_t FormatPageNumber(char16_t* buffer, size_t size, int32_t number, std::u16string_view format);
// Lower-case roman numerals.
size_t FormatRomanNumber(int32_t number, char16_t* buffer, size_t size);
// Lower-case letters.
size_t FormatAlphabeticNumber(int32_t number, char16_t* buffer, size_t size);

// The same into a string, cut at kPageNumberBufferChars - 1 characters.
std::u16string FormatPageNumber(int32_t number, std::u16string_view format);
