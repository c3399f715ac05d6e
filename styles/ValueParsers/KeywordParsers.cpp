// One parser per keyword table, and the catalogue of tables; see KeywordParsers.h.
#include "styles/ValueParsers/KeywordParsers.h"

namespace {

// Every table searched by bisection must be in ordinal order.
constexpr bool AllTablesOrdered() {
    // Only the tables named here are checked for ordinal order, and a bisection over an unordered
    // table can miss rows it holds. The list names the same tables in the same order as kParsers,
    // so a new table belongs in both.
    const SKeywordTable* const tables[] = {
        &kNumFormatKeywords,
        &kTextAlignSourceKeywords,
        &kTextAlignKeywords,
        &kTextAlignLastKeywords,
        &kKeepModeKeywords,
        &kHyphenationKeepKeywords,
        &kPrintOrientationKeywords,
        &kBreakKeywords,
        &kLineWidthKeywords,
        &kPunctuationWrapKeywords,
        &kTextAutospaceKeywords,
        &kLineBreakKeywords,
        &kVerticalAlignKeywords,
        &kWritingModeKeywords,
        &kPrintPageOrderKeywords,
        &kTableCenteringKeywords,
        &kFontVariantKeywords,
        &kTextTransformKeywords,
        &kTextPositionKeywordKeywords,
        &kTextRotationScaleKeywords,
        &kScriptTypeKeywords,
        &kPrintItemKeywords,
        &kFontReliefKeywords,
        &kLineModeKeywords,
        &kTextCombineKeywords,
        &kEmphasisStyleKeywords,
        &kEmphasisPositionKeywords,
        &kRubyAlignKeywords,
        &kTextDisplayKeywords,
        &kNotesStartNumberingAtKeywords,
        &kFootnotesPositionKeywords,
        &kVerticalPosKeywords,
        &kVerticalRelKeywords,
        &kTableAlignKeywords,
        &kBorderModelKeywords,
        &kDirectionKeywords,
        &kGlyphOrientationVerticalKeywords,
        &kWrapOptionKeywords,
        &kRotationAlignKeywords,
        &kCellProtectKeywords,
        &kLayoutGridModeKeywords,
        &kEnabledKeywords,
        &kEdgeRoundingModeKeywords,
        &kLightingModeKeywords,
        &kNormalsDirectionKeywords,
        &kNormalsKindKeywords,
        &kVisibilityKeywords,
        &kTextureGenerationModeKeywords,
        &kTextureKindKeywords,
        &kTextureModeKeywords,
        &kCaptionAngleTypeKeywords,
        &kCaptionEscapeDirectionKeywords,
        &kCaptionTypeKeywords,
        &kColorModeKeywords,
        &kFillImageRefPointKeywords,
        &kMeasureAlignKeywords,
        &kMeasureVerticalAlignKeywords,
        &kStrokeLinejoinKeywords,
        &kTextareaHorizontalAlignKeywords,
        &kTextareaVerticalAlignKeywords,
        &kWrapInfluenceOnPositionKeywords,
        &kHorizontalPosKeywords,
        &kHorizontalRelKeywords,
        &kOverflowBehaviorKeywords,
        &kRepeatKeywords,
        &kRunThroughKeywords,
        &kWrapKeywords,
        &kStrokeKeywords,
        &kWrapContourModeKeywords,
        &kFillRuleKeywords,
        &kTextAnimationKeywords,
        &kTextAnimationDirectionKeywords,
        &kFontFamilyGenericKeywords,
        &kFontPitchKeywords,
        &kFontStyleKeywords,
        &kFontWeightKeywords,
        &kTabTypeKeywords,
        &kLeaderTypeKeywords,
        &kLineStyleKeywords,
        &kLeaderWidthKeywords,
        &kAdjustmentKeywords,
        &kBackgroundHorizontalPosKeywords,
        &kBackgroundVerticalPosKeywords,
        &kAnchorTypeKeywords,
    };
    // The loop stops at the first table whose rows fail IsKeywordTableOrdered. The result does not
    // say which table that was, so a failing build means inspecting each listed table's rows.
    for (const SKeywordTable* t : tables)
        if (!IsKeywordTableOrdered(t->rows)) return false;
    return true;
}
// The compiler evaluates this check, so an unordered table stops the build instead of making a
// lookup go wrong at run time, and the check costs nothing while the program runs. It compiles
// only while every listed table and IsKeywordTableOrdered can be evaluated as constants.
static_assert(AllTablesOrdered(), "a keyword table of 8 rows or more is out of ordinal order");

// Each row holds the parser's name as a literal text, its table and its one-argument parser over
// that table. The name is not derived from the function, so renaming a parser means editing its
// text here as well.
constexpr SKeywordParserInfo kParsers[] = {
    {"ParseNumFormat", &kNumFormatKeywords, &ParseNumFormat},
    {"ParseTextAlignSource", &kTextAlignSourceKeywords, &ParseTextAlignSource},
    {"ParseTextAlign", &kTextAlignKeywords, &ParseTextAlign},
    {"ParseTextAlignLast", &kTextAlignLastKeywords, &ParseTextAlignLast},
    {"ParseKeepMode", &kKeepModeKeywords, &ParseKeepMode},
    {"ParseHyphenationKeep", &kHyphenationKeepKeywords, &ParseHyphenationKeep},
    {"ParsePrintOrientation", &kPrintOrientationKeywords, &ParsePrintOrientation},
    {"ParseBreak", &kBreakKeywords, &ParseBreak},
    {"ParseLineWidth", &kLineWidthKeywords, &ParseLineWidth},
    {"ParsePunctuationWrap", &kPunctuationWrapKeywords, &ParsePunctuationWrap},
    {"ParseTextAutospace", &kTextAutospaceKeywords, &ParseTextAutospace},
    {"ParseLineBreak", &kLineBreakKeywords, &ParseLineBreak},
    {"ParseVerticalAlign", &kVerticalAlignKeywords, &ParseVerticalAlign},
    {"ParseWritingMode", &kWritingModeKeywords, &ParseWritingMode},
    {"ParsePrintPageOrder", &kPrintPageOrderKeywords, &ParsePrintPageOrder},
    {"ParseTableCentering", &kTableCenteringKeywords, &ParseTableCentering},
    {"ParseFontVariant", &kFontVariantKeywords, &ParseFontVariant},
    {"ParseTextTransform", &kTextTransformKeywords, &ParseTextTransform},
    {"ParseTextPositionKeyword", &kTextPositionKeywordKeywords, &ParseTextPositionKeyword},
    {"ParseTextRotationScale", &kTextRotationScaleKeywords, &ParseTextRotationScale},
    {"ParseScriptType", &kScriptTypeKeywords, &ParseScriptType},
    {"ParsePrintItem", &kPrintItemKeywords, &ParsePrintItem},
    {"ParseFontRelief", &kFontReliefKeywords, &ParseFontRelief},
    {"ParseLineMode", &kLineModeKeywords, &ParseLineMode},
    {"ParseTextCombine", &kTextCombineKeywords, &ParseTextCombine},
    {"ParseEmphasisStyle", &kEmphasisStyleKeywords, &ParseEmphasisStyle},
    {"ParseEmphasisPosition", &kEmphasisPositionKeywords, &ParseEmphasisPosition},
    {"ParseRubyAlign", &kRubyAlignKeywords, &ParseRubyAlign},
    {"ParseTextDisplay", &kTextDisplayKeywords, &ParseTextDisplay},
    {"ParseNotesStartNumberingAt", &kNotesStartNumberingAtKeywords, &ParseNotesStartNumberingAt},
    {"ParseFootnotesPosition", &kFootnotesPositionKeywords, &ParseFootnotesPosition},
    {"ParseVerticalPos", &kVerticalPosKeywords, &ParseVerticalPos},
    {"ParseVerticalRel", &kVerticalRelKeywords, &ParseVerticalRel},
    {"ParseTableAlign", &kTableAlignKeywords, &ParseTableAlign},
    {"ParseBorderModel", &kBorderModelKeywords, &ParseBorderModel},
    {"ParseDirection", &kDirectionKeywords, &ParseDirection},
    {"ParseGlyphOrientationVertical", &kGlyphOrientationVerticalKeywords, &ParseGlyphOrientationVertical},
    {"ParseWrapOption", &kWrapOptionKeywords, &ParseWrapOption},
    {"ParseRotationAlign", &kRotationAlignKeywords, &ParseRotationAlign},
    {"ParseCellProtect", &kCellProtectKeywords, &ParseCellProtect},
    {"ParseLayoutGridMode", &kLayoutGridModeKeywords, &ParseLayoutGridMode},
    {"ParseEnabled", &kEnabledKeywords, &ParseEnabled},
    {"ParseEdgeRoundingMode", &kEdgeRoundingModeKeywords, &ParseEdgeRoundingMode},
    {"ParseLightingMode", &kLightingModeKeywords, &ParseLightingMode},
    {"ParseNormalsDirection", &kNormalsDirectionKeywords, &ParseNormalsDirection},
    {"ParseNormalsKind", &kNormalsKindKeywords, &ParseNormalsKind},
    {"ParseVisibility", &kVisibilityKeywords, &ParseVisibility},
    {"ParseTextureGenerationMode", &kTextureGenerationModeKeywords, &ParseTextureGenerationMode},
    {"ParseTextureKind", &kTextureKindKeywords, &ParseTextureKind},
    {"ParseTextureMode", &kTextureModeKeywords, &ParseTextureMode},
    {"ParseCaptionAngleType", &kCaptionAngleTypeKeywords, &ParseCaptionAngleType},
    {"ParseCaptionEscapeDirection", &kCaptionEscapeDirectionKeywords, &ParseCaptionEscapeDirection},
    {"ParseCaptionType", &kCaptionTypeKeywords, &ParseCaptionType},
    {"ParseColorMode", &kColorModeKeywords, &ParseColorMode},
    {"ParseFillImageRefPoint", &kFillImageRefPointKeywords, &ParseFillImageRefPoint},
    {"ParseMeasureAlign", &kMeasureAlignKeywords, &ParseMeasureAlign},
    {"ParseMeasureVerticalAlign", &kMeasureVerticalAlignKeywords, &ParseMeasureVerticalAlign},
    {"ParseStrokeLinejoin", &kStrokeLinejoinKeywords, &ParseStrokeLinejoin},
    {"ParseTextareaHorizontalAlign", &kTextareaHorizontalAlignKeywords, &ParseTextareaHorizontalAlign},
    {"ParseTextareaVerticalAlign", &kTextareaVerticalAlignKeywords, &ParseTextareaVerticalAlign},
    {"ParseWrapInfluenceOnPosition", &kWrapInfluenceOnPositionKeywords, &ParseWrapInfluenceOnPosition},
    {"ParseHorizontalPos", &kHorizontalPosKeywords, &ParseHorizontalPos},
    {"ParseHorizontalRel", &kHorizontalRelKeywords, &ParseHorizontalRel},
    {"ParseOverflowBehavior", &kOverflowBehaviorKeywords, &ParseOverflowBehavior},
    {"ParseRepeat", &kRepeatKeywords, &ParseRepeat},
    {"ParseRunThrough", &kRunThroughKeywords, &ParseRunThrough},
    {"ParseWrap", &kWrapKeywords, &ParseWrap},
    {"ParseStroke", &kStrokeKeywords, &ParseStroke},
    {"ParseWrapContourMode", &kWrapContourModeKeywords, &ParseWrapContourMode},
    {"ParseFillRule", &kFillRuleKeywords, &ParseFillRule},
    {"ParseTextAnimation", &kTextAnimationKeywords, &ParseTextAnimation},
    {"ParseTextAnimationDirection", &kTextAnimationDirectionKeywords, &ParseTextAnimationDirection},
    {"ParseFontFamilyGeneric", &kFontFamilyGenericKeywords, &ParseFontFamilyGeneric},
    {"ParseFontPitch", &kFontPitchKeywords, &ParseFontPitch},
    {"ParseFontStyle", &kFontStyleKeywords, &ParseFontStyle},
    {"ParseFontWeight", &kFontWeightKeywords, &ParseFontWeight},
    {"ParseTabType", &kTabTypeKeywords, &ParseTabType},
    {"ParseLeaderType", &kLeaderTypeKeywords, &ParseLeaderType},
    {"ParseLineStyle", &kLineStyleKeywords, &ParseLineStyle},
    {"ParseLeaderWidth", &kLeaderWidthKeywords, nullptr},
    {"ParseAdjustment", &kAdjustmentKeywords, &ParseAdjustment},
    {"ParseBackgroundHorizontalPos", &kBackgroundHorizontalPosKeywords, &ParseBackgroundHorizontalPos},
    {"ParseBackgroundVerticalPos", &kBackgroundVerticalPosKeywords, &ParseBackgroundVerticalPos},
    {"ParseAnchorType", &kAnchorTypeKeywords, &ParseAnchorType},
};

}  // namespace

