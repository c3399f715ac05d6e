// Keyword tables: every keyword-valued attribute is read through a small table of
// {keyword, value} rows, and booleans through ParseBoolean.
//
// A table is a constant array of SKeywordEntry rows plus the value that a null or unknown
// text gives (SKeywordTable). Keywords are compared exactly: ordinal, case-sensitive, whole
// text. Tables of fewer than 8 rows are searched from the first row to the last (the first
// match wins, so two rows may share a keyword order-dependently); tables of 8 or more rows
// are searched by bisection and must be in ordinal order of their keywords, which
// IsKeywordTableOrdered checks at compile time:
//
//     constexpr SKeywordEntry kWrapRows[] = {{u"biggest", 6}, {u"dynamic", 4}, ...};
//     static_assert(IsKeywordTableOrdered(kWrapRows));
//     constexpr SKeywordTable kWrap{kWrapRows, 0};
//     int32_t wrap = kWrap.Parse(text);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct SKeywordEntry {
    std::u16string_view keyword;
    int32_t value;
};

// Tables with this many rows or more are searched by bisection.
inline constexpr size_t kKeywordBisectRows = 8;

// True when the rows may be searched by bisection: fewer than 8 rows, or strictly
// increasing ordinal order of the keywords.
constexpr bool IsKeywordTableOrdered(std::span<const SKeywordEntry> rows) {
    if (rows.size() < kKeywordBisectRows) return true;
    for (size_t i = 1; i < rows.size(); ++i)
        if (!(rows[i - 1].keyword < rows[i].keyword)) return false;
    return true;
}

// Looks `text` up in `rows`: false for a null text or no rows; on a match the row's value
// is written to `out` (when given) and the result is true; otherwise `out` is untouched.
bool LookupKeyword(std::span<const SKeywordEntry> rows, const char16_t* text, int32_t* out);
bool LookupKeyword(const SKeywordEntry* rows, size_t count, const char16_t* text, int32_t* out);
// The same for a text given as a view (never null).
bool LookupKeyword(std::span<const SKeywordEntry> rows, std::u16string_view text, int32_t* out);

// A keyword table with the value of a null or unknown text.
struct SKeywordTable {
    std::span<const SKeywordEntry> rows;
    int32_t fallback;

    // The text's value, or the fallback for a null or unknown text.
    int32_t Parse(const char16_t* text) const {
        int32_t value = fallback;
        LookupKeyword(rows, text, &value);
        return value;
    }
    int32_t Parse(std::u16string_view text) const {
        int32_t value = fallback;
        LookupKeyword(rows, text, &value);
        return value;
    }
    // The keyword of the first row with `value`, or an empty view when no row has it.
    std::u16string_view KeywordOf(int32_t value) const {
        for (const SKeywordEntry& row : rows)
            if (row.value == value) return row.keyword;
        return {};
    }
};

// "true" -> true, "false" -> false (exact); anything else, and null, -> `fallback`.
bool ParseBoolean(const char16_t* text, bool fallback);
