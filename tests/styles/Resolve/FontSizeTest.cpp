// Font sizes along a chain of text styles (absolute, percentage, relative, nested), the
// length arithmetic they use, and the small parsers of the paragraph and text records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "styles/Elements/TabStops.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/Resolve/LengthArithmetic.h"
#include "styles/ValueParsers/LengthTriple.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// One resolution case. Each pair in `chain` becomes one text style whose parent is the style built
// just before it. Only the last style is resolved, and its western font size is checked.
struct SSizeCase {
    const char* what;
    // From the root of the chain to the resolved style: {fo:font-size, style:font-size-rel}
    // (null: absent). An empty chain level (both null) still has a text-properties element.
    std::vector<std::pair<const char16_t*, const char16_t*>> chain;
    // Compared within 1e-4 against the resolved western font size, which must also come out in
    // points.
    float expectedPt;
};

// Worked examples from the table: "nested percentages" goes 10pt, then 150% gives 15pt, then 50%
// gives 7.5pt. "relative over a percentage" goes 10pt, then 200% gives 20pt, then -4pt gives 16pt.
// When no level gives a usable absolute size (nothing set, an explicit 0pt, or a percentage with
// nothing beneath it), the expected result is 12pt.
TEST(StyleFontSize, ResolvesAlongTheChain) {
    // 1 cm = 72 / 2.54 pt.
    const float oneCmInPt = static_cast<float>(72.0 / 2.54);
    // An absolute fo:font-size on the same level as style:font-size-rel takes precedence: 14pt,
    // not 10pt + 2pt.
    const SSizeCase cases[] = {
        {"percentage of the parent", {{u"10pt", nullptr}, {u"120%", nullptr}}, 12.0f},
        {"relative points", {{u"10pt", nullptr}, {nullptr, u"2pt"}}, 12.0f},
        {"relative centimetre", {{u"10pt", nullptr}, {nullptr, u"1cm"}}, 10.0f + oneCmInPt},
        {"nested percentages", {{u"10pt", nullptr}, {u"150%", nullptr}, {u"50%", nullptr}}, 7.5f},
        {"absolute wins over relative", {{u"10pt", nullptr}, {u"14pt", u"2pt"}}, 14.0f},
        {"no size anywhere", {{nullptr, nullptr}, {nullptr, nullptr}}, 12.0f},
        {"explicit zero", {{u"0pt", nullptr}}, 12.0f},
        {"percentage over nothing", {{nullptr, nullptr}, {u"150%", nullptr}}, 12.0f},
        {"a level without size takes its ancestor's", {{u"9pt", nullptr}, {nullptr, nullptr}}, 9.0f},
        {"relative over a percentage", {{u"10pt", nullptr}, {u"200%", nullptr}, {nullptr, u"-4pt"}}, 16.0f},
    };
    // A fresh tree per case, so styles named S0, S1, … never clash between cases.
    for (const SSizeCase& c : cases) {
        CStyleTree tree;
        COOStyleStyle* last = nullptr;
        int level = 0;
        for (const auto& [size, rel] : c.chain) {
            const std::u16string name = u"S" + std::u16string(1, static_cast<char16_t>(u'0' + level));
            // The previous style's name is copied so that `parent.c_str()` stays valid for the
            // AddStyle call. The first level passes null instead of this empty string.
            const std::u16string parent = last ? std::u16string(last->GetStyleName()) : std::u16string();
            last = tree.AddStyle(u"text", name.c_str(), last ? parent.c_str() : nullptr);
            // Every level gets a text-properties element, even when both of its attributes are
            // null. Only the attributes present in the case are set on it.
            auto* tp = tree.AddProperties<COOStyleTextProperties>(last, u"style:text-properties");
            if (size) tp->SetAttribute(u"fo:font-size", size);
            if (rel) tp->SetAttribute(u"style:font-size-rel", rel);
            ++level;
        }
        // Only the last style is resolved; its ancestors are reached through the parent names
        // given at each AddStyle.
        const SResolvedStyle* r = last->GetResolvedStyle();
        ASSERT_NE(r, nullptr) << c.what;
        const SLengthValue size = r->Text()->westernFont.size;
        EXPECT_EQ(size.unit, kLengthPt) << c.what;
        EXPECT_NEAR(size.value, c.expectedPt, 1e-4) << c.what;
    }
}

