// The walks along a style's parent chain end at the family's default style, whether the
// style names no parent, names one that is not registered, or reaches the default through
// parents of its own; and the depth they report counts every style stepped over, those
// without the property element looked for included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "styles/Properties/ParagraphProperties.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

TEST(StyleChain, EveryWalkEndsAtTheFamilyDefaultAndCountsEveryStyle) {
    const struct {
        const char* label;
        const char16_t* parent;  // of the style resolved
        int middles;  // registered styles between it and the default, without properties
        int32_t depth;  // of the default style from the style resolved
    } cases[] = {
        {"no parent", nullptr, 0, 1},
        {"an unregistered parent", u"NoSuchParent", 0, 1},
        {"one parent without properties", u"Middle1", 1, 2},
        {"two parents without properties", u"Middle1", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CStyleTree tree;
        COOStyleDefaultStyle* def = tree.AddDefault(u"paragraph");
        ASSERT_TRUE(def->SetAttribute(u"style:class", u"fromDefault"));
        auto* defProps = tree.AddProperties<COOStyleParagraphProperties>(def, u"style:paragraph-properties",
                                                                         {{u"fo:margin-left", u"3cm"}});
        Append(defProps, NewElement<CXMLAttributesElement>(&tree.Doc(), u"style:tab-stops"));
        for (int i = 1; i <= c.middles; ++i) {
            const std::u16string name = u"Middle" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            const std::u16string parent = u"Middle" + std::u16string(1, static_cast<char16_t>(u'0' + i + 1));
            tree.AddStyle(u"paragraph", name.c_str(), i < c.middles ? parent.c_str() : nullptr);
        }
        COOStyleStyle* style = tree.AddStyle(u"paragraph", u"Own", c.parent);
        auto* own = tree.AddProperties<COOStyleParagraphProperties>(style, u"style:paragraph-properties",
                                                                    {{u"fo:widows", u"2"}});

        // The style's own attributes.
        const char16_t* text = nullptr;
        COOStyleElement* holder = nullptr;
        int32_t depth = -7;
        ASSERT_TRUE(style->GetAttributeInChain(u"style:class", &text, true, -1, &holder, &depth, true));
        EXPECT_EQ(std::u16string(text), u"fromDefault");
        EXPECT_EQ(holder, def);
        EXPECT_EQ(depth, c.depth);

        // The property elements along the chain.
        int32_t index = -7;
        depth = -7;
        holder = nullptr;
        EXPECT_EQ(style->FindChildInChain(u"style:paragraph-properties", -1, true, &index, &holder, &depth, true),
                  defProps);
        EXPECT_EQ(holder, def);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(depth, c.depth);

        // One property element's attributes and children, inherited from the default's.
        CXMLAttributesElement* where = nullptr;
        depth = -7;
        ASSERT_TRUE(own->GetAttributeInherited(u"fo:margin-left", &text, true, -1, &where, &depth, true));
        EXPECT_EQ(std::u16string(text), u"3cm");
        EXPECT_EQ(where, defProps);
        EXPECT_EQ(depth, c.depth);
        where = nullptr;
        depth = -7;
        EXPECT_NE(own->FindChildInherited(u"style:tab-stops", true, -1, &index, &where, &depth), nullptr);
        EXPECT_EQ(where, defProps);
        EXPECT_EQ(depth, c.depth);
        // The element's own attribute is at depth 0.
        ASSERT_TRUE(own->GetAttributeInherited(u"fo:widows", &text, true, -1, &where, &depth, true));
        EXPECT_EQ(where, own);
        EXPECT_EQ(depth, 0);

        // Resolution sees the same.
        const SResolvedStyle* r = style->GetResolvedStyle();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Text(r->styleClass), u"fromDefault");
        ASSERT_NE(r->Paragraph(), nullptr);
        EXPECT_EQ(r->Paragraph()->margins.left, (SLengthValue{3.0f, kLengthCm}));
    }
}

// A middle style without the property element still counts as a step: with the side
// attribute one step nearer than its shorthand, the side wins.
TEST(StyleChain, DepthsOfAShorthandAndItsSideCountStylesWithoutProperties) {
    CStyleTree tree;
    tree.AddDefault(u"paragraph");
    COOStyleStyle* top = tree.AddStyle(u"paragraph", u"Top");
    tree.AddProperties<COOStyleParagraphProperties>(top, u"style:paragraph-properties", {{u"fo:margin", u"1cm"}});
    tree.AddStyle(u"paragraph", u"Bare", u"Top");  // no properties of its own
    COOStyleStyle* near = tree.AddStyle(u"paragraph", u"Near", u"Bare");
    tree.AddProperties<COOStyleParagraphProperties>(near, u"style:paragraph-properties", {{u"fo:margin-left", u"2cm"}});
    COOStyleStyle* style = tree.AddStyle(u"paragraph", u"Own", u"Near");
    auto* own = tree.AddProperties<COOStyleParagraphProperties>(style, u"style:paragraph-properties");

    const char16_t* text = nullptr;
    int32_t depth = -7;
    ASSERT_TRUE(own->GetAttributeInherited(u"fo:margin-left", &text, true, -1, nullptr, &depth, true));
    EXPECT_EQ(depth, 1);
    ASSERT_TRUE(own->GetAttributeInherited(u"fo:margin", &text, true, -1, nullptr, &depth, true));
    EXPECT_EQ(depth, 3);
    const SResolvedStyle* r = style->GetResolvedStyle();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->Paragraph(), nullptr);
    EXPECT_EQ(r->Paragraph()->margins.left, (SLengthValue{2.0f, kLengthCm}));
    EXPECT_EQ(r->Paragraph()->margins.right, (SLengthValue{1.0f, kLengthCm}));
}

}  // namespace
