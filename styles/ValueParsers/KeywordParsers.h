// The keyword tables of the document format's keyword-valued attributes, and one parser
// per table.
//
// Each table lists {keyword, value} rows and the value that a null or unknown text gives
// (Values/Keyword.h explains the lookup: exact comparison; tables of 8 rows or more are in
// ordinal order and searched by bisection, which a compile-time check guards). Element
// classes name a table in their keyword rows (Row::Keyword(name, &field, kWrapKeywords));
// the style engine's property getters call the Parse function.
//
// Values worth knowing: ParseFootnotesPosition gives 16, 48, 64 and 80 (not 0..3);
// ParseScriptType gives 16 for an unknown text; keywords may share a value ("auto" and
// "baseline" are both 3 in ParseVerticalAlign; both orders of "formula-hidden protected"
// are 3 in ParseCellProtect). kLeaderWidthKeywords is the keyword half of
// ParseLeaderWidth (CompoundValues.h: a text that is no keyword is a length, code 7).
#pragma once

#include <cstdint>
#include <span>

#include "XMLlib/Values/Keyword.h"

// ---- attribute keywords of the style and element classes ----
inline constexpr SKeywordEntry kNumFormatRows[] = {{u"1", 0}, {u"A", 2}, {u"I", 4}, {u"a", 1}, {u"i", 3}};
// The fallback 0 is also the value of "1", so a null text, an unknown text such as "III", or a
// text in the other case gives the same result as "1". Comparison is exact, so "A" gives 2 and "a"
// gives 1. The rows are in ordinal order: "1" < "A" < "I" < "a" < "i", because uppercase letters
// sort below lowercase ones.
inline constexpr SKeywordTable kNumFormatKeywords{kNumFormatRows, 0};
inline constexpr SKeywordEntry kTextAlignSourceRows[] = {{u"fix", 0}, {u"value-type", 1}};
// A null or unknown text reads as "fix", whose value 0 is also the fallback.
inline constexpr SKeywordTable kTextAlignSourceKeywords{kTextAlignSourceRows, 0};
// "start" and "left" are separate values (0 and 2), and so are "end" and "right" (1 and 3). The
// fallback 0 therefore matches "start", not "left".
inline constexpr SKeywordEntry kTextAlignRows[] = {{u"center", 4}, {u"end", 1},   {u"justify", 5},
                                                   {u"left", 2},   {u"right", 3}, {u"start", 0}};
inline constexpr SKeywordTable kTextAlignKeywords{kTextAlignRows, 0};
// Only three keywords are listed here. "end", "left" and "right" are unknown to this table and
// give the fallback 0, the value of "start". "center" (4) and "justify" (5) keep the same numbers
// as in kTextAlignRows.
inline constexpr SKeywordEntry kTextAlignLastRows[] = {{u"center", 4}, {u"justify", 5}, {u"start", 0}};
inline constexpr SKeywordTable kTextAlignLastKeywords{kTextAlignLastRows, 0};
inline constexpr SKeywordEntry kKeepModeRows[] = {{u"always", 1}, {u"auto", 0}};
inline constexpr SKeywordTable kKeepModeKeywords{kKeepModeRows, 0};
inline constexpr SKeywordEntry kHyphenationKeepRows[] = {{u"auto", 0}, {u"page", 1}};
inline constexpr SKeywordTable kHyphenationKeepKeywords{kHyphenationKeepRows, 0};
inline constexpr SKeywordEntry kPrintOrientationRows[] = {{u"landscape", 0}, {u"portrait", 1}};
// The fallback is 1, the value of "portrait", not the value of the first row. ParseKeepMode-style
// zero is not the default here: a null text gives 1.
inline constexpr SKeywordTable kPrintOrientationKeywords{kPrintOrientationRows, 1};
inline constexpr SKeywordEntry kBreakRows[] = {{u"auto", 0}, {u"column", 1}, {u"page", 2}};
inline constexpr SKeywordTable kBreakKeywords{kBreakRows, 0};
inline constexpr SKeywordEntry kLineWidthRows[] = {{u"auto", 0},   {u"bold", 2},   {u"dash", 4},
                                                   {u"medium", 5}, {u"normal", 1}, {u"thick", 6}};
