// The table, section, ruby, list-level and graphic kinds: every row of the smaller tables
// and a spread of the graphic table with distinct values, checked field by field; the
// element classes of the catalogue (font faces, SVG, chart and drawing-page options) and
// the registration of every run-time class by its name.
#include <gtest/gtest.h>

#include <string>

#include "styles/Elements/BackgroundImage.h"
#include "styles/Elements/ChartAndDrawingPage.h"
#include "styles/Elements/ColumnsAndDropCap.h"
#include "styles/Elements/FontFace.h"
#include "styles/Properties/GraphicProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/SectionRubyListLevel.h"
#include "styles/Properties/TableProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/ValueParsers/KeywordParsers.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// Mm and Pt build expected lengths together with their unit, so each expectation checks the unit
// as well as the number.
constexpr SLengthValue Mm(float v) {
    return {v, kLengthMm};
}
constexpr SLengthValue Pt(float v) {
    return {v, kLengthPt};
}

// One style carries every table property with a distinct value, and each field of the resolved
// record is read back, so a value routed to the wrong field shows up.
TEST(StyleRowTables, Table) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"table", u"T");
    // AddProperties attaches a property element of the given type and name, with these attributes,
    // to the style. GetResolvedStyle below builds the typed record from it.
    tree.AddProperties<COOStyleTableProperties>(s, u"style:table-properties",
                                                {{u"style:width", u"1mm"},
                                                 {u"style:rel-width", u"2%"},
                                                 {u"table:align", u"right"},
                                                 {u"fo:margin-left", u"3mm"},
                                                 {u"fo:margin-right", u"4mm"},
                                                 {u"fo:margin-top", u"5mm"},
                                                 {u"fo:margin-bottom", u"6mm"},
                                                 {u"style:page-number", u"7"},
                                                 {u"fo:break-before", u"page"},
                                                 {u"fo:break-after", u"column"},
                                                 {u"fo:background-color", u"#0000ff"},
                                                 {u"style:shadow", u"sh"},
                                                 {u"fo:keep-with-next", u"always"},
                                                 {u"style:may-break-between-rows", u"false"},
                                                 {u"table:border-model", u"separating"},
                                                 {u"style:writing-mode", u"rl-tb"},
                                                 {u"table:display", u"false"}});
    // Resolution turns attribute text into typed fields: lengths keep their unit, keywords become
    // small integers and colours become packed numbers.
    const STableProperties& r = *s->GetResolvedStyle()->Table();
    EXPECT_EQ(r.width, Mm(1));
    // A percentage stays a percentage with its number and is not converted to a length.
    EXPECT_EQ(r.relativeWidth, (SLengthValue{2, kLengthPercent}));
    EXPECT_EQ(r.align, ParseTableAlign(u"right"));
    // Comparing against what null text parses to proves the keyword was read, and not left at the
    // value an absent attribute gives.
    EXPECT_NE(r.align, ParseTableAlign(nullptr));
    EXPECT_EQ(r.margins.left, Mm(3));
    EXPECT_EQ(r.margins.right, Mm(4));
    EXPECT_EQ(r.margins.top, Mm(5));
    EXPECT_EQ(r.margins.bottom, Mm(6));
    EXPECT_EQ(r.pageNumber, 7);
    // Break keywords map to integers: page gives 2 and column gives 1. The row test gives the
    // reversed pair and gets the swapped numbers.
    EXPECT_EQ(r.breakBefore, 2);
    EXPECT_EQ(r.breakAfter, 1);
    // The colour is packed with the first hex pair in the low byte, so #0000ff reads back as
    // 0xFF0000.
    EXPECT_EQ(r.backgroundColor, 0xFF0000u);
    EXPECT_EQ(Text(r.shadow), u"sh");
    // keep-with-next 'always' resolves to 1.
    EXPECT_EQ(r.keepWithNext, 1);
    // The text 'false' sets the boolean to false. Elsewhere, an absent boolean reads as true.
    EXPECT_FALSE(r.mayBreakBetweenRows);
    EXPECT_EQ(r.borderModel, ParseBorderModel(u"separating"));
    EXPECT_NE(r.borderModel, ParseBorderModel(nullptr));
    // writing-mode 'rl-tb' resolves to 1, while the section test maps 'tb-rl' to 2.
    EXPECT_EQ(r.writingMode, 1);
    EXPECT_FALSE(r.display);
}