// Each script's size resolves separately. Western is 14pt from S. Asian is 20pt, inherited from
// Base. Complex is set nowhere and gives 12pt. Language and country stay 0 when no style sets
// them.
TEST(StyleFontSize, EachScriptResolvesOnItsOwn) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"text", u"Base");
    tree.AddProperties<COOStyleTextProperties>(base, u"style:text-properties", {{u"style:font-size-asian", u"20pt"}});
    COOStyleStyle* s = tree.AddStyle(u"text", u"S", u"Base");
    tree.AddProperties<COOStyleTextProperties>(s, u"style:text-properties", {{u"fo:font-size", u"14pt"}});
    const STextProperties* t = s->GetResolvedStyle()->Text();
    EXPECT_EQ(t->westernFont.size, (SLengthValue{14.0f, kLengthPt}));
    EXPECT_EQ(t->asianFont.size, (SLengthValue{20.0f, kLengthPt}));
    EXPECT_EQ(t->complexFont.size, (SLengthValue{12.0f, kLengthPt}));
    EXPECT_EQ(t->westernFont.language, 0);
    EXPECT_EQ(t->westernFont.country, 0);
}

// GetFontSize on a record that already holds a size applies style:font-size-rel on top of it: 10pt
// + 2pt = 12pt. A null record makes the call return false.
TEST(StyleFontSize, ARecordFilledAgainInOverlayAddsToItsSize) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"text", u"Rel");
    auto* tp =
        tree.AddProperties<COOStyleTextProperties>(s, u"style:text-properties", {{u"style:font-size-rel", u"2pt"}});
    STextProperties record;
    record.westernFont.size = {10.0f, kLengthPt};
    EXPECT_TRUE(tp->GetFontSize(&record.westernFont, true, true, -1));
    EXPECT_EQ(record.westernFont.size, (SLengthValue{12.0f, kLengthPt}));
    EXPECT_FALSE(tp->GetFontSize(nullptr, true, true, -1));
}

// AddLength and ScaleLength change the left operand in place and keep its unit. 10pt + 50% adds
// half of 10pt, giving 15pt. 2.54cm + 1in converts the inch (2.54cm) into centimetres, giving
// 5.08cm. Scaling 10pt by 50% gives 5pt, and by a unitless 3 gives 30pt.
TEST(StyleLengthArithmetic, AddAndScaleAcrossUnits) {
    SLengthValue a{10.0f, kLengthPt};
    EXPECT_EQ(AddLength(a, {50.0f, kLengthPercent}), (SLengthValue{15.0f, kLengthPt}));
    SLengthValue b{2.54f, kLengthCm};
    AddLength(b, {1.0f, kLengthIn});
    EXPECT_NEAR(b.value, 5.08f, 1e-5);
    EXPECT_EQ(b.unit, kLengthCm);
    SLengthValue c{10.0f, kLengthPt};
    EXPECT_EQ(ScaleLength(c, {50.0f, kLengthPercent}), (SLengthValue{5.0f, kLengthPt}));
    SLengthValue d{10.0f, kLengthPt};
    EXPECT_EQ(ScaleLength(d, {3.0f, kLengthNone}), (SLengthValue{30.0f, kLengthPt}));
    // Factors from the unit sizes: 1 ft = 12 in, 1 mi = 5280 ft, 1 in = 72 pt, px = pt.
    EXPECT_DOUBLE_EQ(LengthUnitFactor(kLengthFt, kLengthIn), 12.0);
    // LengthUnitFactor(from, to) is how many `to` units make one `from` unit. So a mile is 5280
    // feet, and an inch is 72 points.
    EXPECT_NEAR(LengthUnitFactor(kLengthMi, kLengthFt), 5280.0, 1e-9);
    EXPECT_NEAR(LengthUnitFactor(kLengthIn, kLengthPt), 72.0, 1e-12);
    EXPECT_NEAR(LengthUnitFactor(kLengthPx, kLengthPt), 1.0, 1e-12);
    // The edge cases around percent and none: converting into percent, or from or into none, gives
    // 1.0. Converting from percent into a length gives 0.0.
    EXPECT_EQ(LengthUnitFactor(kLengthCm, kLengthPercent), 1.0);
    EXPECT_EQ(LengthUnitFactor(kLengthPercent, kLengthCm), 0.0);
    EXPECT_EQ(LengthUnitFactor(kLengthNone, kLengthMm), 1.0);
    EXPECT_EQ(LengthUnitFactor(kLengthKm, kLengthNone), 1.0);
}

