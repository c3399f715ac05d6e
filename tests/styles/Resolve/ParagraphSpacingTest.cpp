// Paragraph margins, first-line indent and line spacing as a style chain resolves them:
// percentages of the parent style's margin or indent, and the nearest of the three
// line-spacing attributes. The reference is LibreOffice: tools/lo_paragraph_spacing.py
// printed what it resolves for tests/data/styles/paragraph-spacing.fodt into
// paragraph-spacing.expected (committed; no LibreOffice needed here). The styles of that
// document are built as our elements and resolved.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "styles/Properties/ParagraphProperties.h"
#include "styles/Resolve/LengthArithmetic.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());  // the fixture is ASCII
}

using SAttributes = std::vector<std::pair<std::string, std::string>>;

SAttributes Attributes(const std::string& text) {
    SAttributes out;
    static const std::regex kAttribute(R"re(([\w:-]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kAttribute); it != std::sregex_iterator(); ++it)
        out.emplace_back((*it)[1], (*it)[2]);
    return out;
}

std::string Find(const SAttributes& list, const std::string& name) {
    for (const auto& [n, v] : list)
        if (n == name) return v;
    return {};
}

// Builds the paragraph styles of the flat document (a style element followed by its
// paragraph properties) in `tree`; their names in document order.
std::vector<std::string> BuildStyles(CStyleTree& tree, const std::string& document,
                                     std::map<std::string, COOStyleStyle*>& built) {
    std::vector<std::string> names;
    static const std::regex kStyle(R"re(<style:style ([^>]*)>\s*<style:paragraph-properties ([^>]*)/>)re");
    for (auto it = std::sregex_iterator(document.begin(), document.end(), kStyle); it != std::sregex_iterator(); ++it) {
        const SAttributes style = Attributes((*it)[1]);
        const std::string name = Find(style, "style:name"), parent = Find(style, "style:parent-style-name");
        const std::u16string name16 = U16(name), parent16 = U16(parent);
        COOStyleStyle* s = tree.AddStyle(u"paragraph", name16.c_str(), parent.empty() ? nullptr : parent16.c_str());
        auto* p = tree.AddProperties<COOStyleParagraphProperties>(s, u"style:paragraph-properties");
        for (const auto& [n, v] : Attributes((*it)[2])) EXPECT_TRUE(p->SetAttribute(U16(n).c_str(), U16(v).c_str()));
        built[name] = s;
        names.push_back(name);
    }
    return names;
}

// A length in hundredths of a millimetre, LibreOffice's unit.
long Hundredths(SLengthValue length) {
    return std::lround(length.value * LengthUnitFactor(length.unit, kLengthMm) * 100.0);
}

// Our record in LibreOffice's terms: mode 0 proportional (height in percent), 1 at least,
// 2 leading, 3 fixed.
std::pair<int, long> LineSpacingOf(const SParagraphProperties& r) {
    if (r.lineSpacing.unit != kLengthNone) return {2, Hundredths(r.lineSpacing)};
    if (r.lineHeightAtLeast.unit != kLengthNone) return {1, Hundredths(r.lineHeightAtLeast)};
    if (r.lineHeight.normal) return {0, 100};
    if (r.lineHeight.height.unit == kLengthPercent) return {0, std::lround(r.lineHeight.height.value)};
    return {3, Hundredths(r.lineHeight.height)};
}

TEST(StyleParagraphSpacing, MatchesLibreOfficeReference) {
    const std::string data = std::string(NIMBREL_TEST_DATA) + "/styles/";
    const std::string document = ReadFile(data + "paragraph-spacing.fodt");
    std::istringstream expected(ReadFile(data + "paragraph-spacing.expected"));
    ASSERT_FALSE(document.empty());

    CStyleTree tree;
    std::map<std::string, COOStyleStyle*> built;
    const std::vector<std::string> names = BuildStyles(tree, document, built);
    ASSERT_EQ(names.size(), 12u);

    // LibreOffice rounds through twips: allow two hundredths of a millimetre (about one twip).
    constexpr long kSlack = 2;
    size_t compared = 0;
    std::string line;
    while (std::getline(expected, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        long left = 0, right = 0, top = 0, bottom = 0, indent = 0, height = 0;
        int mode = 0;
        ASSERT_TRUE(fields >> name >> left >> right >> top >> bottom >> indent >> mode >> height) << line;
        ASSERT_TRUE(built.count(name)) << name;
        const SResolvedStyle* resolved = built[name]->GetResolvedStyle();
        ASSERT_NE(resolved, nullptr) << name;
        ASSERT_NE(resolved->Paragraph(), nullptr) << name;
        const SParagraphProperties& r = *resolved->Paragraph();
        EXPECT_NEAR(Hundredths(r.margins.left), left, kSlack) << name;
        EXPECT_NEAR(Hundredths(r.margins.right), right, kSlack) << name;
        EXPECT_NEAR(Hundredths(r.margins.top), top, kSlack) << name;
        EXPECT_NEAR(Hundredths(r.margins.bottom), bottom, kSlack) << name;
        EXPECT_NEAR(Hundredths(r.textIndent), indent, kSlack) << name;
        const auto [ourMode, ourHeight] = LineSpacingOf(r);
        EXPECT_EQ(ourMode, mode) << name;
        EXPECT_NEAR(ourHeight, height, kSlack) << name;
        ++compared;
    }
    EXPECT_EQ(compared, names.size());
}

// What the reference cannot show (LibreOffice keeps no unset state, and refuses a negative
// percentage of an indent): derived from the document format's rules.
TEST(StyleParagraphSpacing, AbsentLengthsAreToldFromZero) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Base");
    tree.AddProperties<COOStyleParagraphProperties>(base, u"style:paragraph-properties",
                                                    {{u"fo:line-height", u"150%"}});
    COOStyleStyle* zero = tree.AddStyle(u"paragraph", u"Zero", u"Base");
    tree.AddProperties<COOStyleParagraphProperties>(zero, u"style:paragraph-properties",
                                                    {{u"style:line-spacing", u"0cm"}});
    COOStyleStyle* none = tree.AddStyle(u"paragraph", u"None");
    tree.AddProperties<COOStyleParagraphProperties>(none, u"style:paragraph-properties", {{u"fo:widows", u"2"}});

    const SParagraphProperties& z = *zero->GetResolvedStyle()->Paragraph();
    EXPECT_EQ(z.lineSpacing, (SLengthValue{0, kLengthCm}));  // zero, set
    EXPECT_EQ(z.lineHeightAtLeast, kUnsetLength);
    EXPECT_TRUE(z.lineHeight.normal);  // the parent's 150% is not in force
    EXPECT_EQ(z.lineHeight.height, kUnsetLength);

    const SParagraphProperties& n = *none->GetResolvedStyle()->Paragraph();
    EXPECT_EQ(n.lineSpacing, kUnsetLength);
    EXPECT_EQ(n.lineHeightAtLeast, kUnsetLength);
    EXPECT_TRUE(n.lineHeight.normal);
}

TEST(StyleParagraphSpacing, PercentagesOfTheParentStyle) {
    CStyleTree tree;
    COOStyleStyle* base = tree.AddStyle(u"paragraph", u"Base");
    tree.AddProperties<COOStyleParagraphProperties>(base, u"style:paragraph-properties",
                                                    {{u"fo:margin-left", u"1in"}, {u"fo:text-indent", u"2cm"}});
    COOStyleStyle* empty = tree.AddStyle(u"paragraph", u"Empty", u"Base");  // no paragraph properties
    COOStyleStyle* child = tree.AddStyle(u"paragraph", u"Child", u"Empty");
    auto* properties = tree.AddProperties<COOStyleParagraphProperties>(
        child, u"style:paragraph-properties", {{u"fo:margin-left", u"150%"}, {u"fo:text-indent", u"-50%"}});
    ASSERT_NE(empty, nullptr);

    const SParagraphProperties& r = *child->GetResolvedStyle()->Paragraph();
    EXPECT_EQ(r.margins.left, (SLengthValue{1.5f, kLengthIn}));  // in the parent's unit
    EXPECT_EQ(r.textIndent, (SLengthValue{-1, kLengthCm}));

    // Layered alone (no inheritance, nothing cleared, as the paginator layers a style over
    // the ones before it): the percentage still refers to the parent style.
    SParagraphProperties layered;
    layered.margins.right = SLengthValue{7, kLengthMm};
    ASSERT_TRUE(properties->FillPropertyRecord(&layered, false, false, -1));
    EXPECT_EQ(layered.margins.left, (SLengthValue{1.5f, kLengthIn}));
    EXPECT_EQ(layered.textIndent, (SLengthValue{-1, kLengthCm}));
    EXPECT_EQ(layered.margins.right, (SLengthValue{7, kLengthMm}));  // not set here: kept
    EXPECT_EQ(layered.lineSpacing, kUnsetLength);  // a new record starts absent
}

TEST(StyleParagraphSpacing, ALoopOfParentsEnds) {
    CStyleTree tree;
    COOStyleStyle* a = tree.AddStyle(u"paragraph", u"A", u"B");
    COOStyleStyle* b = tree.AddStyle(u"paragraph", u"B", u"A");
    tree.AddProperties<COOStyleParagraphProperties>(a, u"style:paragraph-properties",
                                                    {{u"fo:margin-left", u"50%"}, {u"style:line-spacing", u"1mm"}});
    tree.AddProperties<COOStyleParagraphProperties>(b, u"style:paragraph-properties",
                                                    {{u"fo:margin-left", u"200%"}, {u"fo:line-height", u"2mm"}});
    const SResolvedStyle* resolved = a->GetResolvedStyle();
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->Paragraph()->margins.left.value, 0.0f);  // percentages only: no length to scale
    EXPECT_EQ(resolved->Paragraph()->lineSpacing, (SLengthValue{1, kLengthMm}));
}

}  // namespace