// The column and row styles are resolved separately, each into its own record kind.
TEST(StyleRowTables, TableColumnAndRow) {
    CStyleTree tree;
    COOStyleStyle* col = tree.AddStyle(u"table-column", u"C");
    auto* cp = tree.AddProperties<COOStyleTableColumnProperties>(col, u"style:table-column-properties",
                                                                 {{u"style:column-width", u"1mm"},
                                                                  {u"style:rel-column-width", u"1000*"},
                                                                  {u"style:use-optimal-column-width", u"false"},
                                                                  {u"fo:break-before", u"page"},
                                                                  {u"fo:break-after", u"column"}});
    const STableColumnProperties& c = *col->GetResolvedStyle()->TableColumn();
    EXPECT_EQ(c.columnWidth, Mm(1));
    // A relative width written with '*' keeps its number, 1000, with the star unit.
    EXPECT_EQ(c.relativeColumnWidth, (SLengthValue{1000, kLengthStar}));
    EXPECT_FALSE(c.useOptimalColumnWidth);
    EXPECT_EQ(c.breakBefore, 2);
    EXPECT_EQ(c.breakAfter, 1);
    // The element itself also holds the parsed value in a typed member, not only the attribute
    // text.
    EXPECT_EQ(cp->m_relColumnWidth, (SLengthValue{1000, kLengthStar}));

    COOStyleStyle* row = tree.AddStyle(u"table-row", u"R");
    tree.AddProperties<COOStyleTableRowProperties>(row, u"style:table-row-properties",
                                                   {{u"style:row-height", u"2mm"},
                                                    {u"style:min-row-height", u"3mm"},
                                                    {u"fo:background-color", u"#00ff00"},
                                                    {u"fo:break-before", u"column"},
                                                    {u"fo:break-after", u"page"},
                                                    {u"fo:keep-together", u"always"}});
    const STableRowProperties& r = *row->GetResolvedStyle()->TableRow();
    EXPECT_EQ(r.rowHeight, Mm(2));
    EXPECT_EQ(r.minRowHeight, Mm(3));
    EXPECT_TRUE(r.useOptimalRowHeight);  // absent along the chain: the boolean default
    EXPECT_EQ(r.backgroundColor, 0x00FF00u);
    // Here break-before is column and break-after is page, the reverse of the column style, so 1
    // and 2 swap places.
    EXPECT_EQ(r.breakBefore, 1);
    EXPECT_EQ(r.breakAfter, 2);
    // keep-together 'always' resolves to 1, like keep-with-next.
    EXPECT_EQ(r.keepTogether, 1);
}

