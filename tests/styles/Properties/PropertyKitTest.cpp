// The property kit: every row of every kind's table answers SetAttribute with its typed
// field (or keeps the text), the shared border-line-width group works the same in each
// kind that carries it, and every record side reaches its record.
#include <gtest/gtest.h>

#include <string>

#include "styles/Properties/GraphicProperties.h"
#include "styles/Properties/HeaderFooterProperties.h"
#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/SectionRubyListLevel.h"
#include "styles/Properties/TableProperties.h"
#include "styles/Properties/TextProperties.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

constexpr SLengthValue Pt(float v) {
    return {v, kLengthPt};
}

// Sets every side of the group and reads the typed fields back; then ResetDefaults unsets them.
template <typename T>
void CheckBorderLineWidthGroup(const char16_t* elementName) {
    CStyleTree tree;
    CXMLElementHolder holder(NewElement<T>(&tree.Doc(), elementName));
    auto* p = static_cast<T*>(holder.get());
    struct SCase {
        const char16_t* name;
        SLengthTriple SBorderLineWidthAttributes::*field;
        const char16_t* text;
        SLengthTriple expected;
    };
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
        EXPECT_TRUE(p->SetAttribute(c.name, c.text));
        EXPECT_EQ(p->m_borderLineWidths.*c.field, c.expected) << Utf8(c.name);
        const char16_t* stored = nullptr;
        ASSERT_TRUE(p->GetAttribute(c.name, &stored));
        EXPECT_EQ(std::u16string(stored), c.text);
    }
    p->ResetDefaults();
    for (const SCase& c : cases) EXPECT_EQ(p->m_borderLineWidths.*c.field, kUnsetTriple) << Utf8(c.name);
}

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
    CStyleTree tree;
    CXMLElementHolder holder(NewElement<T>(&tree.Doc(), elementName));
    auto* p = static_cast<T*>(holder.get());
    size_t recordRows = 0;
    for (const auto& row : T::PropertyRows()) {
        if (row.Filler()) ++recordRows;
        if (row.Side() == T::Row::ESide::kNone) continue;
        EXPECT_TRUE(p->SetAttribute(row.Name().c_str(), u"1pt")) << Utf8(row.Name().view());
        const char16_t* stored = nullptr;
        ASSERT_TRUE(p->GetAttribute(row.Name().c_str(), &stored)) << Utf8(row.Name().view());
        EXPECT_EQ(std::u16string(stored), u"1pt");
    }
    EXPECT_EQ(recordRows, expectedRecordRows) << Utf8(elementName);
}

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

}  // namespace
