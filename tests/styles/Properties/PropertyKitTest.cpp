// The property kit: every row of every kind's table answers SetAttribute with its typed
// field (or keeps the text), the shared border-line-width group works the same in each
// kind that carries it, every record side reaches its record, and every named keyword
// getter reads the table of its parser.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "styles/Properties/GraphicProperties.h"
#include "styles/Properties/HeaderFooterProperties.h"
#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/SectionRubyListLevel.h"
#include "styles/Properties/TableProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/ValueParsers/KeywordParsers.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// Builds a point-unit length, so the expected values below can be written as plain numbers, such
// as Pt(4) for the text "4pt".
constexpr SLengthValue Pt(float v) {
    return {v, kLengthPt};
}

// Sets every side of the group and reads the typed fields back; then ResetDefaults unsets them.
template <typename T>
void CheckBorderLineWidthGroup(const char16_t* elementName) {
    // The tree supplies the document for the new element. The element is never appended under a
    // style, so only the attributes set below reach it.
    CStyleTree tree;
    CXMLElementHolder holder(NewElement<T>(&tree.Doc(), elementName));
    auto* p = static_cast<T*>(holder.get());
    // Each case links one attribute name to the field of the shared border-line-width record that
    // it fills, through a pointer to member. This lets one loop check all five attributes of every
    // kind.
    struct SCase {
        const char16_t* name;
        SLengthTriple SBorderLineWidthAttributes::*field;
        const char16_t* text;
        SLengthTriple expected;
    };
    // The cases give one, two or three widths. Positions with no width stay kUnsetLength. For
    // example, "4pt" gives {4pt, unset, unset}, and "8pt 9pt" gives {8pt, 9pt, unset}.
    const SCase cases[] = {
        {u"style:border-line-width", &SBorderLineWidthAttributes::all, u"1pt 2pt 3pt", {Pt(1), Pt(2), Pt(3)}},
        {u"style:border-line-width-left",
         &SBorderLineWidthAttributes::left,
         u"4pt",
         {Pt(4), kUnsetLength, kUnsetLength}},
        {u"style:border-line-width-right", &SBorderLineWidthAttributes::right, u"5pt 6pt 7pt", {Pt(5), Pt(6), Pt(7)}},
        {u"style:border-line-width-top", &SBorderLineWidthAttributes::top, u"8pt 9pt", {Pt(8), Pt(9), kUnsetLength}},
        {u"style:border-line-width-bottom", &SBorderLineWidthAttributes::bottom, u"1pt 1pt 1pt", {Pt(1), Pt(1), Pt(1)}},
    };
    for (const SCase& c : cases) {
        // SetAttribute must accept the text and parse it into the typed field right away. The next
        // line reads that field without resolving any style.
        EXPECT_TRUE(p->SetAttribute(c.name, c.text));
        EXPECT_EQ(p->m_borderLineWidths.*c.field, c.expected) << Utf8(c.name);
        // GetAttribute returns the raw text as given, so the element keeps the text alongside the
        // parsed triple.
        const char16_t* stored = nullptr;
        ASSERT_TRUE(p->GetAttribute(c.name, &stored));
        EXPECT_EQ(std::u16string(stored), c.text);
    }
    // ResetDefaults has to unset every one of the five fields, the "all" field included, not only
    // the side set last.
    p->ResetDefaults();
    for (const SCase& c : cases) EXPECT_EQ(p->m_borderLineWidths.*c.field, kUnsetTriple) << Utf8(c.name);
}

// The same group template runs over each kind that has the group. A kind that wires the group
// differently fails here under its own name.
TEST(StylePropertyKit, BorderLineWidthGroupIsSharedByEveryKindThatHasIt) {
    CheckBorderLineWidthGroup<COOStyleParagraphProperties>(u"style:paragraph-properties");
    CheckBorderLineWidthGroup<COOStylePageLayoutProperties>(u"style:page-layout-properties");
    CheckBorderLineWidthGroup<COOStyleHeaderFooterProperties>(u"style:header-footer-properties");
    CheckBorderLineWidthGroup<COOStyleTableCellProperties>(u"style:table-cell-properties");
    CheckBorderLineWidthGroup<COOStyleGraphicProperties>(u"style:graphic-properties");
}