// A cell style sets every cell property, including the border and padding shorthands and the width
// triples.
TEST(StyleRowTables, TableCell) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"table-cell", u"X");
    auto* p = tree.AddProperties<COOStyleTableCellProperties>(s, u"style:table-cell-properties",
                                                              {{u"style:vertical-align", u"bottom"},
                                                               {u"style:text-align-source", u"value-type"},
                                                               {u"fo:text-align", u"right"},
                                                               {u"style:direction", u"ttb"},
                                                               {u"style:glyph-orientation-vertical", u"0"},
                                                               {u"style:shadow", u"sh"},
                                                               {u"fo:background-color", u"#ff0000"},
                                                               {u"fo:border", u"0.06pt solid #000000"},
                                                               {u"style:diagonal-tl-br", u"tlbr"},
                                                               {u"style:diagonal-tl-br-widths", u"1pt 2pt 3pt"},
                                                               {u"style:diagonal-bl-tr", u"bltr"},
                                                               {u"style:diagonal-bl-tr-widths", u"4pt 5pt 6pt"},
                                                               {u"style:border-line-width", u"7pt 8pt 9pt"},
                                                               {u"fo:padding", u"1mm"},
                                                               {u"fo:padding-top", u"2mm"},
                                                               {u"fo:wrap-option", u"wrap"},
                                                               {u"style:rotation-angle", u"17"},
                                                               {u"style:rotation-align", u"top"},
                                                               {u"style:cell-protect", u"protected"},
                                                               {u"style:print-content", u"false"},
                                                               {u"style:decimal-places", u"21"},
                                                               {u"style:repeat-content", u"false"},
                                                               {u"style:shrink-to-fit", u"false"}});
    const SResolvedStyle* resolved = s->GetResolvedStyle();
    // kinds equals exactly the table-cell kind, so no other record kind was produced for this
    // style.
    EXPECT_EQ(resolved->kinds, kKindTableCell);
    const STableCellProperties& r = *resolved->TableCell();
    // vertical-align 'bottom' resolves to 0, text-align-source 'value-type' to 1 and text-align
    // 'right' to 3.
    EXPECT_EQ(r.verticalAlign, 0);
    EXPECT_EQ(r.textAlignSource, 1);
    EXPECT_EQ(r.textAlign, 3);
    EXPECT_EQ(r.direction, ParseDirection(u"ttb"));
    EXPECT_NE(r.direction, ParseDirection(nullptr));
    EXPECT_EQ(r.glyphOrientationVertical, ParseGlyphOrientationVertical(u"0"));
    EXPECT_EQ(Text(r.shadow), u"sh");
    EXPECT_EQ(r.backgroundColor, 0x0000FFu);  // red in the low byte
    // The fo:border shorthand copies its text unchanged to each of the four sides.
    for (const SStyleText* b : {&r.borders.left, &r.borders.right, &r.borders.top, &r.borders.bottom})
        EXPECT_EQ(Text(*b), u"0.06pt solid #000000");
    EXPECT_EQ(Text(r.diagonalTlBr), u"tlbr");
    // A width triple parses three space-separated lengths, and each keeps its point unit.
    EXPECT_EQ(r.diagonalTlBrWidths, (SLengthTriple{Pt(1), Pt(2), Pt(3)}));
    EXPECT_EQ(Text(r.diagonalBlTr), u"bltr");
    EXPECT_EQ(r.diagonalBlTrWidths, (SLengthTriple{Pt(4), Pt(5), Pt(6)}));
    // border-line-width is checked on the bottom side.
    EXPECT_EQ(r.borderLineWidths.bottom, (SLengthTriple{Pt(7), Pt(8), Pt(9)}));
    // The padding shorthand's 1mm reaches the left side, while the more specific padding-top wins
    // on the top with 2mm.
    EXPECT_EQ(r.padding.left, Mm(1));
    EXPECT_EQ(r.padding.top, Mm(2));
    EXPECT_EQ(r.wrapOption, ParseWrapOption(u"wrap"));
    // rotation-angle and decimal-places keep their integers, 17 and 21.
    EXPECT_EQ(r.rotationAngle, 17);
    EXPECT_EQ(r.rotationAlign, ParseRotationAlign(u"top"));
    EXPECT_EQ(r.cellProtect, ParseCellProtect(u"protected"));
    EXPECT_FALSE(r.printContent);
    EXPECT_EQ(r.decimalPlaces, 21);
    EXPECT_FALSE(r.repeatContent);
    EXPECT_FALSE(r.shrinkToFit);
    // The element's typed members hold the parsed triple and the number too.
    EXPECT_EQ(p->m_diagonalBlTrWidths, (SLengthTriple{Pt(4), Pt(5), Pt(6)}));
    EXPECT_EQ(p->m_decimalPlaces, 21);
}

