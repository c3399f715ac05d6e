// The owner record a document writes into its owner lock file: who holds the document and
// since when, for a person who finds it locked.
//
// The record is the text "<user>\t<time>" in UTF-16 little-endian with a terminating NUL,
// at most 1,024 characters with the NUL, written at offset 0 of the owner file (which is
// not truncated after the write, so readers stop at the NUL). The time reads like
// "3:04:05 PM Tuesday, March 3, 2026": 12-hour clock without a leading zero, seconds,
// AM/PM, weekday, month name, day without a leading zero, four-digit year; a time that
// cannot be represented gives "Invalid DateTime". The user is the process's real user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

// The longest record text in UTF-16 units, the terminating NUL included.
inline constexpr size_t kOwnerRecordMaxUnits = 1024;

// "3:04:05 PM Tuesday, March 3, 2026" for a valid local time; "Invalid DateTime" when a
// field is out of range (year 100..9999). The weekday is computed from the date.
std::u16string FormatOwnerTime(const nimbrel::platform::LocalDateTime& time);

// "<user>\t<time>".
std::u16string FormatOwnerText(std::u16string_view user, const nimbrel::platform::LocalDateTime& time);

// The record's bytes: the text cut to kOwnerRecordMaxUnits - 1 units (never between the
// halves of a surrogate pair), then a NUL, in UTF-16 little-endian.
std::string EncodeOwnerRecord(std::u16string_view text);

// The text of a record read back from an owner file: UTF-16 little-endian up to the first
// NUL or the end of the bytes (a lone last byte is ignored).
std::u16string DecodeOwnerRecord(const void* data, size_t size);

// The record for the current user at the current local time (platform clock). False when
// the user's name cannot be read or is longer than 1,024 characters.
[[nodiscard]] bool MakeOwnerRecord(std::string* bytes);