// The fallback 1 is the value of "normal". This table has no "thin" row, unlike kLeaderWidthRows,
// so ParseLineWidth(u"thin") gives 1, the same as "normal".
inline constexpr SKeywordTable kLineWidthKeywords{kLineWidthRows, 1};
inline constexpr SKeywordEntry kPunctuationWrapRows[] = {{u"hanging", 1}, {u"simple", 0}};
inline constexpr SKeywordTable kPunctuationWrapKeywords{kPunctuationWrapRows, 0};
inline constexpr SKeywordEntry kTextAutospaceRows[] = {{u"ideograph-alpha", 1}, {u"none", 0}};
inline constexpr SKeywordTable kTextAutospaceKeywords{kTextAutospaceRows, 0};
inline constexpr SKeywordEntry kLineBreakRows[] = {{u"normal", 0}, {u"strict", 1}};
inline constexpr SKeywordTable kLineBreakKeywords{kLineBreakRows, 0};
inline constexpr SKeywordEntry kVerticalAlignRows[] = {{u"auto", 3},   {u"baseline", 3}, {u"bottom", 0},
                                                       {u"center", 2}, {u"middle", 2},   {u"top", 1}};
// "center" and "middle" are also aliases here (both 2). The fallback 3 makes a null or unknown
// text read like "auto" or "baseline".
inline constexpr SKeywordTable kVerticalAlignKeywords{kVerticalAlignRows, 3};
// With exactly eight rows, this table is searched by bisection. Its order is ordinal, and '-'
// (0x2D) sorts below every letter: "lr" < "lr-tb" < "page" and "tb" < "tb-lr" < "tb-rl". A shorter
// prefix sorts first.
inline constexpr SKeywordEntry kWritingModeRows[] = {{u"lr", 4},    {u"lr-tb", 0}, {u"page", 7},  {u"rl", 5},
                                                     {u"rl-tb", 1}, {u"tb", 6},    {u"tb-lr", 3}, {u"tb-rl", 2}};
// The fallback 3 is the value of "tb-lr", so a null or unknown text reads as that mode rather than
// "lr-tb" (0).
inline constexpr SKeywordTable kWritingModeKeywords{kWritingModeRows, 3};
// These are the same two keywords as kDirectionRows, but with swapped values: "ltr" is 1 here and
// 0 there. Swapping the two tables changes results.
inline constexpr SKeywordEntry kPrintPageOrderRows[] = {{u"ltr", 1}, {u"ttb", 0}};
inline constexpr SKeywordTable kPrintPageOrderKeywords{kPrintPageOrderRows, 0};
inline constexpr SKeywordEntry kTableCenteringRows[] = {
    {u"both", 2}, {u"horizontal", 0}, {u"none", 3}, {u"vertical", 1}};
// The fallback 3 is the value of "none", so a null or unknown text means "none", not "horizontal"
// (0).
inline constexpr SKeywordTable kTableCenteringKeywords{kTableCenteringRows, 3};
inline constexpr SKeywordEntry kFontVariantRows[] = {{u"normal", 0}, {u"small-caps", 1}};
inline constexpr SKeywordTable kFontVariantKeywords{kFontVariantRows, 0};
inline constexpr SKeywordEntry kTextTransformRows[] = {
    {u"capitalize", 3}, {u"lowercase", 1}, {u"none", 0}, {u"uppercase", 2}};
inline constexpr SKeywordTable kTextTransformKeywords{kTextTransformRows, 0};
inline constexpr SKeywordEntry kTextPositionKeywordRows[] = {{u"sub", 1}, {u"super", 0}};
// The fallback 2 matches no row, so the result tells a null or unknown text apart from both
// keywords. For example, "sub" gives 1, "super" gives 0 and "baseline" gives 2.
inline constexpr SKeywordTable kTextPositionKeywordKeywords{kTextPositionKeywordRows, 2};
inline constexpr SKeywordEntry kTextRotationScaleRows[] = {{u"fixed", 0}, {u"line-height", 1}};
inline constexpr SKeywordTable kTextRotationScaleKeywords{kTextRotationScaleRows, 0};
inline constexpr SKeywordEntry kScriptTypeRows[] = {{u"asian", 1}, {u"complex", 2}, {u"ignore", 3}, {u"latin", 0}};
// The values run from 0 to 3, so the fallback 16 matches no keyword. A caller can test for 16 to
// detect an unknown or null text.
inline constexpr SKeywordTable kScriptTypeKeywords{kScriptTypeRows, 16};
// With eight rows, this table is bisected and must stay in ordinal order ("annotations" first,
// "zero-values" last). Its values are 1 through 8, none of them 0.
inline constexpr SKeywordEntry kPrintItemRows[] = {{u"annotations", 3}, {u"charts", 5},     {u"drawings", 6},
                                                   {u"formulas", 7},    {u"grid", 2},       {u"headers", 1},
                                                   {u"objects", 4},     {u"zero-values", 8}};
