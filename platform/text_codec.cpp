// UTF-8 <-> UTF-16 and Windows-1252 conversions; see text_codec.h.
#include "platform/text_codec.h"

namespace nimbrel::platform {
namespace {

// Pushed once per bad UTF-8 sequence and for each unpaired surrogate unit; being below 0x10000, it
// is written back to UTF-8 as three bytes.
constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the undefined ones (81, 8D, 8F, 90, 9D) map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes one code point as 1 to 4 bytes, the length picked by the thresholds 0x80, 0x800 and
// 0x10000; U+00E9, for example, gives 0xC0|(0xE9>>6) = 0xC3 then 0x80|(0xE9&0x3F) = 0xA9. It
// checks no range itself: its caller passes a unit below 0x10000 with surrogates already replaced,
// or a pair value of at most 0x10FFFF.
void AppendCodePoint(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

void AppendUtf8ToUtf16(std::string_view utf8, std::u16string& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    // One unit per input byte is the most the output can grow by, since every sequence yields at
    // most as many units as it has bytes (four bytes give two units).
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // Lead byte: the number of continuation bytes and the valid range of the second
        // byte (which excludes overlong forms and encoded surrogates).
        int need;
        uint8_t lo = 0x80, hi = 0xBF;
        char32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // E0 must be followed by A0..BF so nothing below U+0800 is accepted, and ED stops at
            // 9F so U+D800..DFFF cannot be encoded: ED A0 80 gives three U+FFFD, one for ED and
            // one each for A0 and 80 read as leads.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            // F0 from 0x90 rejects overlong forms below U+10000; F4 up to 0x8F caps the result at
            // U+10FFFF.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Reached for a stray continuation byte, for C0 and C1 (which could only start
            // overlong forms) and for F5..FF; each yields one U+FFFD and consumes a single byte.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            // The 0 read past the end only keeps the index in range; the j >= n test rejects that
            // position anyway.
            const uint8_t c = j < n ? s[j] : 0;
            // Only the first continuation byte has the narrowed range; the later ones take 80..BF.
            const uint8_t cl = k == 0 ? lo : 0x80, ch = k == 0 ? hi : 0xBF;
            if (j >= n || c < cl || c > ch) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // One replacement for the maximal valid prefix; resume at the offending byte.
            out.push_back(kReplacement);
            // j is the byte that failed (or n) and is not consumed, so it is examined again as a
            // lead: E2 82 41 gives one U+FFFD for E2 82, then 'A'.
            i = j;
            continue;
        }
        // A code point above the BMP becomes a pair: 0x1F600 - 0x10000 = 0xF600, high 0xD800 +
        // 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
}

void AppendUtf16ToUtf8(std::u16string_view utf16, std::string& out) {
    out.reserve(out.size() + utf16.size());
    const size_t n = utf16.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t u = utf16[i];
        // A high surrogate combines only with a low one right after it; the pair consumes both
        // units.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = kReplacement;
        }
        AppendCodePoint(u, out);
    }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    AppendUtf8ToUtf16(utf8, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    AppendUtf16ToUtf8(utf16, out);
    return out;
}

char16_t Cp1252ToUnit(uint8_t byte) noexcept {
    // Only 0x80..0x9F go through the table, indexed by byte - 0x80; every other byte is its own
    // unit value.
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte;
}

uint8_t UnitToCp1252(char16_t unit) noexcept {
    // Outside the direct ranges a linear scan of the 32 entries gives the byte, so the self-mapped
    // undefined bytes round-trip; a C1 unit with no entry becomes '?'.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<uint8_t>(unit);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == unit) return static_cast<uint8_t>(0x80 + i);
    }
    return '?';
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
    // Sized up front because each byte yields exactly one unit.
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = Cp1252ToUnit(static_cast<uint8_t>(bytes[i]));
    return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
    // Same one-to-one length, so each half of a surrogate pair becomes its own '?', two for one
    // character.
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(UnitToCp1252(text[i]));
    return out;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
    // One unit per char with the same value, meant for input below 0x80.
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace nimbrel::platform
