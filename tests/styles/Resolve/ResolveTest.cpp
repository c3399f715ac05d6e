// Style resolution: parent chains, the family default, cycles, overlay resolution, the
// shorthand-against-side rule, the cache and its invalidation, and the gateway's own
// styles resolving to the twips the paginator lays out with.
#include <gtest/gtest.h>

#include <string>

#include "styles/Elements/MasterPages.h"
#include "styles/Elements/TabStops.h"
#include "styles/Properties/HeaderFooterProperties.h"
#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/ValueParsers/Twips.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// Each helper builds a length from a number and a unit, so expected values compare unit as well as
// magnitude. Cm(0) is what an unset length is expected to equal, so a zero in another unit would
// not match.
constexpr SLengthValue Cm(float v) {
    return {v, kLengthCm};
}
constexpr SLengthValue In(float v) {
    return {v, kLengthIn};
}
constexpr SLengthValue Pt(float v) {
    return {v, kLengthPt};
}

// Base supplies a text element and a paragraph element, and Child supplies none. Both property
// kinds must reach Child only through the parent chain.
TEST(StyleResolve, KindsAreInheritedFromTheParent) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Base");
    tree.AddProperties<COOStyleTextProperties>(base, u"style:text-properties", {{u"fo:color", u"#112233"}});
    tree.AddProperties<COOStyleParagraphProperties>(base, u"style:paragraph-properties",
                                                    {{u"fo:text-align", u"center"}});
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"Child", u"Base");
    // Two rounds: the first fills the child's cache. The second runs after the child's own display
    // name changed, so the cache is refilled, and every inherited field must come out the same.
    for (int round = 0; round < 2; ++round) {
        const SResolvedStyle* r = child->GetResolvedStyle();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kinds, 24u);
        EXPECT_EQ(r->family, 1);
        EXPECT_EQ(Text(r->name), u"Child");
        EXPECT_EQ(Text(r->parentStyleName), u"Base");
        ASSERT_NE(r->Text(), nullptr);
        // The colour "#112233" is stored with its bytes reversed: 0x11 ends up in the lowest byte
        // and 0x33 in the highest.
        EXPECT_EQ(r->Text()->color, 0x332211u);
        ASSERT_NE(r->Paragraph(), nullptr);
        EXPECT_EQ(r->Paragraph()->textAlign, 4);
        EXPECT_TRUE(child->SetDisplayName(u"Shown"));  // own change: stale, same result
    }
    // After the loop the refilled record carries the new display name, so an own change does reach
    // the cache.
    EXPECT_EQ(Text(child->GetResolvedStyle()->displayName), u"Shown");
}

// "NoSuchParent" is never registered. Resolution then takes the text family's default style in its
// place, and the record still reports the unresolved parent name.
TEST(StyleResolve, AnUnregisteredParentFallsBackToTheFamilyDefault) {
    CStyleTree tree;
    COOStyleDefaultStyle* def = tree.AddDefault(u"text");
    tree.AddProperties<COOStyleTextProperties>(def, u"style:text-properties", {{u"style:font-name", u"Courier"}});
    COOStyleStyle* s = tree.AddStyle(u"text", u"Lost", u"NoSuchParent");
    const SResolvedStyle* r = s->GetResolvedStyle();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->Text(), nullptr);
    EXPECT_EQ(Text(r->Text()->westernFont.fontName), u"Courier");
    EXPECT_EQ(Text(r->parentStyleName), u"NoSuchParent");
}