TEST(StyleRowTables, SectionRubyListLevel) {
    CStyleTree tree;
    COOStyleStyle* section = tree.AddStyle(u"section", u"S");
    auto* sp = tree.AddProperties<COOStyleSectionProperties>(section, u"style:section-properties",
                                                             {{u"fo:background-color", u"#0a0a0a"},
                                                              {u"fo:margin", u"1mm"},
                                                              {u"fo:margin-right", u"2mm"},
                                                              {u"style:protect", u"false"},
                                                              {u"style:writing-mode", u"tb-rl"}});
    // The columns child is appended to the section's property element before the first resolve,
    // and the record then reads its column count of 3.
    auto* columns = NewElement<COOStyleColumns>(&tree.Doc(), u"style:columns");
    columns->SetAttribute(u"fo:column-count", u"3");
    Append(sp, columns);
    const SSectionProperties& s = *section->GetResolvedStyle()->Section();
    // #0a0a0a repeats one byte three times, so the packing order cannot show here.
    EXPECT_EQ(s.backgroundColor, 0x0a0a0au);
    // fo:margin sets 1mm, and the specific margin-right replaces it in the second slot with 2mm.
    EXPECT_EQ(s.margins.first, Mm(1));
    EXPECT_EQ(s.margins.second, Mm(2));
    EXPECT_EQ(s.columns.count, 3);
    EXPECT_FALSE(s.protect);
    EXPECT_EQ(s.writingMode, 2);
    // No notes configuration is given, so its field stays zero.
    EXPECT_EQ(s.notesConfiguration.reserved, 0);

    COOStyleStyle* ruby = tree.AddStyle(u"ruby", u"R");
    tree.AddProperties<COOStyleRubyProperties>(ruby, u"style:ruby-properties",
                                               {{u"style:ruby-position", u"below"}, {u"style:ruby-align", u"right"}});
    const SRubyProperties& r = *ruby->GetResolvedStyle()->Ruby();
    // ruby-position 'below' resolves to 1.
    EXPECT_EQ(r.rubyPosition, 1);
    EXPECT_EQ(r.rubyAlign, ParseRubyAlign(u"right"));
    EXPECT_NE(r.rubyAlign, ParseRubyAlign(nullptr));

    // List-level properties live in list styles; fill the record directly from a style
    // that owns them (no family kind takes them over).
    COOStyleStyle* list = tree.AddStyle(u"paragraph", u"L");
    auto* lp = tree.AddProperties<COOStyleListLevelProperties>(list, u"style:list-level-properties",
                                                               {{u"fo:text-align", u"end"},
                                                                {u"text:space-before", u"1mm"},
                                                                {u"text:min-label-width", u"2mm"},
                                                                {u"text:min-label-distance", u"3mm"},
                                                                {u"style:font-name", u"Bullets"},
                                                                {u"fo:width", u"2cm"},
                                                                {u"fo:height", u"1cm"},
                                                                {u"style:vertical-pos", u"top"},
                                                                {u"svg:y", u"5"},
                                                                {u"style:vertical-rel", u"page"}});
    const SListLevelProperties& l = *list->GetResolvedStyle()->ListLevel();
    // text-align 'end' resolves to 1 in the list-level record.
    EXPECT_EQ(l.textAlign, 1);
    EXPECT_EQ(l.spaceBefore, Mm(1));
    EXPECT_EQ(l.minLabelWidth, Mm(2));
    EXPECT_EQ(l.minLabelDistance, Mm(3));
    EXPECT_EQ(Text(l.fontName), u"Bullets");
    // fo:width and fo:height fill the size pair and keep centimetres as given.
    EXPECT_EQ(l.size.first, (SLengthValue{2, kLengthCm}));
    EXPECT_EQ(l.size.second, (SLengthValue{1, kLengthCm}));
    EXPECT_EQ(l.verticalPosition.keyword, ParseVerticalPos(u"top"));
    // svg:y without a unit becomes the position's offset of 5. The element keeps it as a length
    // with no unit.
    EXPECT_EQ(l.verticalPosition.offset, 5);
    EXPECT_EQ(l.verticalRelation, ParseVerticalRel(u"page"));
    EXPECT_EQ(lp->m_y, (SLengthValue{5, kLengthNone}));
}