// Every row with an element side takes its text through SetAttribute and keeps it; a
// label is never an attribute of its own.
template <typename T>
void CheckRows(const char16_t* elementName, size_t expectedRecordRows) {
    // The element is made in the tree's document and is not appended, so each row is tested on its
    // own.
    CStyleTree tree;
    CXMLElementHolder holder(NewElement<T>(&tree.Doc(), elementName));
    auto* p = static_cast<T*>(holder.get());
    size_t recordRows = 0;
    // Every row counts toward the record total, whatever its side. Only rows with an element side
    // take part in the set-and-read-back check.
    for (const auto& row : T::PropertyRows()) {
        // Rows with Filler() are the rows that fill the record. Their count must match the number
        // given per kind, so adding or dropping a row shows up as a count mismatch.
        if (row.Filler()) ++recordRows;
        if (row.Side() == T::Row::ESide::kNone) continue;
        // The text "1pt" goes to every row whatever the row's type. SetAttribute has to return
        // true and keep the text even where it is not a valid value for that row.
        EXPECT_TRUE(p->SetAttribute(row.Name().c_str(), u"1pt")) << Utf8(row.Name().view());
        const char16_t* stored = nullptr;
        ASSERT_TRUE(p->GetAttribute(row.Name().c_str(), &stored)) << Utf8(row.Name().view());
        EXPECT_EQ(std::u16string(stored), u"1pt");
    }
    EXPECT_EQ(recordRows, expectedRecordRows) << Utf8(elementName);
}

// Each count here matches the number of fields that the record-table tests number off for that
// kind. Text has 40 and page layout has 30. Paragraph has 37, because its numbered fields run to
// 39.
TEST(StylePropertyKit, EveryRowIsReachable) {
    CheckRows<COOStylePageLayoutProperties>(u"style:page-layout-properties", 30);
    CheckRows<COOStyleHeaderFooterProperties>(u"style:header-footer-properties", 10);
    CheckRows<COOStyleTextProperties>(u"style:text-properties", 40);
    // "fo:line-height", "style:line-height-at-least" and "style:line-spacing" fill the
    // record through one row.
    CheckRows<COOStyleParagraphProperties>(u"style:paragraph-properties", 37);
    CheckRows<COOStyleSectionProperties>(u"style:section-properties", 7);
    CheckRows<COOStyleRubyProperties>(u"style:ruby-properties", 2);
    CheckRows<COOStyleListLevelProperties>(u"style:list-level-properties", 8);
    CheckRows<COOStyleTableProperties>(u"style:table-properties", 15);
    CheckRows<COOStyleTableColumnProperties>(u"style:table-column-properties", 5);
    CheckRows<COOStyleTableRowProperties>(u"style:table-row-properties", 8);
    CheckRows<COOStyleTableCellProperties>(u"style:table-cell-properties", 23);
    CheckRows<COOStyleGraphicProperties>(u"style:graphic-properties", 151);
}


