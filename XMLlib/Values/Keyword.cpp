// Keyword lookup; see Keyword.h.
#include "XMLlib/Values/Keyword.h"

// The empty-rows check is the only test for an empty table.
bool LookupKeyword(std::span<const SKeywordEntry> rows, std::u16string_view text, int32_t* out) {
    if (rows.empty()) return false;
    // Short tables are scanned in order, so the first matching row wins.
    if (rows.size() < kKeywordBisectRows) {
        for (const SKeywordEntry& row : rows) {
            if (row.keyword == text) {
                if (out) *out = row.value;
                return true;
            }
        }
        return false;
    }
    size_t lo = 0;
    size_t hi = rows.size();
    while (lo < hi) {
        // Computes the midpoint from lo without adding hi to lo, so the sum cannot overflow.
        const size_t mid = lo + (hi - lo) / 2;
        const int c = rows[mid].keyword.compare(text);
        if (c == 0) {
            if (out) *out = rows[mid].value;
            return true;
        }
        // A row keyword that sorts before the text sends the search into the upper half. This
        // holds only for rows in ascending order.
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return false;
}

bool LookupKeyword(std::span<const SKeywordEntry> rows, const char16_t* text, int32_t* out) {
    if (!text) return false;
    return LookupKeyword(rows, std::u16string_view(text), out);
}

bool LookupKeyword(const SKeywordEntry* rows, size_t count, const char16_t* text, int32_t* out) {
    // Rejects null or zero-count rows before a span is built from them.
    if (!rows || count == 0) return false;
    return LookupKeyword(std::span<const SKeywordEntry>(rows, count), text, out);
}

bool ParseBoolean(const char16_t* text, bool fallback) {
    if (!text) return fallback;
    const std::u16string_view t(text);
    // The comparison is exact, so "True" or " true" gives the fallback.
    if (t == u"true") return true;
    if (t == u"false") return false;
    return fallback;
}