// Style G names Parent, so fields it lacks come from the parent's graphic element. Red and protect
// are checked below.
TEST(StyleRowTables, GraphicSpread) {
    CStyleTree tree;
    COOStyleStyle* parent = tree.AddStyle(u"graphic", u"Parent");
    tree.AddProperties<COOStyleGraphicProperties>(parent, u"style:graphic-properties",
                                                  {{u"draw:red", u"11%"}, {u"style:protect", u"false"}});
    // The third argument names the parent style.
    COOStyleStyle* s = tree.AddStyle(u"graphic", u"G", u"Parent");
    auto* p = tree.AddProperties<COOStyleGraphicProperties>(s, u"style:graphic-properties",
                                                            {{u"dr3d:ambient-color", u"#010101"},
                                                             {u"dr3d:back-scale", u"1mm"},
                                                             {u"dr3d:close-back", u"false"},
                                                             {u"dr3d:close-front", u"true"},
                                                             {u"dr3d:end-angle", u"5"},
                                                             {u"dr3d:horizontal-segments", u"6"},
                                                             {u"draw:blue", u"50%"},
                                                             {u"draw:green", u"12%"},
                                                             {u"draw:fill-hatch-solid", u"True"},
                                                             {u"draw:frame-margin-horizontal", u"2px"},
                                                             {u"draw:visible-area-height", u"7.5cm"},
                                                             {u"draw:visible-area-left", u"8mm"},
                                                             {u"fo:margin", u"9mm"},
                                                             {u"fo:padding-left", u"10mm"},
                                                             {u"fo:border-top", u"bt"},
                                                             {u"style:border-line-width-right", u"1pt 2pt 3pt"},
                                                             {u"style:horizontal-pos", u"center"},
                                                             {u"svg:x", u"13"},
                                                             {u"style:vertical-pos", u"top"},
                                                             {u"svg:y", u"14"},
                                                             {u"text:anchor-type", u"as-char"},
                                                             {u"draw:unit", u"mm"},
                                                             {u"svg:stroke-color", u"#0f0f0f"},
                                                             {u"svg:stroke-opacity", u"15%"},
                                                             {u"svg:stroke-width", u"16mm"},
                                                             {u"svg:width", u"17mm"},
                                                             {u"text:animation-steps", u"18mm"},
                                                             {u"text:animation-repeat", u"19"},
                                                             {u"style:wrap-dynamic-treshold", u"20mm"},
                                                             {u"style:wrap-dynamic-threshold", u"99mm"},
                                                             {u"draw:fill-gradient-name", u"grad"},
                                                             {u"draw:fill-hatch-name", u"hatch"}});
    const SResolvedStyle* resolved = s->GetResolvedStyle();
    ASSERT_NE(resolved, nullptr);
    // Only the graphic kind is set, since both styles hold only graphic properties.
    EXPECT_EQ(resolved->kinds, kKindGraphic);
    const SGraphicProperties& g = *resolved->Graphic();
    EXPECT_EQ(g.dr3dAmbientColor, 0x010101u);
    EXPECT_EQ(g.dr3dBackScale, Mm(1));
    EXPECT_FALSE(g.dr3dCloseBack);
    EXPECT_TRUE(g.dr3dCloseFront);
    EXPECT_EQ(g.dr3dEndAngle, 5);
    EXPECT_EQ(g.dr3dHorizontalSegments, 6);
    EXPECT_EQ(g.drawBlue, (SLengthValue{50, kLengthPercent}));
    EXPECT_EQ(g.drawGreen, (SLengthValue{12, kLengthPercent}));
    EXPECT_EQ(g.drawRed, (SLengthValue{11, kLengthPercent}));  // from the parent's element
    EXPECT_TRUE(g.drawFillHatchSolid);  // "True": the boolean default
    EXPECT_EQ(g.drawFrameMarginHorizontal, (SLengthValue{2, kLengthPx}));
    // The record holds this field as a whole number, so '7.5cm' reads back as 7.
    EXPECT_EQ(g.drawVisibleAreaHeight, 7);
    EXPECT_EQ(g.drawVisibleAreaLeft, Mm(8));
    // The fo:margin shorthand's 9mm reaches both the left and the bottom side.
    EXPECT_EQ(g.foMargin.left, Mm(9));
    EXPECT_EQ(g.foMargin.bottom, Mm(9));
    EXPECT_EQ(g.foPadding.left, Mm(10));
    EXPECT_EQ(Text(g.foBorder.top), u"bt");
    // Only border-top was given, so the left side stays null rather than borrowing that value.
    EXPECT_TRUE(g.foBorder.left.IsNull());
    EXPECT_EQ(g.styleBorderLineWidth.right, (SLengthTriple{Pt(1), Pt(2), Pt(3)}));
    // horizontal-pos and svg:x fill one keyword-and-offset pair, as vertical-pos and svg:y do. The
    // offsets 13 and 14 come from unitless numbers.
    EXPECT_EQ(g.styleHorizontalPos.keyword, ParseHorizontalPos(u"center"));
    EXPECT_EQ(g.styleHorizontalPos.offset, 13);
    EXPECT_EQ(g.styleVerticalPos.keyword, ParseVerticalPos(u"top"));
    EXPECT_EQ(g.styleVerticalPos.offset, 14);
    // anchor-type 'as-char' resolves to 4, and draw:unit 'mm' resolves to the millimetre unit
    // constant.
    EXPECT_EQ(g.textAnchorType, 4);
    EXPECT_EQ(g.drawUnit, kLengthMm);
    EXPECT_EQ(g.svgStrokeColor, 0x0f0f0fu);
    EXPECT_EQ(g.svgStrokeOpacity, (SLengthValue{15, kLengthPercent}));
    EXPECT_EQ(g.svgStrokeWidth, Mm(16));
    EXPECT_EQ(g.svgWidth, Mm(17));
    // animation-steps is read as a length, so '18mm' keeps its unit.
    EXPECT_EQ(g.textAnimationSteps, Mm(18));
    EXPECT_EQ(g.textAnimationRepeat, 19);
    // The typed field is read from the 'treshold' spelling, giving 20mm. The 'threshold' attribute
    // with 99mm does not reach it and stays as plain attribute text, as checked at the end.
    EXPECT_EQ(g.styleWrapDynamicTreshold, Mm(20));
    EXPECT_EQ(Text(g.drawFillGradientName), u"grad");
    EXPECT_EQ(Text(g.drawFillHatchName), u"hatch");
    EXPECT_FALSE(g.styleProtect);  // the parent's
    EXPECT_TRUE(g.styleEditable);  // nowhere: true
    EXPECT_EQ(g.drawFillColor, 1u);
    // Typed members of the element.
    EXPECT_FALSE(p->m_drawFillHatchSolid);
    // The element keeps the frame margin as the integer 2, without the px unit the record has.
    EXPECT_EQ(p->m_drawFrameMarginHorizontal, 2);
    EXPECT_EQ(p->m_drawBlue, (SLengthValue{50, kLengthPercent}));
    EXPECT_EQ(p->m_borderLineWidths.right, (SLengthTriple{Pt(1), Pt(2), Pt(3)}));
    const char16_t* text = nullptr;
    EXPECT_TRUE(p->GetAttribute(u"style:wrap-dynamic-threshold", &text));  // kept as a plain attribute
}