// Three cycles: one style naming itself, and A and B naming each other. Every chain walk and the
// resolution itself must return instead of looping.
TEST(StyleResolve, ParentCyclesEndEveryWalk) {
    CStyleTree tree;
    COOStyleStyle* self = tree.AddStyle(u"paragraph", u"Self", u"Self");
    COOStyleStyle* a = tree.AddStyle(u"paragraph", u"A", u"B");
    COOStyleStyle* b = tree.AddStyle(u"paragraph", u"B", u"A");
    tree.AddProperties<COOStyleTextProperties>(a, u"style:text-properties", {{u"fo:font-size", u"150%"}});
    tree.AddProperties<COOStyleTextProperties>(b, u"style:text-properties",
                                               {{u"fo:font-size", u"50%"}, {u"style:font-size-rel-asian", u"1pt"}});
    for (COOStyleStyle* s : {self, a, b}) {
        const char16_t* text = nullptr;
        COOStyleElement* holder = nullptr;
        // depth starts at a nonzero value so the test would notice a walk that never touched it.
        // Only the false return and the null text are checked.
        int32_t depth = 7;
        EXPECT_FALSE(s->GetAttributeInChain(u"style:master-page-name", &text, true, -1, &holder, &depth, true));
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(s->FindChildInChain(u"style:section-properties", -1, true, nullptr, nullptr, nullptr, false),
                  nullptr);
        const SResolvedStyle* r = s->GetResolvedStyle();
        ASSERT_NE(r, nullptr);  // resolution ends, whatever the sizes come to
        // "zzz" occurs in no name of the cycle, so the match walks the whole chain and must still
        // stop.
        EXPECT_FALSE(s->MatchNameInChain(u"zzz", nullptr, false, true, true, false, -1));
    }
    // The paragraph properties of the cycle's other member are still found.
    EXPECT_NE(a->FindChildInChain(u"style:text-properties", -1, true, nullptr, nullptr, nullptr, true), nullptr);
}

// The layout names "Other" as its parent, yet Other's 99in page height must not appear. Page
// layouts take nothing from a parent.
TEST(StyleResolve, PageLayoutsNeverInheritAndFillHeaderAndFooterKinds) {
    CStyleTree tree;
    COOStylePageLayout* layout = tree.AddPageLayout(u"PL");
    layout->SetAttribute(u"style:parent-style-name", u"Other");
    tree.AddProperties<COOStylePageLayoutProperties>(layout, u"style:page-layout-properties",
                                                     {{u"fo:page-width", u"8.5in"}});
    auto* header = tree.AddProperties<COOStyleHeaderStyle>(layout, u"style:header-style");
    tree.AddProperties<COOStyleHeaderFooterProperties>(header, u"style:header-footer-properties",
                                                       {{u"svg:height", u"0.5in"}, {u"fo:padding", u"0.1in"}});
    // The footer element has no attributes, so every footer length resolves to the same zero as an
    // unset page height.
    tree.AddProperties<COOStyleFooterStyle>(layout, u"style:footer-style");  // no properties: all zero
    COOStylePageLayout* other = tree.AddPageLayout(u"Other");
    tree.AddProperties<COOStylePageLayoutProperties>(other, u"style:page-layout-properties",
                                                     {{u"fo:page-height", u"99in"}});
    const SResolvedStyle* r = layout->GetResolvedStyle();
    ASSERT_NE(r, nullptr);
    // The layout, header and footer kinds together give 7, even though the footer supplies no
    // values.
    EXPECT_EQ(r->kinds, 7u);
    EXPECT_EQ(r->family, 15);
    EXPECT_EQ(r->PageLayout()->pageWidth, In(8.5f));
    EXPECT_EQ(r->PageLayout()->pageHeight, Cm(0.0f));
    EXPECT_EQ(r->HeaderStyle()->height, In(0.5f));
    // The single fo:padding shorthand of the header is spread to all four sides as 0.1in.
    for (SLengthValue side : {r->HeaderStyle()->padding.left, r->HeaderStyle()->padding.right,
                              r->HeaderStyle()->padding.top, r->HeaderStyle()->padding.bottom})
        EXPECT_EQ(side, In(0.1f));
    EXPECT_EQ(r->FooterStyle()->height, Cm(0.0f));
    EXPECT_EQ(r->FooterStyle()->padding.left, Cm(0.0f));
}

