// COOStylePropertiesElement: the base of every style property element
// ("style:text-properties", "style:paragraph-properties", ...).
//
// It gives them per-attribute inheritance (an attribute the element lacks is taken from
// the same-named property element of the parent style, then its parent, up to the
// family's default style), and a family of getters that read one attribute (or a fixed
// group) through that inheritance and write the parsed value into a record field. A kind
// names the getter of each record field in its row table (Properties/PropertyKit.h).
//
// The getters' absent values (nothing along the chain supplies the attribute and clear is
// set): keyword -> the table's value for no text, colour -> 1 (transparent), bool -> true,
// integer -> 0, text -> null, length -> unchanged. A property element whose parent is not a
// style (or whose style has no family) supplies nothing: its getters write nothing at all.
//
// Four-sided values ("fo:margin" and "fo:margin-left" ...): the nearer definition wins,
// and at equal depth the side wins over its shorthand, as the document format defines.
//
// Every inherited lookup examines at most kMaxChainStyles styles (one budget per lookup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Resolve/StyleRecords.h"
#include "styles/ValueParsers/KeywordParsers.h"

class COOStyleElement;
class COOStylePropertiesElement;

using KeywordParser = int32_t (*)(const char16_t* text);

class COOStylePropertiesElement : public TStyleChangeNotifier<CXMLAttributesElement> {
    RUNTIME_CLASS_DECLARE(COOStylePropertiesElement)
public:
    // Fills the kind's record (its row table, Properties/PropertyKit.h).
    virtual bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) = 0;
    // The kind bit; 0 for elements that ResolveStyle does not fill directly.
    virtual uint32_t GetPropertyKind() const { return 0; }
    // The style whose property element this is (the parent as a style), or null.
    virtual COOStyleElement* GetOwningStyle() const;

    // The nearest element along the chain carrying attribute `name` (see the header top).
    // outDepth counts parent steps (0: this element). Nothing is written when the element
    // has no owning style or no family.
    bool GetAttributeInherited(std::u16string_view name, const char16_t** out, bool inherit, int32_t family,
                               CXMLAttributesElement** outElement, int32_t* outDepth, bool clearFirst);
    // The nearest child named `childName` of this element or, with inherit, of the
    // same-named property elements along the chain.
    CXMLAttributesElement* FindChildInherited(std::u16string_view childName, bool inherit, int32_t family,
                                              int32_t* outIndex, CXMLAttributesElement** outElement, int32_t* outDepth);

    // Result of an inherited lookup: whether the owning style and family allowed one.
    enum class ELookup {
        kInvalid,
        kNotFound,
        kFound
    };
    ELookup Lookup(std::u16string_view name, bool inherit, int32_t family, const char16_t** text,
                   int32_t* depth = nullptr);

    // ---- getters (see the header top for absent values) ----
    bool GetKeyword(const char16_t* name, int32_t* d, KeywordParser parser, bool inherit, bool clear, int32_t family);

    // ---- keyword getters: GetKeyword with one keyword table each (ValueParsers/KeywordParsers.h);
    // the row tables name them ----
