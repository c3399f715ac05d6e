// Small string conversions; see StringHelpers.h.
#include "XMLlib/Text/StringHelpers.h"

#include <cstring>

#include "platform/text_codec.h"

namespace {

// Counts up to maxCount units before the first NUL, then copies them and a NUL only when n + 1
// fits in size. For example, size 4 with source "abcdef" gives n = 6 and fails, while maxCount 3
// gives n = 3 and fills all four units with "abc" and its NUL.
template <typename Ch>
bool CopyN(Ch* dest, const Ch* source, size_t size, size_t maxCount, size_t* copied) {
    if (copied) *copied = 0;
    if (!dest || size == 0) return false;
    // The destination is emptied before the source is checked, so a null source or a failed fit
    // leaves an empty text rather than stale content.
    dest[0] = 0;
    if (!source) return false;
    size_t n = 0;
    while (n < maxCount && source[n] != 0) ++n;
    if (n + 1 > size) return false;
    std::memcpy(dest, source, n * sizeof(Ch));
    dest[n] = 0;
    if (copied) *copied = n;
    return true;
}

// Copies a converted string whole or not at all; need counts the NUL only when withNul is set, so
// room 5 takes "abcd" with its NUL but not "abcde".
template <typename Ch, typename Str>
bool Deliver(Ch* dest, size_t room, const Str& text, bool withNul, size_t* written) {
    if (written) *written = 0;
    const size_t need = text.size() + (withNul ? 1 : 0);
    if (!dest || need > room) {
        // With no NUL to write, a failed delivery leaves the destination untouched.
        if (dest && room > 0 && withNul) dest[0] = 0;
        return false;
    }
    if (!text.empty()) std::memcpy(dest, text.data(), text.size() * sizeof(Ch));
    if (withNul) dest[text.size()] = 0;
    if (written) *written = need;
    return true;
}

}  // namespace

bool CopyNarrowN(char* dest, const char* source, size_t size, size_t maxCount, size_t* copied) {
    return CopyN(dest, source, size, maxCount, copied);
}

bool CopyWideN(char16_t* dest, const char16_t* source, size_t size, size_t maxCount, size_t* copied) {
    return CopyN(dest, source, size, maxCount, copied);
}

bool WideToUtf8(char* dest, const char16_t* source, size_t destBytes, size_t* written) {
    const std::string utf8 =
        nimbrel::platform::Utf16ToUtf8(source ? std::u16string_view(source) : std::u16string_view());
    return Deliver(dest, destBytes, utf8, true, written);
}

bool Utf8ToWide(char16_t* dest, const char* source, size_t destUnits, size_t* written) {
    const std::u16string wide = nimbrel::platform::Utf8ToUtf16(source ? std::string_view(source) : std::string_view());
    return Deliver(dest, destUnits, wide, true, written);
}

bool Utf8ToWideN(char16_t* dest, const char* source, size_t destUnits, size_t sourceBytes, size_t* written) {
    // The source is counted, so NUL bytes inside the run are passed to the codec rather than
    // ending it.
    const std::u16string wide =
        nimbrel::platform::Utf8ToUtf16(source ? std::string_view(source, sourceBytes) : std::string_view());
    return Deliver(dest, destUnits, wide, false, written);
}

bool AnsiToWideN(char16_t* dest, const char* source, size_t destUnits, size_t sourceBytes, size_t* written) {
    if (written) *written = 0;
    // A null source counts as zero bytes, which succeeds with nothing written when dest is
    // present; a null dest fails even then.
    if (!source) sourceBytes = 0;
    // Each byte becomes exactly one unit, so the fit test compares bytes with units directly.
    if (!dest || sourceBytes > destUnits) return false;
    for (size_t i = 0; i < sourceBytes; ++i) dest[i] = nimbrel::platform::Cp1252ToUnit(static_cast<uint8_t>(source[i]));
    if (written) *written = sourceBytes;
    return true;
}

void FillWide(char16_t* dest, char16_t unit, size_t count) {
    if (!dest) return;
    for (size_t i = 0; i < count; ++i) dest[i] = unit;
}

std::string TruncateToStaticBuffer(std::string_view text, size_t length) {
    constexpr size_t kMaxExcerpt = 127;
    if (length > kMaxExcerpt) length = kMaxExcerpt;
    if (text.size() <= length) return std::string(text);
    // Example: "aé" is the bytes 61 C3 A9; with length 2, text[2] is a continuation byte, so cut
    // steps back to 1 and the excerpt is "a".
    size_t cut = length;
    // Never end inside a multi-byte sequence: step back over continuation bytes to the
    // sequence's lead byte and leave it out.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}