// The fallback 0 matches no row here, so a null or unknown text is the only way to get 0.
inline constexpr SKeywordTable kPrintItemKeywords{kPrintItemRows, 0};
inline constexpr SKeywordEntry kFontReliefRows[] = {{u"embossed", 1}, {u"engraved", 2}, {u"none", 0}};
inline constexpr SKeywordTable kFontReliefKeywords{kFontReliefRows, 0};
inline constexpr SKeywordEntry kLineModeRows[] = {{u"continuous", 0}, {u"skip-white-space", 1}};
inline constexpr SKeywordTable kLineModeKeywords{kLineModeRows, 0};
inline constexpr SKeywordEntry kTextCombineRows[] = {{u"letters", 1}, {u"lines", 2}, {u"none", 0}};
inline constexpr SKeywordTable kTextCombineKeywords{kTextCombineRows, 0};
inline constexpr SKeywordEntry kEmphasisStyleRows[] = {
    {u"accent", 1}, {u"circle", 3}, {u"disc", 4}, {u"dot", 2}, {u"none", 0}};
inline constexpr SKeywordTable kEmphasisStyleKeywords{kEmphasisStyleRows, 0};
inline constexpr SKeywordEntry kEmphasisPositionRows[] = {{u"above", 0}, {u"below", 1}};
inline constexpr SKeywordTable kEmphasisPositionKeywords{kEmphasisPositionRows, 0};
inline constexpr SKeywordEntry kRubyAlignRows[] = {
    {u"center", 1}, {u"distribute-letter", 3}, {u"distribute-space", 4}, {u"left", 0}, {u"right", 2}};
inline constexpr SKeywordTable kRubyAlignKeywords{kRubyAlignRows, 0};
inline constexpr SKeywordEntry kTextDisplayRows[] = {{u"condition", 2}, {u"none", 1}, {u"true", 0}};
// "false" is not a row, so it gives the fallback 0, the same value as "true". The fallback is not
// the value of "none".
inline constexpr SKeywordTable kTextDisplayKeywords{kTextDisplayRows, 0};
inline constexpr SKeywordEntry kNotesStartNumberingAtRows[] = {{u"chapter", 1}, {u"document", 0}, {u"page", 2}};
// The fallback 2 is the value of "page", so a null or unknown text reads as "page".
inline constexpr SKeywordTable kNotesStartNumberingAtKeywords{kNotesStartNumberingAtRows, 2};
inline constexpr SKeywordEntry kFootnotesPositionRows[] = {
    {u"document", 64}, {u"page", 48}, {u"section", 16}, {u"text", 80}};
// The values step by 16, and the fallback 16 equals "section". ParseFootnotesPosition therefore
// cannot tell "section" apart from a null or unknown text.
inline constexpr SKeywordTable kFootnotesPositionKeywords{kFootnotesPositionRows, 16};
inline constexpr SKeywordEntry kVerticalPosRows[] = {
    {u"below", 4}, {u"bottom", 2}, {u"from-top", 3}, {u"middle", 1}, {u"top", 0}};
inline constexpr SKeywordTable kVerticalPosKeywords{kVerticalPosRows, 0};
// With ten rows, this table is bisected, so its ordinal order matters. "page" < "page-content"
// because a prefix sorts first. "page-content" < "paragraph" because 'g' < 'r' at the third
// character. The fallback 0 is the value of "page".
inline constexpr SKeywordEntry kVerticalRelRows[] = {
    {u"baseline", 8}, {u"char", 6},         {u"frame", 2},     {u"frame-content", 3},     {u"line", 7},
    {u"page", 0},     {u"page-content", 1}, {u"paragraph", 4}, {u"paragraph-content", 5}, {u"text", 9}};