// Each part starts as a 9mm sentinel, so the test can see which parts the parser writes. Parts
// missing from the text keep their previous value. Null text or a null output still return true.
TEST(StyleLengthTriple, PartsAndMissingParts) {
    SLengthTriple t{{9, kLengthMm}, {9, kLengthMm}, {9, kLengthMm}};
    EXPECT_TRUE(ParseLengthTriple(u"0.002cm 0.035cm 0.002cm", &t));
    EXPECT_EQ(t, (SLengthTriple{{0.002f, kLengthCm}, {0.035f, kLengthCm}, {0.002f, kLengthCm}}));
    SLengthTriple one{{9, kLengthMm}, {9, kLengthMm}, {9, kLengthMm}};
    EXPECT_TRUE(ParseLengthTriple(u"1pt", &one));
    EXPECT_EQ(one, (SLengthTriple{{1, kLengthPt}, {9, kLengthMm}, {9, kLengthMm}}));
    SLengthTriple two{{9, kLengthMm}, {9, kLengthMm}, {9, kLengthMm}};
    EXPECT_TRUE(ParseLengthTriple(u"1pt  3pt", &two));  // an empty middle part is absent
    EXPECT_EQ(two, (SLengthTriple{{1, kLengthPt}, {9, kLengthMm}, {3, kLengthPt}}));
    EXPECT_TRUE(ParseLengthTriple(nullptr, &two));
    EXPECT_TRUE(ParseLengthTriple(u"1pt", nullptr));
}

// A position and a scale are taken only when the text holds two tokens. A keyword first token
// leaves the position untouched but still sets the scale. One token, or null, sets `scaled` to
// false and touches neither length. Every case returns true.
TEST(StyleTextPosition, OnlyTwoTokensAreTaken) {
    struct SCase {
        const char16_t* text;
        bool scaled;
        SLengthValue position;
        SLengthValue scale;
    };
    const SLengthValue untouched{7, kLengthMm};
    const SCase cases[] = {
        {u"super 58%", true, untouched, {58, kLengthPercent}},
        {u"33% 100%", true, {33, kLengthPercent}, {100, kLengthPercent}},
        {u"super", false, untouched, untouched},
        {u"-33%", false, untouched, untouched},
        {nullptr, false, untouched, untouched},
    };
    for (const SCase& c : cases) {
        // `scaled` starts true and both lengths start at the 7mm sentinel, so each field the
        // parser writes or clears shows up in the comparison.
        STextPosition p;
        p.scaled = true;
        p.position = untouched;
        p.scale = untouched;
        EXPECT_TRUE(COOStylePropertiesElement::ParseTextPosition(c.text, &p));
        EXPECT_EQ(p.scaled, c.scaled);
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.scale, c.scale);
    }
}