// A graphic child takes the parent's text properties but not its graphic element, so its kinds
// hold only text.
TEST(StyleRowTables, GraphicKindIsNeverTakenFromTheParent) {
    CStyleTree tree;
    COOStyleStyle* parent = tree.AddStyle(u"graphic", u"Parent");
    tree.AddProperties<COOStyleGraphicProperties>(parent, u"style:graphic-properties", {{u"svg:width", u"1mm"}});
    tree.AddProperties<COOStyleTextProperties>(parent, u"style:text-properties", {{u"fo:font-size", u"9pt"}});
    COOStyleStyle* s = tree.AddStyle(u"graphic", u"Child", u"Parent");
    const SResolvedStyle* r = s->GetResolvedStyle();
    EXPECT_EQ(r->kinds, kKindText);
    // With no graphic kind the accessor returns null instead of an empty record.
    EXPECT_EQ(r->Graphic(), nullptr);
    // The parent's 9pt font size arrives through inheritance.
    EXPECT_EQ(r->Text()->westernFont.size, Pt(9));
    // A presentation style inherits nothing; unknown kinds have no element and no record.
    EXPECT_EQ(COOStyleElement::GetFamilyKinds(12), 0u);
    EXPECT_EQ(COOStyleElement::GetKindElementName(3), nullptr);
    EXPECT_EQ(NewPropertyRecord(3), nullptr);
}