#define NIMBREL_KEYWORD_GETTER(Getter, Parser)                                                \
    bool Getter(const char16_t* name, int32_t* d, bool inherit, bool clear, int32_t family) { \
        return GetKeyword(name, d, &Parser, inherit, clear, family);                          \
    }
    NIMBREL_KEYWORD_GETTER(GetNumFormat, ParseNumFormat)
    NIMBREL_KEYWORD_GETTER(GetTextAlignSource, ParseTextAlignSource)
    NIMBREL_KEYWORD_GETTER(GetTextAlign, ParseTextAlign)
    NIMBREL_KEYWORD_GETTER(GetTextAlignLast, ParseTextAlignLast)
    NIMBREL_KEYWORD_GETTER(GetKeepMode, ParseKeepMode)
    NIMBREL_KEYWORD_GETTER(GetHyphenationKeep, ParseHyphenationKeep)
    NIMBREL_KEYWORD_GETTER(GetTabType, ParseTabType)
    NIMBREL_KEYWORD_GETTER(GetPrintOrientation, ParsePrintOrientation)
    NIMBREL_KEYWORD_GETTER(GetLineType, ParseLeaderType)
    NIMBREL_KEYWORD_GETTER(GetLineStyle, ParseLineStyle)
    NIMBREL_KEYWORD_GETTER(GetBreak, ParseBreak)
    NIMBREL_KEYWORD_GETTER(GetLineWidth, ParseLineWidth)
    NIMBREL_KEYWORD_GETTER(GetRepeat, ParseRepeat)
    NIMBREL_KEYWORD_GETTER(GetBackgroundHorizontalPosition, ParseBackgroundHorizontalPos)
    NIMBREL_KEYWORD_GETTER(GetBackgroundVerticalPosition, ParseBackgroundVerticalPos)
    NIMBREL_KEYWORD_GETTER(GetPunctuationWrap, ParsePunctuationWrap)
    NIMBREL_KEYWORD_GETTER(GetTextAutospace, ParseTextAutospace)
    NIMBREL_KEYWORD_GETTER(GetLineBreak, ParseLineBreak)
    NIMBREL_KEYWORD_GETTER(GetVerticalAlign, ParseVerticalAlign)
    NIMBREL_KEYWORD_GETTER(GetWritingMode, ParseWritingMode)
    NIMBREL_KEYWORD_GETTER(GetPrintPageOrder, ParsePrintPageOrder)
    NIMBREL_KEYWORD_GETTER(GetTableCentering, ParseTableCentering)
    NIMBREL_KEYWORD_GETTER(GetFontVariant, ParseFontVariant)
    NIMBREL_KEYWORD_GETTER(GetTextTransform, ParseTextTransform)
    NIMBREL_KEYWORD_GETTER(GetFontFamilyGeneric, ParseFontFamilyGeneric)
    NIMBREL_KEYWORD_GETTER(GetTextRotationScale, ParseTextRotationScale)
    NIMBREL_KEYWORD_GETTER(GetFontPitch, ParseFontPitch)
    NIMBREL_KEYWORD_GETTER(GetScriptType, ParseScriptType)
    NIMBREL_KEYWORD_GETTER(GetFontStyle, ParseFontStyle)
    NIMBREL_KEYWORD_GETTER(GetFontRelief, ParseFontRelief)
    NIMBREL_KEYWORD_GETTER(GetFontWeight, ParseFontWeight)
    NIMBREL_KEYWORD_GETTER(GetLineMode, ParseLineMode)
    NIMBREL_KEYWORD_GETTER(GetTextCombine, ParseTextCombine)
    NIMBREL_KEYWORD_GETTER(GetRubyPosition, ParseEmphasisPosition)
    NIMBREL_KEYWORD_GETTER(GetRubyAlign, ParseRubyAlign)
    NIMBREL_KEYWORD_GETTER(GetNotesStartNumberingAt, ParseNotesStartNumberingAt)
    NIMBREL_KEYWORD_GETTER(GetFootnotesPosition, ParseFootnotesPosition)
    NIMBREL_KEYWORD_GETTER(GetVerticalRelation, ParseVerticalRel)
    NIMBREL_KEYWORD_GETTER(GetTableAlign, ParseTableAlign)
    NIMBREL_KEYWORD_GETTER(GetBorderModel, ParseBorderModel)
    NIMBREL_KEYWORD_GETTER(GetDirection, ParseDirection)
    NIMBREL_KEYWORD_GETTER(GetGlyphOrientationVertical, ParseGlyphOrientationVertical)
    NIMBREL_KEYWORD_GETTER(GetWrapOption, ParseWrapOption)
    NIMBREL_KEYWORD_GETTER(GetRotationAlign, ParseRotationAlign)
    NIMBREL_KEYWORD_GETTER(GetCellProtect, ParseCellProtect)
    NIMBREL_KEYWORD_GETTER(GetPrintItem, ParsePrintItem)
    NIMBREL_KEYWORD_GETTER(GetAdjustment, ParseAdjustment)
    NIMBREL_KEYWORD_GETTER(GetLayoutGridMode, ParseLayoutGridMode)
    NIMBREL_KEYWORD_GETTER(GetEnabledFlag, ParseEnabled)
    NIMBREL_KEYWORD_GETTER(GetEdgeRoundingMode, ParseEdgeRoundingMode)
    NIMBREL_KEYWORD_GETTER(GetLightingMode, ParseLightingMode)
    NIMBREL_KEYWORD_GETTER(GetNormalsDirection, ParseNormalsDirection)
    NIMBREL_KEYWORD_GETTER(GetNormalsKind, ParseNormalsKind)
    NIMBREL_KEYWORD_GETTER(GetVisibility, ParseVisibility)
    NIMBREL_KEYWORD_GETTER(GetTextureGenerationMode, ParseTextureGenerationMode)
    NIMBREL_KEYWORD_GETTER(GetTextureKind, ParseTextureKind)
    NIMBREL_KEYWORD_GETTER(GetTextureMode, ParseTextureMode)
    NIMBREL_KEYWORD_GETTER(GetCaptionAngleType, ParseCaptionAngleType)
    NIMBREL_KEYWORD_GETTER(GetCaptionEscapeDirection, ParseCaptionEscapeDirection)
    NIMBREL_KEYWORD_GETTER(GetCaptionType, ParseCaptionType)
    NIMBREL_KEYWORD_GETTER(GetColorMode, ParseColorMode)
    NIMBREL_KEYWORD_GETTER(GetFillImageRefPoint, ParseFillImageRefPoint)
    NIMBREL_KEYWORD_GETTER(GetMeasureAlign, ParseMeasureAlign)
    NIMBREL_KEYWORD_GETTER(GetMeasureVerticalAlign, ParseMeasureVerticalAlign)
    NIMBREL_KEYWORD_GETTER(GetStrokeLinejoin, ParseStrokeLinejoin)
    NIMBREL_KEYWORD_GETTER(GetTextareaHorizontalAlign, ParseTextareaHorizontalAlign)
    NIMBREL_KEYWORD_GETTER(GetTextareaVerticalAlign, ParseTextareaVerticalAlign)
    NIMBREL_KEYWORD_GETTER(GetWrapInfluenceOnPosition, ParseWrapInfluenceOnPosition)
    NIMBREL_KEYWORD_GETTER(GetHorizontalRelation, ParseHorizontalRel)
    NIMBREL_KEYWORD_GETTER(GetOverflowBehavior, ParseOverflowBehavior)
    NIMBREL_KEYWORD_GETTER(GetRunThrough, ParseRunThrough)
    NIMBREL_KEYWORD_GETTER(GetWrap, ParseWrap)
    NIMBREL_KEYWORD_GETTER(GetStroke, ParseStroke)
    NIMBREL_KEYWORD_GETTER(GetWrapContourMode, ParseWrapContourMode)
    NIMBREL_KEYWORD_GETTER(GetFillRule, ParseFillRule)
    NIMBREL_KEYWORD_GETTER(GetAnchorType, ParseAnchorType)
    NIMBREL_KEYWORD_GETTER(GetTextAnimation, ParseTextAnimation)
    NIMBREL_KEYWORD_GETTER(GetTextAnimationDirection, ParseTextAnimationDirection)