// Only style:tab-stop children become stops, so the soft-page-break in between leaves a count of
// 2.
TEST(StyleTabStops, OnlyTabStopChildrenAreCounted) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Base");
    auto* pp = tree.AddProperties<COOStyleParagraphProperties>(base, u"style:paragraph-properties");
    auto* stops = NewElement<COOStyleTabStops>(&tree.Doc(), u"style:tab-stops");
    Append(pp, stops);
    auto* first = NewElement<COOStyleTabStop>(&tree.Doc(), u"style:tab-stop");
    first->SetAttribute(u"style:position", u"1in");
    Append(stops, first);
    Append(stops, NewElement<CXMLAttributesElement>(&tree.Doc(), u"text:soft-page-break"));
    auto* second = NewElement<COOStyleTabStop>(&tree.Doc(), u"style:tab-stop");
    second->SetAttribute(u"style:position", u"2.5in");
    second->SetAttribute(u"style:type", u"right");
    Append(stops, second);
    // The child style has no tab stops of its own: the parent's child supplies them.
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"Child", u"Base");
    tree.AddProperties<COOStyleParagraphProperties>(child, u"style:paragraph-properties");
    // The child's paragraph properties have no tab-stops element, so its resolved stops come from
    // Base.
    const STabStops& t = child->GetResolvedStyle()->Paragraph()->tabStops;
    ASSERT_EQ(t.count, 2);
    ASSERT_NE(t.stops, nullptr);
    EXPECT_EQ(t.stops[0].position, (SLengthValue{1, kLengthIn}));
    // The defaults a stop carries when only its position is set.
    EXPECT_EQ(t.stops[0].type, 0);
    EXPECT_EQ(t.stops[0].leaderType, 1);
    EXPECT_EQ(t.stops[0].leaderStyle, 1);
    EXPECT_EQ(t.stops[0].leaderWidthKeyword, 7);
    EXPECT_EQ(t.stops[0].leaderWidth, kUnsetLength);
    EXPECT_EQ(t.stops[0].leaderColor, 1u);
    EXPECT_EQ(Text(t.stops[0].leaderText), u" ");  // every tab stop carries the default
    EXPECT_EQ(t.stops[1].position, (SLengthValue{2.5f, kLengthIn}));
    // Setting style:type to "right" gives a type of 2.
    EXPECT_EQ(t.stops[1].type, 2);

    // A "char" tab without its character fails the whole fill.
    second->SetAttribute(u"style:type", u"char");
    // Filled directly from the tab-stops element, without going through a style.
    STabStops field;
    // Once the second stop is a "char" tab without style:char, the whole fill returns false, not
    // just that stop.
    EXPECT_FALSE(stops->FillTabStops(&field, true));
    second->SetAttribute(u"style:char", u".");
    EXPECT_TRUE(stops->FillTabStops(&field, true));
    EXPECT_EQ(Text(field.stops[1].character), u".");
    // A null record also makes the fill return false.
    EXPECT_FALSE(stops->FillTabStops(nullptr, true));
}

// A ladder count of "no-limit" and an absent attribute both resolve to -1, while a number resolves
// to itself. ParseLineHeight sets `normal` for the keyword. For a length it clears `normal` and
// stores the length as the height.
TEST(StyleParagraphGetters, HyphenationLadderCountAndLineHeight) {
    struct SCase {
        const char16_t* ladder;
        int32_t expected;
    };
    for (const SCase& c : {SCase{u"no-limit", -1}, SCase{u"3", 3}, SCase{nullptr, -1}}) {
        CStyleTree tree;
        COOStyleStyle* s = tree.AddStyle(u"paragraph", u"P");
        auto* pp = tree.AddProperties<COOStyleParagraphProperties>(s, u"style:paragraph-properties");
        if (c.ladder) pp->SetAttribute(u"fo:hyphenation-ladder-count", c.ladder);
        EXPECT_EQ(s->GetResolvedStyle()->Paragraph()->hyphenationLadderCount, c.expected);
    }
    SLineHeight h;
    EXPECT_TRUE(COOStylePropertiesElement::ParseLineHeight(u"normal", &h));
    EXPECT_TRUE(h.normal);
    EXPECT_TRUE(COOStylePropertiesElement::ParseLineHeight(u"0.17in", &h));
    EXPECT_FALSE(h.normal);
    EXPECT_EQ(h.height, (SLengthValue{0.17f, kLengthIn}));
}

}  // namespace