// Catalogue elements start with defaults in their typed members, and SetAttribute or a named
// setter updates them.
TEST(StyleCatalogue, DefaultsAndTypedMembers) {
    COOSvgLinearGradient linear;
    EXPECT_EQ(linear.m_x1, (SLengthValue{0, kLengthPercent}));
    EXPECT_EQ(linear.m_x2, (SLengthValue{100, kLengthPercent}));
    EXPECT_EQ(linear.m_y2, (SLengthValue{100, kLengthPercent}));
    COOSvgRadialGradient radial;
    EXPECT_EQ(radial.m_cx, (SLengthValue{50, kLengthPercent}));
    // fx starts unset rather than at a number.
    EXPECT_EQ(radial.m_fx, kUnsetLength);
    // SetCx parses percentage text into the typed member.
    EXPECT_TRUE(radial.SetCx(u"10%"));
    EXPECT_EQ(radial.m_cx, (SLengthValue{10, kLengthPercent}));
    COOSvgStop stop;
    EXPECT_EQ(stop.m_stopOpacity, 0.0);
    EXPECT_TRUE(stop.SetAttribute(u"svg:stop-opacity", u"0.5"));
    EXPECT_EQ(stop.m_stopOpacity, 0.5);
    COOStyleFontFace face;
    EXPECT_TRUE(face.SetAttribute(u"svg:ascent", u"0.9"));
    // The attribute is accepted, but the typed ascent stays 0 for '0.9', while the text is kept
    // verbatim, as checked next.
    EXPECT_EQ(face.m_ascent, 0);
    const char16_t* text = nullptr;
    ASSERT_TRUE(face.GetAttribute(u"svg:ascent", &text));
    EXPECT_EQ(std::u16string(text), u"0.9");
    EXPECT_TRUE(face.SetAttribute(u"style:name", u"Courier New"));
    // The style:name attribute is what GetStyleName returns.
    EXPECT_EQ(std::u16string(face.GetStyleName()), u"Courier New");
    COOStyleChartProperties chart;
    // The chart defaults are scale-text true, spline order 2 and spline resolution 20.
    EXPECT_TRUE(chart.m_scaleText);
    EXPECT_EQ(chart.m_splineOrder, 2);
    EXPECT_EQ(chart.m_splineResolution, 20);
    EXPECT_TRUE(chart.SetAttribute(u"chart:stacked", u"TRUE"));
    // 'TRUE' is accepted yet leaves stacked false.
    EXPECT_FALSE(chart.m_stacked);
    EXPECT_TRUE(chart.SetAttribute(u"chart:interval-major", u"2.5"));
    EXPECT_EQ(chart.m_intervalMajor, 2.5);
    EXPECT_TRUE(chart.SetAttribute(u"chart:interval-minor", u"2.5"));
    // interval-major keeps 2.5, while interval-minor keeps only the whole number 2.
    EXPECT_EQ(chart.m_intervalMinor, 2);
    COOStyleDrawingPageProperties page;
    EXPECT_TRUE(page.SetAttribute(u"presentation:display-footer", u"True"));
    // 'True' is accepted yet leaves display-footer false, like chart:stacked above.
    EXPECT_FALSE(page.m_displayFooter);
    COOStyleDropCap drop;
    EXPECT_EQ(drop.m_lines, 1);
    EXPECT_TRUE(drop.SetAttribute(u"style:length", u"word"));
    // 'word' is accepted and leaves the numeric length at 0.
    EXPECT_EQ(drop.m_length, 0);
    SColumns columns;
    columns.count = -5;
    // AllocateColumns leaves the array null for a negative count.
    columns.AllocateColumns();
    EXPECT_EQ(columns.columns, nullptr);  // a negative count from a file gets no array
    // A count one above kMaxColumns is refused in the same way.
    columns.count = SColumns::kMaxColumns + 1;
    columns.AllocateColumns();
    EXPECT_EQ(columns.columns, nullptr);
}

// Registration runs twice to show that a repeat succeeds. Each listed class name must then be
// found and must be creatable.
TEST(StyleCatalogue, EveryClassIsRegisteredByItsName) {
    ASSERT_TRUE(RegisterStyleClasses());
    ASSERT_TRUE(RegisterStyleClasses());  // entering the same records again is fine
    for (const char* name :
         {"COOStyleStyle", "COOStyleDefaultStyle", "COOStylePageLayout", "COOStylePageLayoutProperties",
          "COOStyleHeaderStyle", "COOStyleFooterStyle", "COOStyleHeaderFooterProperties", "COOStyleParagraphProperties",
          "COOStyleTextProperties", "COOStyleTabStops", "COOStyleTabStop", "COOStyleFontFace", "COOStyleMasterPage",
          "COOOfficeMasterStyles", "COOStyleGraphicProperties", "COOStyleTableCellProperties", "COOStyleRegionLeft",
          "COOSvgDesc", "COOStyleBackgroundImage"}) {
        const SRuntimeClass* rc = FindRuntimeClass(name);
        ASSERT_NE(rc, nullptr) << name;
        EXPECT_TRUE(rc->IsCreatable()) << name;
    }
    // COOStylePropertiesElement is registered, but it reports that it cannot be created.
    EXPECT_FALSE(FindRuntimeClass("COOStylePropertiesElement")->IsCreatable());
}

}  // namespace