// One record is resolved twice: first the paragraph style, then the text style over it. Values the
// second style does not supply survive from the first layer.
TEST(StyleResolve, OverlayResolutionKeepsTheLayers) {
    CStyleTree tree;
    COOStyleStyle* para = tree.AddStyle(u"paragraph", u"Para");
    para->SetMasterPageName(u"Master");
    tree.AddProperties<COOStyleTextProperties>(para, u"style:text-properties",
                                               {{u"fo:font-size", u"10pt"}, {u"fo:color", u"#010203"}});
    tree.AddProperties<COOStyleParagraphProperties>(para, u"style:paragraph-properties", {{u"fo:widows", u"3"}});
    COOStyleStyle* span = tree.AddStyle(u"text", u"Span");
    tree.AddProperties<COOStyleTextProperties>(span, u"style:text-properties", {{u"style:font-size-rel", u"2pt"}});
    SResolvedStyle record;
    // The two calls pass different flags. The first call fills the record from scratch, and the
    // second layers onto what is already there.
    ASSERT_TRUE(para->ResolveStyle(&record, false, true, true));
    // The span resolves onto the same record. Its name replaces Para's, while the paragraph kind
    // and master page are left alone.
    ASSERT_TRUE(span->ResolveStyle(&record, false, false, false));
    EXPECT_EQ(Text(record.masterPageName), u"Master");  // the span has none: kept
    EXPECT_EQ(Text(record.name), u"Span");
    EXPECT_EQ(record.kinds, 24u);
    EXPECT_EQ(record.Paragraph()->widows, 3);
    // The relative size "2pt" is added to the 10pt inherited from the earlier layer: 10 + 2 =
    // 12pt.
    EXPECT_EQ(record.Text()->westernFont.size, Pt(12.0f));  // 10pt of the paragraph + 2pt
    EXPECT_EQ(record.Text()->color, 1u);  // the span's own text record, refilled: no colour
    // FreePropertyRecords releases the kind records the record holds. Text() is null afterwards.
    record.FreePropertyRecords();
    EXPECT_EQ(record.Text(), nullptr);
}

// ---- the shorthand against its sides ----

struct SSideCase {
    // Label streamed with each failed expectation, so the failing case can be identified.
    const char* what;
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> parent;
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> own;
    // The sides are ordered left, right, top, bottom. The case with a parent margin of 3cm and a
    // top of 4cm expects {3, 3, 4, 3}, which places top third.
    SFourSides expected;
};

// The rule checked: a value set nearer in the chain wins, and at equal depth a specific side beats
// the shorthand. For example, parent margin-left 2cm under child margin 1cm gives 1cm on all
// sides, because the child's shorthand is nearer.
TEST(StyleResolve, ShorthandAgainstSides) {
    const SSideCase cases[] = {
        {"nearer shorthand beats a farther side",
         {{u"fo:margin-left", u"2cm"}},
         {{u"fo:margin", u"1cm"}},
         {Cm(1), Cm(1), Cm(1), Cm(1)}},
        {"at equal depth the side wins",
         {},
         {{u"fo:margin", u"1cm"}, {u"fo:margin-left", u"2cm"}},
         {Cm(2), Cm(1), Cm(1), Cm(1)}},
        {"equal depth on the parent too",
         {{u"fo:margin", u"3cm"}, {u"fo:margin-top", u"4cm"}},
         {},
         {Cm(3), Cm(3), Cm(4), Cm(3)}},
        {"a side alone", {{u"fo:margin-left", u"2cm"}}, {}, {Cm(2), Cm(0), Cm(0), Cm(0)}},
        {"nearer side beats a farther shorthand",
         {{u"fo:margin", u"3cm"}},
         {{u"fo:margin-bottom", u"1in"}},
         {Cm(3), Cm(3), Cm(3), In(1)}},
        {"nothing anywhere", {}, {}, {Cm(0), Cm(0), Cm(0), Cm(0)}},
    };
    // Each case builds a fresh tree, so no cache or registry entry leaks from one case into the
    // next.
    for (const SSideCase& c : cases) {
        CStyleTree tree;
        COOStyleStyle* parent = tree.AddStyle(u"paragraph", u"P");
        tree.AddProperties<COOStyleParagraphProperties>(parent, u"style:paragraph-properties", c.parent);
        COOStyleStyle* child = tree.AddStyle(u"paragraph", u"C", u"P");
        tree.AddProperties<COOStyleParagraphProperties>(child, u"style:paragraph-properties", c.own);
        const SResolvedStyle* r = child->GetResolvedStyle();
        ASSERT_NE(r, nullptr) << c.what;
        const SFourSides& m = r->Paragraph()->margins;
        EXPECT_EQ(m.left, c.expected.left) << c.what;
        EXPECT_EQ(m.right, c.expected.right) << c.what;
        EXPECT_EQ(m.top, c.expected.top) << c.what;
        EXPECT_EQ(m.bottom, c.expected.bottom) << c.what;
    }
}