inline constexpr SKeywordTable kVerticalRelKeywords{kVerticalRelRows, 0};
inline constexpr SKeywordEntry kTableAlignRows[] = {{u"center", 1}, {u"left", 0}, {u"margins", 3}, {u"right", 2}};
inline constexpr SKeywordTable kTableAlignKeywords{kTableAlignRows, 0};
inline constexpr SKeywordEntry kBorderModelRows[] = {{u"collapsing", 0}, {u"separating", 1}};
inline constexpr SKeywordTable kBorderModelKeywords{kBorderModelRows, 0};
// These are the same keywords as kPrintPageOrderRows, but with the opposite values ("ltr" is 0
// here).
inline constexpr SKeywordEntry kDirectionRows[] = {{u"ltr", 0}, {u"ttb", 1}};
inline constexpr SKeywordTable kDirectionKeywords{kDirectionRows, 0};
// Only the exact text "0" gives 1. Any other text, such as "90" or "0deg", gets the fallback 0 and
// reads like "auto".
inline constexpr SKeywordEntry kGlyphOrientationVerticalRows[] = {{u"0", 1}, {u"auto", 0}};
inline constexpr SKeywordTable kGlyphOrientationVerticalKeywords{kGlyphOrientationVerticalRows, 0};
inline constexpr SKeywordEntry kWrapOptionRows[] = {{u"no-wrap", 0}, {u"wrap", 1}};
inline constexpr SKeywordTable kWrapOptionKeywords{kWrapOptionRows, 0};
inline constexpr SKeywordEntry kRotationAlignRows[] = {{u"bottom", 1}, {u"center", 3}, {u"none", 0}, {u"top", 2}};
inline constexpr SKeywordTable kRotationAlignKeywords{kRotationAlignRows, 0};
// The two-word keywords must match whole, with a single blank. A doubled, leading or trailing
// blank gives the fallback 0, the value of "none". Each one-word keyword sorts before its two-word
// extension, for example "protected" < "protected formula-hidden".
inline constexpr SKeywordEntry kCellProtectRows[] = {
    {u"formula-hidden", 4}, {u"formula-hidden protected", 3}, {u"hidden-and-protected", 1}, {u"none", 0},
    {u"protected", 2},      {u"protected formula-hidden", 3}};
inline constexpr SKeywordTable kCellProtectKeywords{kCellProtectRows, 0};
inline constexpr SKeywordEntry kLayoutGridModeRows[] = {{u"both", 2}, {u"line", 1}, {u"none", 0}};
inline constexpr SKeywordTable kLayoutGridModeKeywords{kLayoutGridModeRows, 0};
inline constexpr SKeywordEntry kEnabledRows[] = {{u"disabled", 0}, {u"enabled", 1}};
// A null or unknown text reads as "disabled", since 0 is both the fallback and that row's value.
inline constexpr SKeywordTable kEnabledKeywords{kEnabledRows, 0};
inline constexpr SKeywordEntry kEdgeRoundingModeRows[] = {{u"attractive", 1}, {u"correct", 0}};
inline constexpr SKeywordTable kEdgeRoundingModeKeywords{kEdgeRoundingModeRows, 0};
inline constexpr SKeywordEntry kLightingModeRows[] = {{u"double-sided", 1}, {u"standard", 0}};
inline constexpr SKeywordTable kLightingModeKeywords{kLightingModeRows, 0};
inline constexpr SKeywordEntry kNormalsDirectionRows[] = {{u"inverse", 1}, {u"normal", 0}};
inline constexpr SKeywordTable kNormalsDirectionKeywords{kNormalsDirectionRows, 0};
inline constexpr SKeywordEntry kNormalsKindRows[] = {{u"flat", 1}, {u"object", 0}, {u"sphere", 2}};
// The fallback 1 is the value of "flat", so a null or unknown text reads as "flat" rather than
// "object" (0).
inline constexpr SKeywordTable kNormalsKindKeywords{kNormalsKindRows, 1};
inline constexpr SKeywordEntry kVisibilityRows[] = {{u"hidden", 1}, {u"visible", 0}};
// The fallback 1 is the value of "hidden", so a null or unknown text hides rather than shows.
inline constexpr SKeywordTable kVisibilityKeywords{kVisibilityRows, 1};
inline constexpr SKeywordEntry kTextureGenerationModeRows[] = {{u"object", 0}, {u"parallel", 1}, {u"sphere", 2}};
// The fallback 2 is the value of "sphere", not the value of the first row.
inline constexpr SKeywordTable kTextureGenerationModeKeywords{kTextureGenerationModeRows, 2};
inline constexpr SKeywordEntry kTextureKindRows[] = {{u"color", 2}, {u"intensity", 1}, {u"luminance", 0}};
inline constexpr SKeywordTable kTextureKindKeywords{kTextureKindRows, 0};
inline constexpr SKeywordEntry kTextureModeRows[] = {{u"blend", 2}, {u"modulate", 1}, {u"replace", 0}};
// The fallback 2 is the value of "blend".
inline constexpr SKeywordTable kTextureModeKeywords{kTextureModeRows, 2};
inline constexpr SKeywordEntry kCaptionAngleTypeRows[] = {{u"fixed", 0}, {u"free", 1}};
inline constexpr SKeywordTable kCaptionAngleTypeKeywords{kCaptionAngleTypeRows, 0};
inline constexpr SKeywordEntry kCaptionEscapeDirectionRows[] = {{u"auto", 2}, {u"horizontal", 0}, {u"vertical", 1}};
// The fallback 2 is the value of "auto".
inline constexpr SKeywordTable kCaptionEscapeDirectionKeywords{kCaptionEscapeDirectionRows, 2};
inline constexpr SKeywordEntry kCaptionTypeRows[] = {
    {u"angled-connector-line", 2}, {u"angled-line", 1}, {u"straight-line", 0}};