#undef NIMBREL_KEYWORD_GETTER

    bool GetColor(const char16_t* name, uint32_t* d, bool inherit, bool clear, int32_t family);
    bool GetBoolean(const char16_t* name, bool* d, bool inherit, bool clear, int32_t family);
    bool GetInteger(const char16_t* name, int32_t* d, bool inherit, bool clear, int32_t family);
    // For a kind's own getter of an integer that one keyword stands for ("continue",
    // "no-limit"): the keyword gives `keywordValue`, any other text its leading integer, an
    // absent value with `clear` also `keywordValue`. A null destination only looks the
    // value up (true).
    bool GetIntegerOrKeyword(const char16_t* name, int32_t* destination, std::u16string_view keyword,
                             int32_t keywordValue, bool inherit, bool clear, int32_t family);
    bool GetString(const char16_t* name, SStyleText* d, bool inherit, bool clear, int32_t family);
    bool GetLength(const char16_t* name, SLengthValue* d, bool inherit, bool clear, int32_t family);
    bool GetLengthDouble(const char16_t* name, SLengthDouble* d, bool inherit, bool clear, int32_t family);
    bool GetLengthUnit(const char16_t* name, ELengthUnit* d, bool inherit, bool clear, int32_t family);
    bool GetLineWidthTriple(const char16_t* name, SLengthTriple* d, bool inherit, bool clear, int32_t family);
    bool GetLetterSpacing(const char16_t* name, SLetterSpacing* d, bool inherit, bool clear, int32_t family);
    bool GetTextPosition(const char16_t* name, STextPosition* d, bool inherit, bool clear, int32_t family);
    bool GetTextEmphasize(const char16_t* name, STextEmphasis* d, bool inherit, bool clear, int32_t family);
    bool GetZeroValue(const char16_t* name, int32_t* d, bool inherit, bool clear, int32_t family);
    bool GetTileRepeatOffset(const char16_t* name, STileRepeatOffset* d, bool inherit, bool clear, int32_t family);
    bool GetNumberPrefixSuffix(SNumberFormat* d, bool inherit, bool clear, int32_t family);
    bool GetNumberFormat(const char16_t* label, SNumberFormat* d, bool inherit, bool clear, int32_t family);
    bool GetPrintFlags(const char16_t* label, SPrintFlags* d, bool inherit, bool clear, int32_t family);
    bool GetVerticalPosition(const char16_t* label, SPositionAndOffset* d, bool inherit, bool clear, int32_t family);
    bool GetHorizontalPosition(const char16_t* label, SPositionAndOffset* d, bool inherit, bool clear, int32_t family);
    bool GetTextDisplay(const char16_t* label, STextDisplay* d, bool inherit, bool clear, int32_t family);
    bool GetSize(const char16_t* label, SLengthPair* d, bool inherit, bool clear, int32_t family);
    bool GetSectionMargins(const char16_t* label, SLengthPair* d, bool inherit, bool clear, int32_t family);
    bool GetBorders(const char16_t* shorthand, SFourBorders* d, bool inherit, bool clear, int32_t family);
    bool GetFourSideLengths(const char16_t* shorthand, SFourSides* d, bool inherit, bool clear, int32_t family);
    bool GetBorderLineWidths(const char16_t* shorthand, SBorderLineWidths* d, bool inherit, bool clear, int32_t family);
    bool GetBackgroundImage(const char16_t* label, SBackgroundImage* d, bool inherit, bool clear, int32_t family);
    bool GetDropCap(const char16_t* label, SDropCap* d, bool inherit, bool clear, int32_t family);
    bool GetTabStops(const char16_t* label, STabStops* d, bool inherit, bool clear, int32_t family);
    bool GetColumns(const char16_t* label, SColumns* d, bool inherit, bool clear, int32_t family);
    bool GetFootnoteSeparator(const char16_t* label, SFootnoteSeparator* d, bool inherit, bool clear, int32_t family);
    bool GetNotesConfiguration(const char16_t* label, SNotesConfiguration* d, bool inherit, bool clear, int32_t family);

    // "fo:line-height" / "fo:letter-spacing" / "style:text-position" texts ("normal" or no
    // text: normal with the height or spacing unset).
    static bool ParseLineHeight(const char16_t* text, SLineHeight* out);
    static bool ParseLetterSpacing(const char16_t* text, SLetterSpacing* out);
    static bool ParseTextPosition(const char16_t* text, STextPosition* out);

    // The walks with an explicit budget (styles still to examine).
    bool GetAttributeInheritedBudget(std::u16string_view name, const char16_t** out, bool inherit, int32_t family,
                                     CXMLAttributesElement** outElement, int32_t* outDepth, bool clearFirst,
                                     int32_t& budget);

    // Paragraph lengths that may be a percentage of the parent style's value ("fo:margin-*",
    // "fo:text-indent"): the nearest definition (at equal depth a side before its
    // shorthand) is taken; a percentage is applied to the value the parent style resolves
    // for the same attribute, and so on up the chain (the parent walk ignores `inherit`: a
    // percentage always refers to the parent style). A chain of percentages without a length
    // above it resolves to {0, cm}. Absent: unchanged, like every length.
    bool GetParentRelativeLength(const char16_t* name, SLengthValue* d, bool inherit, bool clear, int32_t family);
    bool GetParentRelativeMargins(const char16_t* shorthand, SFourSides* d, bool inherit, bool clear, int32_t family);

    // "fo:line-height", "style:line-height-at-least" and "style:line-spacing" of a paragraph:
    // the nearest element of the chain that defines any of them decides all three, so a
    // child's line spacing replaces a parent's line height. What that element does not
    // define is absent: lineHeight {normal, kUnsetLength}, the other two kUnsetLength (unit
    // none), never confused with a zero length. Nothing along the chain: all three absent
    // when clearing, else unchanged.
    bool GetLineHeight(const char16_t* label, SParagraphProperties* d, bool inherit, bool clear, int32_t family);

private:
    // The walk up the chain shared by every inherited lookup: visit(element, depth) for this
    // element and then the same-named property element of each parent style, nearest
    // first, until it answers true (then true) or the chain or `budget` ends.
    template <typename Visit>
    bool WalkChain(COOStyleElement* style, bool inherit, int32_t family, int32_t& budget, Visit&& visit);
    // One side of GetParentRelative... (`shorthand` empty for a single attribute).
    ELookup ResolveParentRelative(std::u16string_view name, std::u16string_view shorthand, bool inherit, int32_t family,
                                  SLengthValue* out);

    // Shared body of the four-sided getters: calls write(side index 0..3, text) for each
    // side that gets a value (text may be null when clearing).
    template <typename Write>
    bool FourSided(const char16_t* shorthand, bool inherit, bool clear, int32_t family, Write&& write);
};
