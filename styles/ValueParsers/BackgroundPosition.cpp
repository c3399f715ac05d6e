// ParseBackgroundPosition (see the header).
#include "styles/ValueParsers/BackgroundPosition.h"

#include <string>
#include <string_view>

#include "styles/ValueParsers/KeywordParsers.h"

// The function works on copies because the keyword parsers need NUL-terminated words, and
// horizontal and vertical point into those locals until return. For example, "top left" gives the
// first word "top", and its 't' makes it the vertical word. "center" alone is also taken as
// vertical, so horizontal gets null.
bool ParseBackgroundPosition(const char16_t* text, int32_t* outHorizontal, int32_t* outVertical) {
    if (!outHorizontal || !outVertical) return false;
    // Keyword parsers take NUL-terminated texts: copy the two words.
    std::u16string first, second;
    bool hasFirst = false, hasSecond = false;
    if (text) {
        std::u16string_view all(text);
        const size_t blank = all.find(u' ');
        first.assign(all.substr(0, blank));
        // An empty text still counts as a first word, so "" reaches ParseBackgroundHorizontalPos
        // as an empty word rather than as null. In the same way, a trailing blank makes the second
        // word empty, not absent.
        hasFirst = true;
        if (blank != std::u16string_view::npos) {
            second.assign(all.substr(blank + 1));
            hasSecond = true;
        }
    }
    const bool firstIsVertical =
        hasFirst && !first.empty() && (first[0] == u'b' || first[0] == u'c' || first[0] == u't');
    const char16_t* horizontal = nullptr;
    const char16_t* vertical = nullptr;
    if (firstIsVertical) {
        vertical = first.c_str();
        horizontal = hasSecond ? second.c_str() : nullptr;
    } else {
        horizontal = hasFirst ? first.c_str() : nullptr;
        vertical = hasSecond ? second.c_str() : nullptr;
    }
    *outVertical = ParseBackgroundVerticalPos(vertical);
    *outHorizontal = ParseBackgroundHorizontalPos(horizontal);
    return true;
}