inline constexpr SKeywordTable kCaptionTypeKeywords{kCaptionTypeRows, 0};
inline constexpr SKeywordEntry kColorModeRows[] = {
    {u"greyscale", 0}, {u"mono", 1}, {u"standard", 3}, {u"watermark", 2}};
// The fallback 3 is the value of "standard", the last row.
inline constexpr SKeywordTable kColorModeKeywords{kColorModeRows, 3};
// With nine rows, this table is bisected. In ordinal order, "bottom" < "bottom-left" <
// "bottom-right" and "top" < "top-left" < "top-right".
inline constexpr SKeywordEntry kFillImageRefPointRows[] = {{u"bottom", 7}, {u"bottom-left", 6}, {u"bottom-right", 8},
                                                           {u"center", 4}, {u"left", 3},        {u"right", 5},
                                                           {u"top", 1},    {u"top-left", 0},    {u"top-right", 2}};
// The values run from 0 to 8, and the fallback 4 is the value of "center".
inline constexpr SKeywordTable kFillImageRefPointKeywords{kFillImageRefPointRows, 4};
inline constexpr SKeywordEntry kMeasureAlignRows[] = {
    {u"automatic", 0}, {u"inside", 2}, {u"left-outside", 1}, {u"right-outside", 3}};
inline constexpr SKeywordTable kMeasureAlignKeywords{kMeasureAlignRows, 0};
inline constexpr SKeywordEntry kMeasureVerticalAlignRows[] = {
    {u"above", 1}, {u"automatic", 0}, {u"below", 2}, {u"center", 3}};
inline constexpr SKeywordTable kMeasureVerticalAlignKeywords{kMeasureVerticalAlignRows, 0};
inline constexpr SKeywordEntry kStrokeLinejoinRows[] = {{u"bevel", 2}, {u"inherit", 5}, {u"middle", 3},
                                                        {u"miter", 0}, {u"none", 4},    {u"round", 1}};
// The fallback 4 is the value of "none". "inherit" has its own value 5, which no null or unknown
// text produces.
inline constexpr SKeywordTable kStrokeLinejoinKeywords{kStrokeLinejoinRows, 4};
inline constexpr SKeywordEntry kTextareaHorizontalAlignRows[] = {
    {u"center", 1}, {u"justify", 3}, {u"left", 0}, {u"right", 2}};
// The fallback 1 is the value of "center", not "left" (0).
inline constexpr SKeywordTable kTextareaHorizontalAlignKeywords{kTextareaHorizontalAlignRows, 1};
inline constexpr SKeywordEntry kTextareaVerticalAlignRows[] = {
    {u"bottom", 2}, {u"justify", 3}, {u"middle", 1}, {u"top", 0}};
// The fallback 1 is the value of "middle", not "top" (0). Both textarea tables give "justify" the
// value 3.
inline constexpr SKeywordTable kTextareaVerticalAlignKeywords{kTextareaVerticalAlignRows, 1};
inline constexpr SKeywordEntry kWrapInfluenceOnPositionRows[] = {
    {u"iterative", 0}, {u"once-concurrent", 1}, {u"once-successive", 2}};
inline constexpr SKeywordTable kWrapInfluenceOnPositionKeywords{kWrapInfluenceOnPositionRows, 0};
inline constexpr SKeywordEntry kHorizontalPosRows[] = {{u"center", 1}, {u"from-inside", 6}, {u"from-left", 3},
                                                       {u"inside", 4}, {u"left", 0},        {u"outside", 5},
                                                       {u"right", 2}};
// With seven rows, this table is one row below the bisection threshold. The fallback 1 is the
// value of "center".
inline constexpr SKeywordTable kHorizontalPosKeywords{kHorizontalPosRows, 1};
// With thirteen rows, this table is bisected. After the shared "frame-" prefix, 'c' < 'e' < 's'
// gives "frame-content" < "frame-end-margin" < "frame-start-margin"; the "page-" and "paragraph-"
// groups follow the same pattern. Values do not follow row order: "char" sorts first but has the
// highest value, 12.
inline constexpr SKeywordEntry kHorizontalRelRows[] = {{u"char", 12},
                                                       {u"frame", 4},
                                                       {u"frame-content", 5},
                                                       {u"frame-end-margin", 7},
                                                       {u"frame-start-margin", 6},
                                                       {u"page", 0},
                                                       {u"page-content", 1},
                                                       {u"page-end-margin", 3},
                                                       {u"page-start-margin", 2},
                                                       {u"paragraph", 8},
                                                       {u"paragraph-content", 9},
                                                       {u"paragraph-end-margin", 11},
                                                       {u"paragraph-start-margin", 10}};