// The child's own border-top "none" wins for the top. The parent's fo:border shorthand still fills
// the other three sides, because the child says nothing about them.
TEST(StyleResolve, BordersTakeTheNearerSideAndTheParentShorthand) {
    CStyleTree tree;
    COOStyleStyle* parent = tree.AddStyle(u"paragraph", u"P");
    tree.AddProperties<COOStyleParagraphProperties>(parent, u"style:paragraph-properties",
                                                    {{u"fo:border", u"0.5pt solid #000000"}});
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"C", u"P");
    tree.AddProperties<COOStyleParagraphProperties>(child, u"style:paragraph-properties",
                                                    {{u"fo:border-top", u"none"}});
    const SFourBorders& b = child->GetResolvedStyle()->Paragraph()->borders;
    EXPECT_EQ(Text(b.top), u"none");
    EXPECT_EQ(Text(b.left), u"0.5pt solid #000000");
    EXPECT_EQ(Text(b.right), u"0.5pt solid #000000");
    EXPECT_EQ(Text(b.bottom), u"0.5pt solid #000000");
}

// ---- the cache ----

TEST(StyleResolveCache, ChangesOfPropertiesAndParentsAreSeen) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Base");
    auto* baseText = tree.AddProperties<COOStyleTextProperties>(base, u"style:text-properties",
                                                                {{u"style:font-name", u"First font name"}});
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"Child", u"Base");
    auto* own =
        tree.AddProperties<COOStyleParagraphProperties>(child, u"style:paragraph-properties", {{u"fo:widows", u"2"}});
    const SResolvedStyle* r = child->GetResolvedStyle();
    ASSERT_NE(r, nullptr);
    // This reference points into the cached record. It is read only before anything changes, and r
    // is fetched again after each change.
    const SStyleText& fontName = r->Text()->westernFont.fontName;
    EXPECT_EQ(Text(fontName), u"First font name");

    // The parent's property element changes: the child's cache sees it.
    ASSERT_TRUE(baseText->SetFontName(u"Second"));
    // The pointer is fetched again after the parent's element changes. The refilled record must
    // show "Second" rather than the first font name.
    r = child->GetResolvedStyle();
    EXPECT_EQ(Text(r->Text()->westernFont.fontName), u"Second");
    // The child's own property element changes.
    ASSERT_TRUE(own->SetAttribute(u"fo:widows", u"5"));
    EXPECT_EQ(child->GetResolvedStyle()->Paragraph()->widows, 5);
    // An attribute removed from the own element: nothing of it survives.
    ASSERT_TRUE(own->RemoveAttribute(u"fo:widows"));
    // Once the attribute is removed, the refill drops the earlier value entirely: widows falls
    // back to 0, not to the old 2 or 5.
    EXPECT_EQ(child->GetResolvedStyle()->Paragraph()->widows, 0);

    // The record owns its texts: a copy taken before the text's element dies stays readable.
    const SResolvedStyle* before = child->GetResolvedStyle();
    // The font name is copied into a std::u16string before the element is deleted. The check after
    // deletion therefore reads the copy, not the element's storage.
    const std::u16string held(before->Text()->westernFont.fontName.View());
    uint32_t index = 0;
    ASSERT_TRUE(base->FindChild(baseText, &index));
    // Deleting Base's text element means the chain no longer supplies any text kind. The next
    // resolution drops from 24 to 16 and Text() becomes null.
    ASSERT_TRUE(base->DeleteChildAt(index));  // the element goes back to the pool
    EXPECT_EQ(held, u"Second");
    const SResolvedStyle* after = child->GetResolvedStyle();
    EXPECT_EQ(after->kinds, 16u);  // the text kind is no longer supplied
    EXPECT_EQ(after->Text(), nullptr);

    // A new parent registered under the name the child names.
    base->SetStyleName(u"Renamed");
    COOStyleStyle* replacement = tree.AddStyle(u"paragraph", u"Base");
    tree.AddProperties<COOStyleTextProperties>(replacement, u"style:text-properties", {{u"fo:color", u"#0000ff"}});
    ASSERT_NE(child->GetResolvedStyle()->Text(), nullptr);
    // "#0000ff" is reversed byte-wise just as "#112233" was, giving 0xFF0000.
    EXPECT_EQ(child->GetResolvedStyle()->Text()->color, 0xFF0000u);
}

