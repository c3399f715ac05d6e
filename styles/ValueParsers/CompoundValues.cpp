// Emphasis, print lists and leader widths; see CompoundValues.h.
#include "styles/ValueParsers/CompoundValues.h"

#include <string>
#include <string_view>

#include "styles/ValueParsers/KeywordParsers.h"

// The text is split only at its first blank, so "a b c" takes its style from "a" and its position
// from "b c" read as one word. The casts pick Parse's pointer overload, so a null part gets what
// ParseEmphasisStyle or ParseEmphasisPosition return for null.
bool ParseTextEmphasize(const char16_t* text, STextEmphasis* out) {
    if (!out) return false;
    if (!text) {
        out->style = kEmphasisStyleKeywords.Parse(static_cast<const char16_t*>(nullptr));
        out->position = kEmphasisPositionKeywords.Parse(static_cast<const char16_t*>(nullptr));
        return true;
    }
    const std::u16string_view t(text);
    const size_t blank = t.find(u' ');
    if (blank == std::u16string_view::npos) {
        out->style = kEmphasisStyleKeywords.Parse(t);
        out->position = kEmphasisPositionKeywords.Parse(static_cast<const char16_t*>(nullptr));
    } else {
        out->style = kEmphasisStyleKeywords.Parse(t.substr(0, blank));
        out->position = kEmphasisPositionKeywords.Parse(t.substr(blank + 1));
    }
    return true;
}

bool* PrintFlagAddress(int32_t item, SPrintFlags* flags) {
    if (!flags) return nullptr;
    switch (item) {
        case 1: return &flags->headers;
        case 2: return &flags->grid;
        case 3: return &flags->annotations;
        case 4: return &flags->objects;
        case 5: return &flags->charts;
        case 6: return &flags->drawings;
        case 7: return &flags->formulas;
        case 8: return &flags->zeroValues;
        default: return nullptr;
    }
}

// The words are walked left to right through a view, so the text is never copied. An empty text is
// one empty word, and a trailing blank leaves an empty last word. Both fail unless the print-item
// table maps the empty word to an item from 1 to 8.
bool ParsePrintList(const char16_t* text, SPrintFlags* flags) {
    if (!flags) return false;
    if (!text) {
        *flags = SPrintFlags();
        return true;
    }
    std::u16string_view rest(text);
    for (;;) {
        const size_t blank = rest.find(u' ');
        const std::u16string_view word = rest.substr(0, blank);
        bool* flag = PrintFlagAddress(kPrintItemKeywords.Parse(word), flags);
        if (!flag) return false;
        *flag = true;
        if (blank == std::u16string_view::npos) return true;
        rest.remove_prefix(blank + 1);
    }
}

// A keyword hit writes only `keyword`. Otherwise ParseLength's result is dropped, so the answer is
// true even when the text is no length. `length` then holds whatever ParseLength left in it, and a
// null `length` is passed straight on to ParseLength.
bool ParseLeaderWidth(const char16_t* text, int32_t* keyword, SLengthValue* length) {
    int32_t value = kLeaderWidthIsLength;
    if (LookupKeyword(kLeaderWidthRows, text, &value)) {
        if (keyword) *keyword = value;
        return true;
    }
    (void)ParseLength(text, length);
    if (keyword) *keyword = kLeaderWidthIsLength;
    return true;
}