inline constexpr SKeywordTable kHorizontalRelKeywords{kHorizontalRelRows, 0};
inline constexpr SKeywordEntry kOverflowBehaviorRows[] = {{u"auto-create-new-frame", 1}, {u"clip", 0}};
// The fallback 1 is the value of "auto-create-new-frame", so a null or unknown text does not mean
// "clip".
inline constexpr SKeywordTable kOverflowBehaviorKeywords{kOverflowBehaviorRows, 1};
inline constexpr SKeywordEntry kRepeatRows[] = {{u"no-repeat", 0}, {u"repeat", 1}, {u"stretch", 2}};
inline constexpr SKeywordTable kRepeatKeywords{kRepeatRows, 0};
inline constexpr SKeywordEntry kRunThroughRows[] = {{u"background", 1}, {u"foreground", 0}};
// The fallback 1 is the value of "background", not "foreground" (0).
inline constexpr SKeywordTable kRunThroughKeywords{kRunThroughRows, 1};
inline constexpr SKeywordEntry kWrapRows[] = {{u"biggest", 6},  {u"dynamic", 4}, {u"left", 1},       {u"none", 0},
                                              {u"parallel", 3}, {u"right", 2},   {u"run-through", 5}};
inline constexpr SKeywordTable kWrapKeywords{kWrapRows, 0};
inline constexpr SKeywordEntry kStrokeRows[] = {{u"dash", 1}, {u"none", 0}, {u"solid", 2}};
inline constexpr SKeywordTable kStrokeKeywords{kStrokeRows, 0};
inline constexpr SKeywordEntry kWrapContourModeRows[] = {{u"full", 0}, {u"outside", 1}};
inline constexpr SKeywordTable kWrapContourModeKeywords{kWrapContourModeRows, 0};
inline constexpr SKeywordEntry kFillRuleRows[] = {{u"evenodd", 1}, {u"nonzero", 0}};
inline constexpr SKeywordTable kFillRuleKeywords{kFillRuleRows, 0};
inline constexpr SKeywordEntry kTextAnimationRows[] = {{u"alternate", 2}, {u"none", 0}, {u"scroll", 1}, {u"slide", 3}};
inline constexpr SKeywordTable kTextAnimationKeywords{kTextAnimationRows, 0};
inline constexpr SKeywordEntry kTextAnimationDirectionRows[] = {{u"down", 3}, {u"left", 0}, {u"right", 1}, {u"up", 2}};
// The fallback 3 is the value of "down", the first row, not "left" (0).
inline constexpr SKeywordTable kTextAnimationDirectionKeywords{kTextAnimationDirectionRows, 3};

// ---- fonts ----
inline constexpr SKeywordEntry kFontFamilyGenericRows[] = {{u"decorative", 80}, {u"modern", 48}, {u"roman", 16},
                                                           {u"script", 64},     {u"swiss", 32},  {u"system", 0}};
// The values step by 16 from 0 to 80. The fallback 16 is the value of "roman", so a null or
// unknown family reads as "roman".
inline constexpr SKeywordTable kFontFamilyGenericKeywords{kFontFamilyGenericRows, 16};
inline constexpr SKeywordEntry kFontPitchRows[] = {{u"fixed", 1}, {u"variable", 2}};
// No keyword has the value 0. The fallback 1 is the value of "fixed".
inline constexpr SKeywordTable kFontPitchKeywords{kFontPitchRows, 1};
inline constexpr SKeywordEntry kFontStyleRows[] = {{u"italic", 1}, {u"normal", 0}, {u"oblique", 2}};
inline constexpr SKeywordTable kFontStyleKeywords{kFontStyleRows, 0};
inline constexpr SKeywordEntry kFontWeightRows[] = {{u"100", 100}, {u"200", 200},  {u"300", 300},   {u"400", 400},
                                                    {u"500", 500}, {u"600", 600},  {u"700", 700},   {u"800", 800},
                                                    {u"900", 900}, {u"bold", 700}, {u"normal", 400}};
// The eleven rows are bisected. Digits (0x30 to 0x39) sort below lowercase letters, so "900"
// precedes "bold". "bold" shares 700 with "700", and "normal" shares 400 with "400". With the
// fallback 400, a text such as "Bold", "450" or null gives 400.
inline constexpr SKeywordTable kFontWeightKeywords{kFontWeightRows, 400};