// Each keyword getter of the property elements reads its attribute along the style chain
// through the keyword table of its own parser: every keyword of the table, set on the
// parent style's element, gives that keyword's value; with nothing along the chain and
// clearing, the table's value for no text.
TEST(StylePropertyKit, EveryKeywordGetterReadsTheTableOfItsParser) {
    using E = COOStylePropertiesElement;
    using Getter = bool (E::*)(const char16_t*, int32_t*, bool, bool, int32_t);
    // Each case names a getter, the getter as a member pointer, and the name under which its
    // parser is listed in AllKeywordParsers. Some names do not match, such as GetLineType with
    // ParseLeaderType and GetRubyPosition with ParseEmphasisPosition. This shows that the table,
    // not the getter's name, decides the mapping.
    struct SCase {
        const char* getterName;
        Getter getter;
        std::string_view parserName;
    };
    const SCase cases[] = {
        {"GetNumFormat", &E::GetNumFormat, "ParseNumFormat"},
        {"GetTextAlignSource", &E::GetTextAlignSource, "ParseTextAlignSource"},
        {"GetTextAlign", &E::GetTextAlign, "ParseTextAlign"},
        {"GetTextAlignLast", &E::GetTextAlignLast, "ParseTextAlignLast"},
        {"GetKeepMode", &E::GetKeepMode, "ParseKeepMode"},
        {"GetHyphenationKeep", &E::GetHyphenationKeep, "ParseHyphenationKeep"},
        {"GetTabType", &E::GetTabType, "ParseTabType"},
        {"GetPrintOrientation", &E::GetPrintOrientation, "ParsePrintOrientation"},
        {"GetLineType", &E::GetLineType, "ParseLeaderType"},
        {"GetLineStyle", &E::GetLineStyle, "ParseLineStyle"},
        {"GetBreak", &E::GetBreak, "ParseBreak"},
        {"GetLineWidth", &E::GetLineWidth, "ParseLineWidth"},
        {"GetRepeat", &E::GetRepeat, "ParseRepeat"},
        {"GetBackgroundHorizontalPosition", &E::GetBackgroundHorizontalPosition, "ParseBackgroundHorizontalPos"},
        {"GetBackgroundVerticalPosition", &E::GetBackgroundVerticalPosition, "ParseBackgroundVerticalPos"},
        {"GetPunctuationWrap", &E::GetPunctuationWrap, "ParsePunctuationWrap"},
        {"GetTextAutospace", &E::GetTextAutospace, "ParseTextAutospace"},
        {"GetLineBreak", &E::GetLineBreak, "ParseLineBreak"},
        {"GetVerticalAlign", &E::GetVerticalAlign, "ParseVerticalAlign"},
        {"GetWritingMode", &E::GetWritingMode, "ParseWritingMode"},
        {"GetPrintPageOrder", &E::GetPrintPageOrder, "ParsePrintPageOrder"},
        {"GetTableCentering", &E::GetTableCentering, "ParseTableCentering"},
        {"GetFontVariant", &E::GetFontVariant, "ParseFontVariant"},
        {"GetTextTransform", &E::GetTextTransform, "ParseTextTransform"},
        {"GetFontFamilyGeneric", &E::GetFontFamilyGeneric, "ParseFontFamilyGeneric"},
        {"GetTextRotationScale", &E::GetTextRotationScale, "ParseTextRotationScale"},
        {"GetFontPitch", &E::GetFontPitch, "ParseFontPitch"},
        {"GetScriptType", &E::GetScriptType, "ParseScriptType"},
        {"GetFontStyle", &E::GetFontStyle, "ParseFontStyle"},
        {"GetFontRelief", &E::GetFontRelief, "ParseFontRelief"},
        {"GetFontWeight", &E::GetFontWeight, "ParseFontWeight"},
        {"GetLineMode", &E::GetLineMode, "ParseLineMode"},
        {"GetTextCombine", &E::GetTextCombine, "ParseTextCombine"},
        {"GetRubyPosition", &E::GetRubyPosition, "ParseEmphasisPosition"},
        {"GetRubyAlign", &E::GetRubyAlign, "ParseRubyAlign"},
        {"GetNotesStartNumberingAt", &E::GetNotesStartNumberingAt, "ParseNotesStartNumberingAt"},
        {"GetFootnotesPosition", &E::GetFootnotesPosition, "ParseFootnotesPosition"},
        {"GetVerticalRelation", &E::GetVerticalRelation, "ParseVerticalRel"},
        {"GetTableAlign", &E::GetTableAlign, "ParseTableAlign"},
        {"GetBorderModel", &E::GetBorderModel, "ParseBorderModel"},
        {"GetDirection", &E::GetDirection, "ParseDirection"},
        {"GetGlyphOrientationVertical", &E::GetGlyphOrientationVertical, "ParseGlyphOrientationVertical"},
        {"GetWrapOption", &E::GetWrapOption, "ParseWrapOption"},
        {"GetRotationAlign", &E::GetRotationAlign, "ParseRotationAlign"},
        {"GetCellProtect", &E::GetCellProtect, "ParseCellProtect"},
        {"GetPrintItem", &E::GetPrintItem, "ParsePrintItem"},
        {"GetAdjustment", &E::GetAdjustment, "ParseAdjustment"},
        {"GetLayoutGridMode", &E::GetLayoutGridMode, "ParseLayoutGridMode"},
        {"GetEnabledFlag", &E::GetEnabledFlag, "ParseEnabled"},
        {"GetEdgeRoundingMode", &E::GetEdgeRoundingMode, "ParseEdgeRoundingMode"},
        {"GetLightingMode", &E::GetLightingMode, "ParseLightingMode"},
        {"GetNormalsDirection", &E::GetNormalsDirection, "ParseNormalsDirection"},
        {"GetNormalsKind", &E::GetNormalsKind, "ParseNormalsKind"},
        {"GetVisibility", &E::GetVisibility, "ParseVisibility"},
        {"GetTextureGenerationMode", &E::GetTextureGenerationMode, "ParseTextureGenerationMode"},
        {"GetTextureKind", &E::GetTextureKind, "ParseTextureKind"},
        {"GetTextureMode", &E::GetTextureMode, "ParseTextureMode"},
        {"GetCaptionAngleType", &E::GetCaptionAngleType, "ParseCaptionAngleType"},
        {"GetCaptionEscapeDirection", &E::GetCaptionEscapeDirection, "ParseCaptionEscapeDirection"},
        {"GetCaptionType", &E::GetCaptionType, "ParseCaptionType"},
        {"GetColorMode", &E::GetColorMode, "ParseColorMode"},
        {"GetFillImageRefPoint", &E::GetFillImageRefPoint, "ParseFillImageRefPoint"},
        {"GetMeasureAlign", &E::GetMeasureAlign, "ParseMeasureAlign"},
        {"GetMeasureVerticalAlign", &E::GetMeasureVerticalAlign, "ParseMeasureVerticalAlign"},
        {"GetStrokeLinejoin", &E::GetStrokeLinejoin, "ParseStrokeLinejoin"},
        {"GetTextareaHorizontalAlign", &E::GetTextareaHorizontalAlign, "ParseTextareaHorizontalAlign"},
        {"GetTextareaVerticalAlign", &E::GetTextareaVerticalAlign, "ParseTextareaVerticalAlign"},
        {"GetWrapInfluenceOnPosition", &E::GetWrapInfluenceOnPosition, "ParseWrapInfluenceOnPosition"},
        {"GetHorizontalRelation", &E::GetHorizontalRelation, "ParseHorizontalRel"},
        {"GetOverflowBehavior", &E::GetOverflowBehavior, "ParseOverflowBehavior"},
        {"GetRunThrough", &E::GetRunThrough, "ParseRunThrough"},
        {"GetWrap", &E::GetWrap, "ParseWrap"},
        {"GetStroke", &E::GetStroke, "ParseStroke"},
        {"GetWrapContourMode", &E::GetWrapContourMode, "ParseWrapContourMode"},
        {"GetFillRule", &E::GetFillRule, "ParseFillRule"},
        {"GetAnchorType", &E::GetAnchorType, "ParseAnchorType"},
        {"GetTextAnimation", &E::GetTextAnimation, "ParseTextAnimation"},
        {"GetTextAnimationDirection", &E::GetTextAnimationDirection, "ParseTextAnimationDirection"},
    };
    // The child's own paragraph-properties element never gets the attribute. Every value must come
    // from the parent's element through the style chain.
    CStyleTree tree;
    COOStyleStyle* parent = tree.AddStyle(u"paragraph", u"Parent");
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"Child", u"Parent");
    auto* above = tree.AddProperties<COOStyleParagraphProperties>(parent, u"style:paragraph-properties");
    auto* own = tree.AddProperties<COOStyleParagraphProperties>(child, u"style:paragraph-properties");
    // The attribute name belongs to no row, so the result depends only on the getter's parser and
    // not on any attribute the kind knows.
    constexpr const char16_t* kName = u"test:keyword";
    for (const SCase& c : cases) {
        const SKeywordTable* table = nullptr;
        // The parser's table is looked up by name. If no parser is listed under that name, the
        // ASSERT stops this test rather than checking against a null table.
        for (const SKeywordParserInfo& info : AllKeywordParsers())
            if (c.parserName == info.name) table = info.table;
        ASSERT_NE(table, nullptr) << c.parserName;
        for (const SKeywordEntry& row : table->rows) {
            // Each keyword of the table is written over the same parent attribute in turn, so the
            // child's lookup always sees the keyword of the current row.
            ASSERT_TRUE(above->SetAttribute(kName, std::u16string(row.keyword).c_str()));
            // -12345 is a sentinel that no check expects. If the getter leaves the value
            // untouched, the comparison fails.
            int32_t value = -12345;
            EXPECT_TRUE((own->*c.getter)(kName, &value, true, false, -1));
            // Keywords may share a value; the table's own lookup says which row wins.
            EXPECT_EQ(value, table->Parse(row.keyword)) << c.getterName << " " << Utf8(row.keyword);
        }
        // The attribute is removed so that the next two calls see nothing along the chain. The
        // following case sets it again from its first row.
        ASSERT_TRUE(above->RemoveAttribute(kName));
        int32_t value = -12345;
        // With the fourth argument true, the getter writes the table's fallback even though no
        // text was found anywhere.
        EXPECT_TRUE((own->*c.getter)(kName, &value, true, true, -1));
        EXPECT_EQ(value, table->fallback) << c.getterName;
        value = -12345;
        // With the fourth argument false and nothing found, the getter still returns true but must
        // not write to the output. The sentinel stays as it was.
        EXPECT_TRUE((own->*c.getter)(kName, &value, true, false, -1));
        EXPECT_EQ(value, -12345) << c.getterName << ": absent and not clearing leaves the field";
    }
}

}  // namespace