// 120% of the parent's 10pt is 12pt. If a refill applied the percentage to the already-resolved
// size, the rounds would read 12, 14.4 and then 17.28.
TEST(StyleResolveCache, RefillingDoesNotCompoundPercentSizes) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"text", u"Base");
    tree.AddProperties<COOStyleTextProperties>(base, u"style:text-properties", {{u"fo:font-size", u"10pt"}});
    COOStyleStyle* big = tree.AddStyle(u"text", u"Big", u"Base");
    tree.AddProperties<COOStyleTextProperties>(big, u"style:text-properties", {{u"fo:font-size", u"120%"}});
    for (int round = 0; round < 3; ++round) {
        // Changing the class marks the style stale, so every round forces a refill instead of
        // returning the cached record.
        big->SetClass(u"x");  // stale every time
        const SResolvedStyle* r = big->GetResolvedStyle();
        ASSERT_NE(r, nullptr);
        EXPECT_FLOAT_EQ(r->Text()->westernFont.size.value, 12.0f) << round;
    }
}

// ---- the gateway's own styles ----

TEST(StyleGatewayStyles, PageAndTextResolveToThePaginatorsTwips) {
    CStyleTree tree;
    // The master page is added under an office:master-styles element. The page layout is found
    // through the master's page-layout-name, not directly.
    auto* masters = NewElement<COOOfficeMasterStyles>(&tree.Doc(), u"office:master-styles");
    Append(tree.Root(), masters);
    auto* master = NewElement<COOStyleMasterPage>(&tree.Doc(), u"style:master-page");
    ASSERT_TRUE(master->SetStyleName(u"Ascii_MasterPage_Style"));
    ASSERT_TRUE(master->SetPageLayoutName(u"Ascii_PageLayout_Style"));
    Append(masters, master);

    // The properties element is filled through typed setters before it is appended, and the layout
    // is named before it joins the root. Each Append ends the element's load, matching the
    // parser's order of attributes first.
    auto* layout = NewElement<COOStylePageLayout>(&tree.Doc(), u"style:page-layout");
    auto* page = NewElement<COOStylePageLayoutProperties>(&tree.Doc(), u"style:page-layout-properties");
    ASSERT_TRUE(page->SetBackgroundColor(u"transparent"));
    ASSERT_TRUE(page->SetPageHeight(In(11)));
    ASSERT_TRUE(page->SetPageWidth(In(8.5f)));
    ASSERT_TRUE(page->SetPrintOrientation(u"portrait"));
    ASSERT_TRUE(page->SetBorderTop(u"none"));
    ASSERT_TRUE(page->SetMarginTop(In(1)));
    ASSERT_TRUE(page->SetMarginBottom(In(0.75f)));
    ASSERT_TRUE(page->SetMarginLeft(In(1.25f)));
    ASSERT_TRUE(page->SetMarginRight(In(0.5f)));
    ASSERT_TRUE(page->SetPaddingLeft(In(0.25f)));
    ASSERT_TRUE(page->SetPaddingRight(In(0)));
    ASSERT_TRUE(page->SetWritingMode(u"lr-tb"));
    Append(layout, page);
    ASSERT_TRUE(layout->SetStyleName(u"Ascii_PageLayout_Style"));
    Append(tree.Root(), layout);

    COOStyleStyle* para = tree.AddStyle(u"paragraph", u"Ascii");
    auto* pp = tree.AddProperties<COOStyleParagraphProperties>(para, u"style:paragraph-properties");
    ASSERT_TRUE(pp->SetLineHeight(In(0.4f)));
    auto* tp = tree.AddProperties<COOStyleTextProperties>(para, u"style:text-properties");
    ASSERT_TRUE(tp->SetFontSize(Pt(12)));
    ASSERT_TRUE(tp->SetFontName(u"Courier New"));

    // The paginator's path: master page -> page layout (family 15) -> resolved record.
    COOStyleMasterPage* found = masters->FindMasterPage(u"Ascii_MasterPage_Style", true);
    ASSERT_EQ(found, master);
    const char16_t* layoutName = nullptr;
    ASSERT_TRUE(found->GetAttribute(u"style:page-layout-name", &layoutName));
    // The registry lookup takes family 15 and the name read from the master page.
    COOStyleElement* pl = tree.Styles().Find(15, layoutName, true);
    ASSERT_EQ(pl, layout);
    // IsKindOf guards the downcast the paginator relies on before it reads PageLayout().
    ASSERT_TRUE(pl->IsKindOf(RUNTIME_CLASS(COOStylePageLayout)));
    const SPageLayoutProperties* r = pl->GetResolvedStyle()->PageLayout();
    ASSERT_NE(r, nullptr);
    // At 1440 twips per inch: 8.5in gives 12240, 11in gives 15840, 0.75in gives 1080, 1.25in gives
    // 1800, 0.5in gives 720, and 0.25in gives 360.
    EXPECT_EQ(LengthToTwips(r->pageWidth), 12240);
    EXPECT_EQ(LengthToTwips(r->pageHeight), 15840);
    EXPECT_EQ(LengthToTwips(r->margins.top), 1440);
    EXPECT_EQ(LengthToTwips(r->margins.bottom), 1080);
    EXPECT_EQ(LengthToTwips(r->margins.left), 1800);
    EXPECT_EQ(LengthToTwips(r->margins.right), 720);
    EXPECT_EQ(LengthToTwips(r->padding.left), 360);
    EXPECT_EQ(LengthToTwips(r->padding.right), 0);
    EXPECT_EQ(r->printOrientation, 1);
    EXPECT_EQ(Text(r->borders.top), u"none");
    // The attribute texts read back to exactly what the gateway set.
    const char16_t* text = nullptr;
    // The setters wrote attribute text as well as typed fields. The texts read back in inch
    // notation, such as "1.25in".
    ASSERT_TRUE(page->GetAttribute(u"fo:margin-left", &text));
    EXPECT_EQ(std::u16string(text), u"1.25in");
    ASSERT_TRUE(page->GetAttribute(u"fo:page-width", &text));
    EXPECT_EQ(std::u16string(text), u"8.5in");
    // The gateway reads the typed fields back through FindChildInChain.
    auto* typed = layout->FindChildInChain(u"style:page-layout-properties", -1, true, nullptr, nullptr, nullptr, false);
    ASSERT_EQ(typed, page);
    EXPECT_EQ(page->m_pageHeight, In(11));
    EXPECT_EQ(page->m_marginLeft, In(1.25f));

    const SResolvedStyle* ps = para->GetResolvedStyle();
    ASSERT_NE(ps, nullptr);
    EXPECT_FALSE(ps->Paragraph()->lineHeight.normal);
    // A 0.4in line height converts to 0.4 × 1440 = 576 twips. Setting a height is expected to
    // clear the normal flag.
    EXPECT_EQ(LengthToTwips(ps->Paragraph()->lineHeight.height), 576);
    // Points convert at 20 twips each, so 12pt gives 240.
    EXPECT_EQ(LengthToTwips(ps->Text()->westernFont.size), 240);
    EXPECT_EQ(Text(ps->Text()->westernFont.fontName), u"Courier New");
}