// ---- tab stops, leaders, underlines and border lines ----
inline constexpr SKeywordEntry kTabTypeRows[] = {{u"center", 1}, {u"char", 3}, {u"left", 0}, {u"right", 2}};
inline constexpr SKeywordTable kTabTypeKeywords{kTabTypeRows, 0};
inline constexpr SKeywordEntry kLeaderTypeRows[] = {{u"double", 2}, {u"none", 0}, {u"single", 1}};
// The fallback 1 is the value of "single", so a null or unknown text reads as "single", not
// "none".
inline constexpr SKeywordTable kLeaderTypeKeywords{kLeaderTypeRows, 1};
// With eight rows, this table is bisected. The order "dot-dash" < "dot-dot-dash" < "dotted" holds
// because 'a' < 'o' after "dot-d", and '-' < 't' after "dot".
inline constexpr SKeywordEntry kLineStyleRows[] = {{u"dash", 3},   {u"dot-dash", 5},  {u"dot-dot-dash", 6},
                                                   {u"dotted", 2}, {u"long-dash", 4}, {u"none", 0},
                                                   {u"solid", 1},  {u"wave", 7}};
// The fallback 1 is the value of "solid", not "none" (0).
inline constexpr SKeywordTable kLineStyleKeywords{kLineStyleRows, 1};
// These are the rows of kLineWidthRows plus "thin" (3).
inline constexpr SKeywordEntry kLeaderWidthRows[] = {{u"auto", 0},   {u"bold", 2},  {u"dash", 4}, {u"medium", 5},
                                                     {u"normal", 1}, {u"thick", 6}, {u"thin", 3}};
// The fallback 7 matches no row, so it marks a text that is not a keyword. No Parse function for
// this table is declared here.
inline constexpr SKeywordTable kLeaderWidthKeywords{kLeaderWidthRows, 7};

// ---- footnote separators, background images and drawing anchors ----
inline constexpr SKeywordEntry kAdjustmentRows[] = {{u"left", 0}, {u"center", 1}, {u"right", 2}};
// The rows are not in ordinal order ("left" before "center"). This holds only while the table
// stays under eight rows; growing it to eight would require sorting it.
inline constexpr SKeywordTable kAdjustmentKeywords{kAdjustmentRows, 0};
inline constexpr SKeywordEntry kBackgroundHorizontalPosRows[] = {{u"center", 1}, {u"left", 0}, {u"right", 2}};
// The fallback 1 is the value of "center".
inline constexpr SKeywordTable kBackgroundHorizontalPosKeywords{kBackgroundHorizontalPosRows, 1};
// The values are 4, 1 and 3, with no 0 or 2. The fallback 1 makes a null or unknown text read as
// "center".
inline constexpr SKeywordEntry kBackgroundVerticalPosRows[] = {{u"bottom", 4}, {u"center", 1}, {u"top", 3}};
inline constexpr SKeywordTable kBackgroundVerticalPosKeywords{kBackgroundVerticalPosRows, 1};
// Like kAdjustmentRows, these rows are not in ordinal order, which is allowed only below eight
// rows.
inline constexpr SKeywordEntry kAnchorTypeRows[] = {
    {u"page", 0}, {u"frame", 1}, {u"paragraph", 2}, {u"char", 3}, {u"as-char", 4}};
// The fallback 1 is the value of "frame", not "page" (0).
inline constexpr SKeywordTable kAnchorTypeKeywords{kAnchorTypeRows, 1};

// ---- one parser per table: the text's value, or the table's fallback for a null or
// unknown text ----

