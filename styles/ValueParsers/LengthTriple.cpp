// ParseLengthTriple (see the header). The parts are views into the caller's text, so the
// text is never cut in place.
#include "styles/ValueParsers/LengthTriple.h"

#include <string_view>

bool ParseLengthTriple(const char16_t* text, SLengthTriple* out) {
    if (!text || !out) return true;
    std::u16string_view rest(text);
    SLengthValue* const parts[3] = {&out->inner, &out->distance, &out->outer};
    for (int i = 0; i < 3; ++i) {
        std::u16string_view part = rest;
        bool more = false;
        if (i < 2) {
            const size_t blank = rest.find(u' ');
            if (blank != std::u16string_view::npos) {
                part = rest.substr(0, blank);
                rest = rest.substr(blank + 1);
                more = true;
            }
        }
        if (!part.empty()) ParseLength(part, parts[i]);
        if (!more) break;  // no further blank: the remaining parts are absent
    }
    return true;
}