TEST(StyleMasterPages, FindMasterPageByNameOrFirst) {
    CStyleTree tree;
    auto* masters = NewElement<COOOfficeMasterStyles>(&tree.Doc(), u"office:master-styles");
    Append(tree.Root(), masters);
    // With no master page present, even the fallback-to-first argument yields null.
    EXPECT_EQ(masters->FindMasterPage(u"x", true), nullptr);
    auto* unnamed = NewElement<COOStyleMasterPage>(&tree.Doc(), u"style:master-page");
    Append(masters, unnamed);
    auto* named = NewElement<COOStyleMasterPage>(&tree.Doc(), u"style:master-page");
    named->SetAttribute(u"style:name", u"Standard");
    Append(masters, named);
    EXPECT_EQ(masters->FindMasterPage(u"Standard", false), named);
    EXPECT_EQ(masters->FindMasterPage(u"", false), unnamed);
    // "Other" matches nothing: with the fallback argument true, the first master page, the unnamed
    // one, is returned. With false, null is returned.
    EXPECT_EQ(masters->FindMasterPage(u"Other", true), unnamed);
    EXPECT_EQ(masters->FindMasterPage(u"Other", false), nullptr);
}

// A property element placed directly under the root is not inside any style.
TEST(StylePropertyElements, OutsideAStyleSupplyNothing) {
    CStyleTree tree;
    auto* loose = tree.AddProperties<COOStyleParagraphProperties>(tree.Root(), u"style:paragraph-properties",
                                                                  {{u"fo:widows", u"4"}});
    SParagraphProperties record;
    record.widows = 9;
    record.lineHeight.height = Cm(3);
    // The fill reports success but changes nothing: the preset widows of 9 and height of 3cm stay,
    // and the field left at its initial value stays 0.
    EXPECT_TRUE(loose->FillPropertyRecord(&record, true, true, -1));
    EXPECT_EQ(record.widows, 9);
    EXPECT_EQ(record.lineHeight.height, Cm(3));
    EXPECT_EQ(record.hyphenationLadderCount, 0);
}

}  // namespace