int32_t ParseNumFormat(const char16_t* text);
int32_t ParseTextAlignSource(const char16_t* text);
int32_t ParseTextAlign(const char16_t* text);
int32_t ParseTextAlignLast(const char16_t* text);
int32_t ParseKeepMode(const char16_t* text);
int32_t ParseHyphenationKeep(const char16_t* text);
int32_t ParsePrintOrientation(const char16_t* text);
int32_t ParseBreak(const char16_t* text);
int32_t ParseLineWidth(const char16_t* text);
int32_t ParsePunctuationWrap(const char16_t* text);
int32_t ParseTextAutospace(const char16_t* text);
int32_t ParseLineBreak(const char16_t* text);
int32_t ParseVerticalAlign(const char16_t* text);
int32_t ParseWritingMode(const char16_t* text);
int32_t ParsePrintPageOrder(const char16_t* text);
int32_t ParseTableCentering(const char16_t* text);
int32_t ParseFontVariant(const char16_t* text);
int32_t ParseTextTransform(const char16_t* text);
// For example, u"sub" gives 1, u"super" gives 0, and a null text gives 2.
int32_t ParseTextPositionKeyword(const char16_t* text);
int32_t ParseTextRotationScale(const char16_t* text);
// For example, u"latin" gives 0, while u"Latin" or a null text gives 16.
int32_t ParseScriptType(const char16_t* text);
int32_t ParsePrintItem(const char16_t* text);
int32_t ParseFontRelief(const char16_t* text);
int32_t ParseLineMode(const char16_t* text);
int32_t ParseTextCombine(const char16_t* text);
int32_t ParseEmphasisStyle(const char16_t* text);
int32_t ParseEmphasisPosition(const char16_t* text);
int32_t ParseRubyAlign(const char16_t* text);
int32_t ParseTextDisplay(const char16_t* text);
int32_t ParseNotesStartNumberingAt(const char16_t* text);
int32_t ParseFootnotesPosition(const char16_t* text);
int32_t ParseVerticalPos(const char16_t* text);
int32_t ParseVerticalRel(const char16_t* text);
int32_t ParseTableAlign(const char16_t* text);
int32_t ParseBorderModel(const char16_t* text);
int32_t ParseDirection(const char16_t* text);
int32_t ParseGlyphOrientationVertical(const char16_t* text);
int32_t ParseWrapOption(const char16_t* text);
int32_t ParseRotationAlign(const char16_t* text);
// For example, u"protected formula-hidden" gives 3, and u"protected" gives 2.
int32_t ParseCellProtect(const char16_t* text);
int32_t ParseLayoutGridMode(const char16_t* text);
int32_t ParseEnabled(const char16_t* text);
int32_t ParseEdgeRoundingMode(const char16_t* text);
int32_t ParseLightingMode(const char16_t* text);
int32_t ParseNormalsDirection(const char16_t* text);
int32_t ParseNormalsKind(const char16_t* text);
int32_t ParseVisibility(const char16_t* text);
int32_t ParseTextureGenerationMode(const char16_t* text);
int32_t ParseTextureKind(const char16_t* text);
int32_t ParseTextureMode(const char16_t* text);
int32_t ParseCaptionAngleType(const char16_t* text);
int32_t ParseCaptionEscapeDirection(const char16_t* text);
int32_t ParseCaptionType(const char16_t* text);
int32_t ParseColorMode(const char16_t* text);
int32_t ParseFillImageRefPoint(const char16_t* text);
int32_t ParseMeasureAlign(const char16_t* text);
int32_t ParseMeasureVerticalAlign(const char16_t* text);
int32_t ParseStrokeLinejoin(const char16_t* text);
int32_t ParseTextareaHorizontalAlign(const char16_t* text);
int32_t ParseTextareaVerticalAlign(const char16_t* text);
int32_t ParseWrapInfluenceOnPosition(const char16_t* text);
int32_t ParseHorizontalPos(const char16_t* text);
int32_t ParseHorizontalRel(const char16_t* text);
int32_t ParseOverflowBehavior(const char16_t* text);
int32_t ParseRepeat(const char16_t* text);
int32_t ParseRunThrough(const char16_t* text);
int32_t ParseWrap(const char16_t* text);
int32_t ParseStroke(const char16_t* text);
int32_t ParseWrapContourMode(const char16_t* text);
int32_t ParseFillRule(const char16_t* text);
int32_t ParseTextAnimation(const char16_t* text);
int32_t ParseTextAnimationDirection(const char16_t* text);
int32_t ParseFontFamilyGeneric(const char16_t* text);
int32_t ParseFontPitch(const char16_t* text);
int32_t ParseFontStyle(const char16_t* text);
// For example, u"bold" gives 700, while u"BOLD" and u"450" give 400.
int32_t ParseFontWeight(const char16_t* text);
int32_t ParseTabType(const char16_t* text);
int32_t ParseLeaderType(const char16_t* text);
int32_t ParseLineStyle(const char16_t* text);
int32_t ParseAdjustment(const char16_t* text);
int32_t ParseBackgroundHorizontalPos(const char16_t* text);
int32_t ParseBackgroundVerticalPos(const char16_t* text);
int32_t ParseAnchorType(const char16_t* text);

// A table with its parser's name, for code that walks every table (checks, tests).
struct SKeywordParserInfo {
    const char* name;  // e.g. "ParseWritingMode"
    // This points at one of the inline constexpr tables above, which have static storage duration,
    // so the pointer stays valid for the whole run.
    const SKeywordTable* table;
    // Of the tables here, only kLeaderWidthKeywords has no Parse function declared in this header.
    int32_t (*parse)(const char16_t* text);  // null for a table without its own parser
};
// Every table of this header, in the order above.
std::span<const SKeywordParserInfo> AllKeywordParsers() noexcept;