namespace {

// ParsePosition accepts the two words in either order, and a missing word leaves that axis at 1.
// The rows give left 0, center 1, right 2 across, and top 3, center 1, bottom 4 down. Null or
// empty text gives 1 and 1.
TEST(StyleBackgroundImage, PositionWordsInEitherOrder) {
    struct SCase {
        const char16_t* text;
        int32_t horizontal;
        int32_t vertical;
    };
    const SCase cases[] = {{u"top left", 0, 3},     {u"left top", 0, 3}, {u"center", 1, 1},        {u"right", 2, 1},
                           {u"center right", 2, 1}, {nullptr, 1, 1},     {u"bottom center", 1, 4}, {u"", 1, 1}};
    for (const SCase& c : cases) {
        int32_t h = -1, v = -1;
        EXPECT_TRUE(COOStyleBackgroundImage::ParsePosition(c.text, &h, &v));
        EXPECT_EQ(h, c.horizontal) << (c.text ? Utf8(c.text) : "null");
        EXPECT_EQ(v, c.vertical) << (c.text ? Utf8(c.text) : "null");
    }
    int32_t h = 0;
    // A null output pointer makes it return false.
    EXPECT_FALSE(COOStyleBackgroundImage::ParsePosition(u"top", &h, nullptr));
}

// SetOpacity keeps both the parsed value and the attribute text. SetAttribute on draw:opacity
// updates the typed value as well.
TEST(StyleBackgroundImage, OpacitySetterKeepsTheTypedValueAndTheText) {
    COOStyleBackgroundImage image;
    EXPECT_TRUE(image.SetOpacity(u"40%"));
    EXPECT_EQ(image.m_opacity, (SLengthValue{40.0f, kLengthPercent}));
    EXPECT_EQ(std::u16string(image.FindAttributeText(u"draw:opacity")), u"40%");
    EXPECT_TRUE(image.SetAttribute(u"draw:opacity", u"75%"));
    EXPECT_EQ(image.m_opacity, (SLengthValue{75.0f, kLengthPercent}));
    // Null text is refused.
    EXPECT_FALSE(image.SetOpacity(nullptr));
}

// FillRecord copies the element into a record that starts with old values. Passing true clears
// fields the element has no attribute for, as lines and styleName show.
TEST(StyleDropCapAndColumns, RecordExports) {
    COOStyleDropCap drop;
    ASSERT_TRUE(drop.SetAttribute(u"style:length", u"3"));
    SDropCap record;
    record.lines = 9;
    record.distance = {4, kLengthMm};
    record.styleName.Set(u"old");
    EXPECT_TRUE(drop.FillRecord(&record, true));
    EXPECT_FALSE(record.wholeWord);
    // style:length '3' gives 3 characters and no whole-word flag.
    EXPECT_EQ(record.characters, 3);
    // The record's lines becomes 0, while the element's own member stays at its default of 1.
    EXPECT_EQ(record.lines, 0);
    EXPECT_EQ(record.distance, (SLengthValue{4, kLengthMm}));  // absent: kept even when clearing
    EXPECT_TRUE(record.styleName.IsNull());
    EXPECT_EQ(drop.m_lines, 1);
    // A null record makes FillRecord return false.
    EXPECT_FALSE(drop.FillRecord(nullptr, true));

    COOStyleColumns columns;
    SColumns record2;
    record2.count = 4;
    record2.AllocateColumns();
    ASSERT_TRUE(columns.SetAttribute(u"fo:column-count", u"0"));
    // The gap keeps inches and its fraction, 0.2049in.
    ASSERT_TRUE(columns.SetAttribute(u"fo:column-gap", u"0.2049in"));
    EXPECT_TRUE(columns.FillRecord(&record2, false));
    EXPECT_EQ(record2.count, 4);  // "0" without clearing: unchanged
    EXPECT_NE(record2.columns, nullptr);
    EXPECT_EQ(record2.gap, (SLengthValue{0.2049f, kLengthIn}));
    // Once the count attribute is removed, filling with clearing sets the count to 0 and leaves
    // the array null.
    ASSERT_TRUE(columns.RemoveAttribute(u"fo:column-count"));
    EXPECT_TRUE(columns.FillRecord(&record2, true));
    EXPECT_EQ(record2.count, 0);
    EXPECT_EQ(record2.columns, nullptr);
}

}  // namespace