namespace {

TEST(StyleResolve, AStyleWithoutFamilyDoesNotResolve) {
    CStyleTree tree;
    // Unlike AddStyle, this element is built without a style:family, so it cannot be resolved.
    auto* s = NewElement<COOStyleStyle>(&tree.Doc(), u"style:style");
    s->SetAttribute(u"style:name", u"NoFamily");
    Append(tree.Root(), s);
    EXPECT_EQ(s->GetResolvedStyle(), nullptr);
    // Renaming is refused while the style has no family.
    EXPECT_FALSE(s->SetStyleName(u"Other"));  // no family: no rename once loaded
    // Setting the family afterwards registers the style under family 2 by its existing name, and
    // resolution starts to work.
    EXPECT_TRUE(s->SetFamily(u"text"));
    EXPECT_EQ(tree.Styles().Find(2, u"NoFamily", false), s);
    ASSERT_NE(s->GetResolvedStyle(), nullptr);
    EXPECT_EQ(s->GetResolvedStyle()->family, 2);
    EXPECT_TRUE(s->GetResolvedStyle()->autoUpdate == false);  // "style:auto-update" "false" by default
}

TEST(StyleResolve, MatchNameInChainCaseAndWholeWord) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Heading Base");
    COOStyleStyle* s = tree.AddStyle(u"paragraph", u"Body Text", u"Heading Base");
    (void)base;
    // Arguments after the exclusion, in order: stop on exclusion, walk the parents, match case,
    // whole word, depth.
    EXPECT_TRUE(s->MatchNameInChain(u"Body", nullptr, false, false, true, true, -1));  // followed by a blank
    EXPECT_FALSE(s->MatchNameInChain(u"Text", nullptr, false, false, true, true, -1));  // ends the name
    EXPECT_TRUE(s->MatchNameInChain(u"Text", nullptr, false, false, true, false, -1));
    // The case-matching flag alone separates this line from the next: lower-case "body" fails when
    // case must match and succeeds when it need not.
    EXPECT_FALSE(s->MatchNameInChain(u"body", nullptr, false, false, true, false, -1));
    EXPECT_TRUE(s->MatchNameInChain(u"body", nullptr, false, false, false, false, -1));
    // Only with the parent-walk flag set is "Heading" looked for in Base's name, "Heading Base".
    EXPECT_TRUE(s->MatchNameInChain(u"Heading", nullptr, false, true, true, false, -1));  // the parent's name
    EXPECT_FALSE(s->MatchNameInChain(u"Heading", nullptr, false, false, true, false, -1));
    // An exclusion found in the same name rejects the match; stopOnExclusion ends the walk.
    EXPECT_FALSE(s->MatchNameInChain(u"e", u"Body", true, true, true, false, -1));
    // Without stop-on-exclusion the walk goes on to "Heading Base", where "e" matches.
    EXPECT_TRUE(s->MatchNameInChain(u"e", u"Body", false, true, true, false, -1));
}