// This parser, like every one below, forwards the text unchanged to its own table's Parse and adds
// no checks of its own. A null text or a word missing from the table is therefore handled by
// Parse, the same way for every parser.
int32_t ParseNumFormat(const char16_t* text) {
    return kNumFormatKeywords.Parse(text);
}
int32_t ParseTextAlignSource(const char16_t* text) {
    return kTextAlignSourceKeywords.Parse(text);
}
int32_t ParseTextAlign(const char16_t* text) {
    return kTextAlignKeywords.Parse(text);
}
int32_t ParseTextAlignLast(const char16_t* text) {
    return kTextAlignLastKeywords.Parse(text);
}
int32_t ParseKeepMode(const char16_t* text) {
    return kKeepModeKeywords.Parse(text);
}
int32_t ParseHyphenationKeep(const char16_t* text) {
    return kHyphenationKeepKeywords.Parse(text);
}
int32_t ParsePrintOrientation(const char16_t* text) {
    return kPrintOrientationKeywords.Parse(text);
}
int32_t ParseBreak(const char16_t* text) {
    return kBreakKeywords.Parse(text);
}
int32_t ParseLineWidth(const char16_t* text) {
    return kLineWidthKeywords.Parse(text);
}
int32_t ParsePunctuationWrap(const char16_t* text) {
    return kPunctuationWrapKeywords.Parse(text);
}
int32_t ParseTextAutospace(const char16_t* text) {
    return kTextAutospaceKeywords.Parse(text);
}
int32_t ParseLineBreak(const char16_t* text) {
    return kLineBreakKeywords.Parse(text);
}
int32_t ParseVerticalAlign(const char16_t* text) {
    return kVerticalAlignKeywords.Parse(text);
}
int32_t ParseWritingMode(const char16_t* text) {
    return kWritingModeKeywords.Parse(text);
}
int32_t ParsePrintPageOrder(const char16_t* text) {
    return kPrintPageOrderKeywords.Parse(text);
}
int32_t ParseTableCentering(const char16_t* text) {
    return kTableCenteringKeywords.Parse(text);
}
int32_t ParseFontVariant(const char16_t* text) {
    return kFontVariantKeywords.Parse(text);
}
int32_t ParseTextTransform(const char16_t* text) {
    return kTextTransformKeywords.Parse(text);
}
int32_t ParseTextPositionKeyword(const char16_t* text) {
    return kTextPositionKeywordKeywords.Parse(text);
}
int32_t ParseTextRotationScale(const char16_t* text) {
    return kTextRotationScaleKeywords.Parse(text);
}
int32_t ParseScriptType(const char16_t* text) {
    return kScriptTypeKeywords.Parse(text);
}
// Its codes 1 to 8 are the ones PrintFlagAddress turns into flags. ParsePrintList reads the same
// table through Parse on a view, so this function and the list parser agree word for word.
int32_t ParsePrintItem(const char16_t* text) {
    return kPrintItemKeywords.Parse(text);
}
int32_t ParseFontRelief(const char16_t* text) {
    return kFontReliefKeywords.Parse(text);
}
int32_t ParseLineMode(const char16_t* text) {
    return kLineModeKeywords.Parse(text);
}
int32_t ParseTextCombine(const char16_t* text) {
    return kTextCombineKeywords.Parse(text);
}
// ParseTextEmphasize reads this same table directly on the part before the first blank, so a
// one-word emphasis text gets the style this returns for that word.
int32_t ParseEmphasisStyle(const char16_t* text) {
    return kEmphasisStyleKeywords.Parse(text);
}
// ParseTextEmphasize gives a text without a blank the position this returns for a null text,
// through the same table.
int32_t ParseEmphasisPosition(const char16_t* text) {
    return kEmphasisPositionKeywords.Parse(text);
}
int32_t ParseRubyAlign(const char16_t* text) {
    return kRubyAlignKeywords.Parse(text);
}
int32_t ParseTextDisplay(const char16_t* text) {
    return kTextDisplayKeywords.Parse(text);
}
int32_t ParseNotesStartNumberingAt(const char16_t* text) {
    return kNotesStartNumberingAtKeywords.Parse(text);
}
int32_t ParseFootnotesPosition(const char16_t* text) {
    return kFootnotesPositionKeywords.Parse(text);
}
// This reads kVerticalPosKeywords, not the background-image table that ParseBackgroundPosition
// reaches through ParseBackgroundVerticalPos.
int32_t ParseVerticalPos(const char16_t* text) {
    return kVerticalPosKeywords.Parse(text);
}
int32_t ParseVerticalRel(const char16_t* text) {
    return kVerticalRelKeywords.Parse(text);
}
int32_t ParseTableAlign(const char16_t* text) {
    return kTableAlignKeywords.Parse(text);
}
int32_t ParseBorderModel(const char16_t* text) {
    return kBorderModelKeywords.Parse(text);
}
int32_t ParseDirection(const char16_t* text) {
    return kDirectionKeywords.Parse(text);
}
int32_t ParseGlyphOrientationVertical(const char16_t* text) {
    return kGlyphOrientationVerticalKeywords.Parse(text);
}
int32_t ParseWrapOption(const char16_t* text) {
    return kWrapOptionKeywords.Parse(text);
}
int32_t ParseRotationAlign(const char16_t* text) {
    return kRotationAlignKeywords.Parse(text);
}
int32_t ParseCellProtect(const char16_t* text) {
    return kCellProtectKeywords.Parse(text);
}
int32_t ParseLayoutGridMode(const char16_t* text) {
    return kLayoutGridModeKeywords.Parse(text);
}
int32_t ParseEnabled(const char16_t* text) {
    return kEnabledKeywords.Parse(text);
}
int32_t ParseEdgeRoundingMode(const char16_t* text) {
    return kEdgeRoundingModeKeywords.Parse(text);
}
int32_t ParseLightingMode(const char16_t* text) {
    return kLightingModeKeywords.Parse(text);
}
int32_t ParseNormalsDirection(const char16_t* text) {
    return kNormalsDirectionKeywords.Parse(text);
}
int32_t ParseNormalsKind(const char16_t* text) {
    return kNormalsKindKeywords.Parse(text);
}
int32_t ParseVisibility(const char16_t* text) {
    return kVisibilityKeywords.Parse(text);
}
int32_t ParseTextureGenerationMode(const char16_t* text) {
    return kTextureGenerationModeKeywords.Parse(text);
}
int32_t ParseTextureKind(const char16_t* text) {
    return kTextureKindKeywords.Parse(text);
}
int32_t ParseTextureMode(const char16_t* text) {
    return kTextureModeKeywords.Parse(text);
}
int32_t ParseCaptionAngleType(const char16_t* text) {
    return kCaptionAngleTypeKeywords.Parse(text);
}
int32_t ParseCaptionEscapeDirection(const char16_t* text) {
    return kCaptionEscapeDirectionKeywords.Parse(text);
}
int32_t ParseCaptionType(const char16_t* text) {
    return kCaptionTypeKeywords.Parse(text);
}
int32_t ParseColorMode(const char16_t* text) {
    return kColorModeKeywords.Parse(text);
}
int32_t ParseFillImageRefPoint(const char16_t* text) {
    return kFillImageRefPointKeywords.Parse(text);
}
int32_t ParseMeasureAlign(const char16_t* text) {
    return kMeasureAlignKeywords.Parse(text);
}
int32_t ParseMeasureVerticalAlign(const char16_t* text) {
    return kMeasureVerticalAlignKeywords.Parse(text);
}
int32_t ParseStrokeLinejoin(const char16_t* text) {
    return kStrokeLinejoinKeywords.Parse(text);
}
int32_t ParseTextareaHorizontalAlign(const char16_t* text) {
    return kTextareaHorizontalAlignKeywords.Parse(text);
}
int32_t ParseTextareaVerticalAlign(const char16_t* text) {
    return kTextareaVerticalAlignKeywords.Parse(text);
}
int32_t ParseWrapInfluenceOnPosition(const char16_t* text) {
    return kWrapInfluenceOnPositionKeywords.Parse(text);
}
// This reads kHorizontalPosKeywords, not the table behind ParseBackgroundHorizontalPos, so the two
// do not share codes by construction.
int32_t ParseHorizontalPos(const char16_t* text) {
    return kHorizontalPosKeywords.Parse(text);
}
int32_t ParseHorizontalRel(const char16_t* text) {
    return kHorizontalRelKeywords.Parse(text);
}
int32_t ParseOverflowBehavior(const char16_t* text) {
    return kOverflowBehaviorKeywords.Parse(text);
}
int32_t ParseRepeat(const char16_t* text) {
    return kRepeatKeywords.Parse(text);
}
int32_t ParseRunThrough(const char16_t* text) {
    return kRunThroughKeywords.Parse(text);
}
int32_t ParseWrap(const char16_t* text) {
    return kWrapKeywords.Parse(text);
}
int32_t ParseStroke(const char16_t* text) {
    return kStrokeKeywords.Parse(text);
}
int32_t ParseWrapContourMode(const char16_t* text) {
    return kWrapContourModeKeywords.Parse(text);
}
int32_t ParseFillRule(const char16_t* text) {
    return kFillRuleKeywords.Parse(text);
}
int32_t ParseTextAnimation(const char16_t* text) {
    return kTextAnimationKeywords.Parse(text);
}
int32_t ParseTextAnimationDirection(const char16_t* text) {
    return kTextAnimationDirectionKeywords.Parse(text);
}
int32_t ParseFontFamilyGeneric(const char16_t* text) {
    return kFontFamilyGenericKeywords.Parse(text);
}
int32_t ParseFontPitch(const char16_t* text) {
    return kFontPitchKeywords.Parse(text);
}
int32_t ParseFontStyle(const char16_t* text) {
    return kFontStyleKeywords.Parse(text);
}
int32_t ParseFontWeight(const char16_t* text) {
    return kFontWeightKeywords.Parse(text);
}
int32_t ParseTabType(const char16_t* text) {
    return kTabTypeKeywords.Parse(text);
}
// Leader width has no counterpart here. ParseLeaderWidth in CompoundValues.cpp looks its keywords
// up in kLeaderWidthRows through LookupKeyword, not through a Parse of kLeaderWidthKeywords.
int32_t ParseLeaderType(const char16_t* text) {
    return kLeaderTypeKeywords.Parse(text);
}
int32_t ParseLineStyle(const char16_t* text) {
    return kLineStyleKeywords.Parse(text);
}
int32_t ParseAdjustment(const char16_t* text) {
    return kAdjustmentKeywords.Parse(text);
}
// ParseBackgroundPosition calls this with the horizontal word, or with null when the text holds
// only a word beginning with 'b', 'c' or 't'. Its answer for null is therefore the horizontal code
// reported in that case.
int32_t ParseBackgroundHorizontalPos(const char16_t* text) {
    return kBackgroundHorizontalPosKeywords.Parse(text);
}
// ParseBackgroundPosition sends any first word beginning with 'b', 'c' or 't' here, even one this
// table does not hold. For example, "cow left" passes "cow", and the result is whatever Parse
// gives for an unknown word.
int32_t ParseBackgroundVerticalPos(const char16_t* text) {
    return kBackgroundVerticalPosKeywords.Parse(text);
}
int32_t ParseAnchorType(const char16_t* text) {
    return kAnchorTypeKeywords.Parse(text);
}

// The span views kParsers, which lives for the whole program, so it never dangles, and its rows
// come in the order above. The ParseLeaderWidth row holds a null function because ParseLeaderWidth
// takes three arguments and answers bool. Any caller that invokes the stored function must test it
// first.
std::span<const SKeywordParserInfo> AllKeywordParsers() noexcept {
    return kParsers;
}
