// Attribute values made of several keywords, or of a keyword or a length: text emphasis,
// the print list of a page layout, and a tab stop's leader width.
//
// The texts are read in place without being changed (the parts are views).
#pragma once

#include <cstdint>

#include "XMLlib/Values/LengthValue.h"

// "style:text-emphasize": a style keyword, a blank, a position keyword.
struct STextEmphasis {
    int32_t style = 0;  // ParseEmphasisStyle
    int32_t position = 0;  // ParseEmphasisPosition
};

// The text's part before its first blank (or the whole text) is the style, the part after
// it the position (0 when there is no blank or no text). False only for a null out.
bool ParseTextEmphasize(const char16_t* text, STextEmphasis* out);

// The eight print flags of a page layout, in the order of the print items 1..8.
struct SPrintFlags {
    bool headers = false;
    bool grid = false;
    bool annotations = false;
    bool objects = false;
    bool charts = false;
    bool drawings = false;
    bool formulas = false;
    bool zeroValues = false;
};

// The flag of print item 1..8 (ParsePrintItem's codes); null for any other item or no flags.
bool* PrintFlagAddress(int32_t item, SPrintFlags* flags);
// Sets the flag of every blank-separated keyword of `text` (flags not named are left as
// they are). A null text clears all eight and answers true. At the first word that is not
// a print item (an empty word between two blanks included) the result is false; flags set
// before stay set. False for null flags.
bool ParsePrintList(const char16_t* text, SPrintFlags* flags);

// A leader width: one of the keywords of kLeaderWidthKeywords sets `keyword` to its value
// (the length untouched); any other text, a null one included, is read into `length` with
// ParseLength and sets `keyword` to 7 (a length). True; nothing is written through a null
// pointer.
inline constexpr int32_t kLeaderWidthIsLength = 7;
bool ParseLeaderWidth(const char16_t* text, int32_t* keyword, SLengthValue* length);
