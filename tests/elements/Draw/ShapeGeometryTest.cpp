// Geometry and anchor of the drawing shapes, as the page layout reads them; and the anchor
// keyword of draw:frame, which only the frame keeps as a field.
#include <gtest/gtest.h>

#include "elements/Draw/Scene3d.h"
#include "elements/Draw/ShapeGeometry.h"
#include "elements/Draw/Shapes.h"
#include "elements/Text/ParagraphElements.h"

namespace {

TEST(ShapeGeometry, FrameFieldsAndAnchor) {
    COODrawFrame frame;
    SShapeGeometry g;
    ASSERT_TRUE(GetShapeGeometry(frame, &g));
    EXPECT_EQ(g.x, kUnsetLength);
    EXPECT_EQ(g.width, kUnsetLength);
    EXPECT_EQ(g.anchorType, 1);  // "frame" until the document says otherwise
    EXPECT_EQ(g.zIndex, 0);

    struct {
        const char16_t* name;
        const char16_t* value;
    } const attributes[] = {
        {u"svg:x", u"1.5cm"},
        {u"svg:y", u"-2mm"},
        {u"svg:width", u"3in"},
        {u"svg:height", u"12pt"},
        {u"draw:z-index", u"4"},
        {u"text:anchor-type", u"paragraph"},
        {u"text:anchor-page-number", u"2"},
    };
    for (const auto& a : attributes) ASSERT_TRUE(frame.SetAttribute(a.name, a.value));
    ASSERT_TRUE(GetShapeGeometry(frame, &g));
    EXPECT_EQ(g.x, (SLengthValue{1.5f, kLengthCm}));
    EXPECT_EQ(g.y, (SLengthValue{-2.0f, kLengthMm}));
    EXPECT_EQ(g.width, (SLengthValue{3.0f, kLengthIn}));
    EXPECT_EQ(g.height, (SLengthValue{12.0f, kLengthPt}));
    EXPECT_EQ(g.zIndex, 4);
    EXPECT_EQ(g.anchorType, 2);
    EXPECT_EQ(g.anchorPageNumber, 2);
}

// Every keyword, and what is no keyword, on the frame's field.
TEST(ShapeGeometry, AnchorKeywords) {
    const struct {
        const char16_t* text;
        int32_t value;
    } cases[] = {
        {u"page", 0}, {u"frame", 1}, {u"paragraph", 2}, {u"char", 3}, {u"as-char", 4},
        {u"Page", 1}, {u" page", 1}, {u"as char", 1},   {u"", 1},     {u"page ", 1},
    };
    for (const auto& c : cases) {
        COODrawFrame frame;
        ASSERT_TRUE(frame.SetAttribute(u"text:anchor-type", c.text));
        EXPECT_EQ(frame.m_textAnchorType, c.value);
        EXPECT_EQ(std::u16string(frame.Attributes().FindText(u"text:anchor-type")), c.text);
    }
}

// Other shapes keep the anchor as text; the geometry answers with the same codes. A group
// knows svg:y but not svg:x.
TEST(ShapeGeometry, OtherShapes) {
    COODrawRect rect;
    ASSERT_TRUE(rect.SetAttribute(u"text:anchor-type", u"char"));
    ASSERT_TRUE(rect.SetAttribute(u"svg:width", u"2cm"));
    SShapeGeometry g;
    ASSERT_TRUE(GetShapeGeometry(rect, &g));
    EXPECT_EQ(g.anchorType, 3);
    EXPECT_EQ(g.width, (SLengthValue{2.0f, kLengthCm}));

    COODrawG group;
    ASSERT_TRUE(group.SetAttribute(u"svg:x", u"1cm"));
    ASSERT_TRUE(group.SetAttribute(u"svg:y", u"2cm"));
    ASSERT_TRUE(GetShapeGeometry(group, &g));
    EXPECT_EQ(g.x, kUnsetLength);
    EXPECT_EQ(g.y, (SLengthValue{2.0f, kLengthCm}));
    EXPECT_EQ(std::u16string(group.Attributes().FindText(u"svg:x")), u"1cm");

    COODr3dScene scene;
    ASSERT_TRUE(scene.SetAttribute(u"svg:height", u"5mm"));
    ASSERT_TRUE(GetShapeGeometry(scene, &g));
    EXPECT_EQ(g.height, (SLengthValue{5.0f, kLengthMm}));

    // Not a placed shape: no answer, nothing written.
    COOTextLineBreak br;
    SShapeGeometry untouched;
    untouched.zIndex = 99;
    EXPECT_FALSE(GetShapeGeometry(br, &untouched));
    EXPECT_EQ(untouched.zIndex, 99);
    EXPECT_FALSE(GetShapeGeometry(rect, nullptr));
}

// A polygon and a polyline given the same attributes end with equal fields; so do a measure
// and a line.
TEST(ShapeGeometry, LikeShapesAlike) {
    COODrawPolygon polygon;
    COODrawPolyline polyline;
    COODrawMeasure measure;
    COODrawLine line;
    for (CXMLAttributesElement* e :
         std::initializer_list<CXMLAttributesElement*>{&polygon, &polyline, &measure, &line}) {
        ASSERT_TRUE(e->SetAttribute(u"draw:z-index", u"3"));
        ASSERT_TRUE(e->SetAttribute(u"svg:x", u"1cm"));
        ASSERT_TRUE(e->SetAttribute(u"table:table-background", u"true"));
    }
    SShapeGeometry a, b;
    ASSERT_TRUE(GetShapeGeometry(polygon, &a));
    ASSERT_TRUE(GetShapeGeometry(polyline, &b));
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.zIndex, b.zIndex);
    EXPECT_EQ(polygon.m_tableTableBackground, polyline.m_tableTableBackground);
    EXPECT_EQ(measure.m_drawZIndex, line.m_drawZIndex);
    EXPECT_EQ(measure.m_tableTableBackground, line.m_tableTableBackground);
}

}  // namespace
