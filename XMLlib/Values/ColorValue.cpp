// Reading and writing colours; see ColorValue.h.
#include "XMLlib/Values/ColorValue.h"

namespace {

// Gives the value of one hexadecimal digit, or -1 for any other character; that -1 is what ends
// ReadHex's digit run.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// A hexadecimal number as the C library's long reader takes it in base 16, in 32 bits.
int32_t ReadHex(std::u16string_view t) {
    // Skips the same blanks that the C library's isspace accepts in the C locale: space, tab, CR,
    // LF, VT and FF.
    size_t i = 0;
    while (i < t.size() &&
           (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\r' || t[i] == u'\n' || t[i] == u'\v' || t[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    // "0x" counts only when a hex digit follows it.
    if (i + 2 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X') && HexDigit(t[i + 2]) >= 0) i += 2;
    // The digits build up in 64 bits and are held at 0x80000000, so a long run cannot overflow.
    // For example, "FFFFFFFFFF" stays at 0x80000000 and then returns INT32_MAX.
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        const int d = HexDigit(t[i]);
        if (d < 0) break;
        v = v * 16 + d;
        if (v > 0x80000000LL) v = 0x80000000LL;  // beyond any 32-bit value: saturated below
    }
    // A negative text uses the extra step: "-80000000" gives INT32_MIN, while "-1" gives -1.
    if (negative) {
        return v >= 0x80000000LL ? INT32_MIN : static_cast<int32_t>(-v);
    }
    return v > 0x7FFFFFFFLL ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

uint32_t ParseColor(std::u16string_view text) {
    if (text.empty() || text == u"transparent") return kColorTransparent;
    if (text[0] == u'#') text.remove_prefix(1);
    // A negative reading wraps when cast: "-1" becomes 0xFFFFFFFF, whose low 24 bits read as
    // white.
    const uint32_t rgb = static_cast<uint32_t>(ReadHex(text));
    const uint32_t red = (rgb >> 16) & 0xFF;
    const uint32_t green = (rgb >> 8) & 0xFF;
    const uint32_t blue = rgb & 0xFF;
    // Red and blue swap places. For example, "#FF8000" gives red 0xFF, green 0x80 and blue 0, so
    // the result is 0x000080FF.
    return red | (green << 8) | (blue << 16);
}

uint32_t ParseColor(const char16_t* text) {
    if (!text) return kColorTransparent;
    return ParseColor(std::u16string_view(text));
}

std::u16string FormatColor(uint32_t color) {
    if (color == kColorTransparent) return u"transparent";
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    // Undoes ParseColor's swap and drops the top byte: 0x000080FF becomes rgb 0xFF8000.
    const uint32_t rgb = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
    std::u16string text(7, u'#');
    // Digit i takes the four bits starting at bit 20-4i, most significant first, so 0xFF8000 is
    // written "#ff8000".
    for (int i = 0; i < 6; ++i) text[1 + i] = kHex[(rgb >> (20 - 4 * i)) & 0xF];
    return text;
}