// A lookup without inheritance sees the element's own attributes and children only: the
// parent style's values must not leak into it, while the same lookup with inheritance
// finds them.
TEST(StyleResolve, OwnValueLookupDoesNotInherit) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Base");
    auto* baseProps = tree.AddProperties<COOStyleParagraphProperties>(base, u"style:paragraph-properties",
                                                                      {{u"fo:margin-left", u"1in"}});
    Append(baseProps, NewElement<CXMLAttributesElement>(&tree.Doc(), u"style:tab-stops"));
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"Child", u"Base");
    auto* own =
        tree.AddProperties<COOStyleParagraphProperties>(child, u"style:paragraph-properties", {{u"fo:widows", u"2"}});

    // text starts non-null, so the check that follows shows a failed lookup writing null rather
    // than leaving the old pointer.
    const char16_t* text = u"unset";
    EXPECT_FALSE(own->GetAttributeInherited(u"fo:margin-left", &text, false, -1, nullptr, nullptr, true));
    EXPECT_EQ(text, nullptr);
    // The child's own attribute is found even without inheritance. The third argument switches
    // inheritance on.
    EXPECT_TRUE(own->GetAttributeInherited(u"fo:widows", &text, false, -1, nullptr, nullptr, true));
    ASSERT_TRUE(own->GetAttributeInherited(u"fo:margin-left", &text, true, -1, nullptr, nullptr, true));
    EXPECT_EQ(std::u16string(text), u"1in");

    // The tab-stops child lives only on Base's properties element. It is found only when the
    // lookup may walk the parent chain.
    EXPECT_EQ(own->FindChildInherited(u"style:tab-stops", false, -1, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(own->FindChildInherited(u"style:tab-stops", true, -1, nullptr, nullptr, nullptr), nullptr);

    // The preset length shows that a lookup which finds nothing leaves its output untouched.
    const SLengthValue untouched = Cm(7);
    SLengthValue length = untouched;
    own->GetLength(u"fo:margin-left", &length, false, false, -1);
    EXPECT_EQ(length, untouched);
    // With inheritance on, the parent's "1in" is parsed into the length, replacing the preset 7cm.
    own->GetLength(u"fo:margin-left", &length, true, false, -1);
    EXPECT_EQ(length, In(1));
}

}  // namespace
