// Small string conversions shared by the XML engine, the parser and the gateway.
//
// Every helper writes at most the destination's size (NUL included where it writes one),
// never reads past a counted source, reports how many units it produced through an
// optional `written` count, and answers false when the result did not fit (the destination
// then holds an empty text where it has room for one). UTF-8 is converted by the
// platform's strict codec (bad input becomes U+FFFD); the "ANSI" code page is
// Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Copies min(max count, source length) units and a NUL; false when that does not fit into
// `size` units (nothing copied but the NUL). `copied` receives the units copied.
bool CopyNarrowN(char* dest, const char* source, size_t size, size_t maxCount, size_t* copied = nullptr);
bool CopyWideN(char16_t* dest, const char16_t* source, size_t size, size_t maxCount, size_t* copied = nullptr);

// The UTF-8 of a NUL-terminated UTF-16 text, NUL included; `written` counts the bytes with
// the NUL.
bool WideToUtf8(char* dest, const char16_t* source, size_t destBytes, size_t* written = nullptr);
// A NUL-terminated UTF-8 text to UTF-16, NUL included; `written` counts the units with it.
bool Utf8ToWide(char16_t* dest, const char* source, size_t destUnits, size_t* written = nullptr);
// A counted UTF-8 run to UTF-16 (no NUL added); `written` counts the units.
bool Utf8ToWideN(char16_t* dest, const char* source, size_t destUnits, size_t sourceBytes, size_t* written = nullptr);
// A counted run of Windows-1252 bytes to UTF-16 (one unit per byte, no NUL added).
bool AnsiToWideN(char16_t* dest, const char* source, size_t destUnits, size_t sourceBytes, size_t* written = nullptr);
// `count` copies of one unit.
void FillWide(char16_t* dest, char16_t unit, size_t count);

// An excerpt of a text for an error message: the text itself when it is no longer than
// `length` (capped at 127 bytes), else its first `length` bytes, cut back to the start of a
// UTF-8 sequence so that the excerpt stays valid UTF-8.
std::string TruncateToStaticBuffer(std::string_view text, size_t length);
