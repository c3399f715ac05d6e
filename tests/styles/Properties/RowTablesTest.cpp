// The record tables of the property kinds: every attribute of a kind is given a distinct
// value, and each record field is checked against what its attribute should give, field by
// field as the record lists them. A row pointing at the wrong field or reading the wrong
// attribute shows up as a mismatch here.
#include <gtest/gtest.h>

#include "styles/Elements/BackgroundImage.h"
#include "styles/Elements/ColumnsAndDropCap.h"
#include "styles/Elements/MasterPages.h"
#include "styles/Properties/HeaderFooterProperties.h"
#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/TextProperties.h"
#include "tests/styles/Support/StyleTestSupport.h"

using namespace styletest;

namespace {

// Builds a millimetre length value for comparing resolved fields, such as Mm(201) for the text
// "201mm".
constexpr SLengthValue Mm(float v) {
    return {v, kLengthMm};
}
// Builds a point length value. It is used here for font sizes and border-line-width entries.
constexpr SLengthValue Pt(float v) {
    return {v, kLengthPt};
}
// Three point lengths, in the shape that a border-line-width value parses into. For example,
// Triple(1, 2, 3) matches the text "1pt 2pt 3pt".
constexpr SLengthTriple Triple(float a, float b, float c) {
    return {Pt(a), Pt(b), Pt(c)};
}

// The trailing numbers on the checks below count the page-layout record's fields in order, 30 in
// all. This is the same 30 that the row-reachability test expects for this kind.
TEST(StyleRowTables, PageLayout) {
    CStyleTree tree;
    COOStylePageLayout* layout = tree.AddPageLayout(u"PL");
    // Every attribute gets its own value: margins 1 to 4mm, padding 5 to 8mm, widths 1pt to 12pt
    // in sequence, and integers 17, 19 and 23. A row tied to a neighbouring field then gives a
    // value that cannot match by chance.
    auto* p = tree.AddProperties<COOStylePageLayoutProperties>(layout, u"style:page-layout-properties",
                                                               {{u"fo:page-width", u"201mm"},
                                                                {u"fo:page-height", u"202mm"},
                                                                {u"style:num-format", u"i"},
                                                                {u"style:num-prefix", u"pre"},
                                                                {u"style:num-suffix", u"suf"},
                                                                {u"style:paper-tray-name", u"tray"},
                                                                {u"style:print-orientation", u"landscape"},
                                                                {u"fo:margin-left", u"1mm"},
                                                                {u"fo:margin-right", u"2mm"},
                                                                {u"fo:margin-top", u"3mm"},
                                                                {u"fo:margin-bottom", u"4mm"},
                                                                {u"fo:border-left", u"bl"},
                                                                {u"fo:border-right", u"br"},
                                                                {u"fo:border-top", u"bt"},
                                                                {u"fo:border-bottom", u"bb"},
                                                                {u"style:border-line-width-left", u"1pt 2pt 3pt"},
                                                                {u"style:border-line-width-right", u"4pt 5pt 6pt"},
                                                                {u"style:border-line-width-top", u"7pt 8pt 9pt"},
                                                                {u"style:border-line-width-bottom", u"10pt 11pt 12pt"},
                                                                {u"fo:padding-left", u"5mm"},
                                                                {u"fo:padding-right", u"6mm"},
                                                                {u"fo:padding-top", u"7mm"},
                                                                {u"fo:padding-bottom", u"8mm"},
                                                                {u"style:shadow", u"shadow"},
                                                                {u"fo:background-color", u"#123456"},
                                                                {u"style:register-truth-ref-style-name", u"truth"},
                                                                {u"style:print", u"grid zero-values"},
                                                                {u"style:print-page-order", u"ltr"},
                                                                {u"style:first-page-number", u"17"},
                                                                {u"style:scale-to", u"9mm"},
                                                                {u"style:scale-to-pages", u"19"},
                                                                {u"style:table-centering", u"both"},
                                                                {u"style:footnote-max-height", u"10mm"},
                                                                {u"style:layout-grid-mode", u"line"},
                                                                {u"style:layout-grid-base-height", u"11mm"},
                                                                {u"style:layout-grid-ruby-height", u"12mm"},
                                                                {u"style:layout-grid-lines", u"23"},
                                                                {u"style:layout-grid-color", u"#abcdef"},
                                                                {u"style:layout-grid-ruby-below", u"false"},
                                                                {u"style:layout-grid-print", u"true"},
                                                                {u"style:layout-grid-display", u"false"}});
    // The background image is a child element, not an attribute. Field 12 of the record is filled
    // from this child's own attributes, which the tree resolves after it has been appended.
    auto* image = NewElement<COOStyleBackgroundImage>(&tree.Doc(), u"style:background-image");
    image->SetAttribute(u"xlink:href", u"Pictures/a.png");
    image->SetAttribute(u"style:repeat", u"stretch");
    image->SetAttribute(u"style:position", u"bottom right");
    image->SetAttribute(u"style:filter-name", u"filter");
    image->SetAttribute(u"draw:opacity", u"40%");
    Append(p, image);
    // Two columns with a gap given in inches. The resolved gap keeps the inch unit instead of
    // converting it, as the check on the gap shows.
    auto* columns = NewElement<COOStyleColumns>(&tree.Doc(), u"style:columns");
    columns->SetAttribute(u"fo:column-count", u"2");
    columns->SetAttribute(u"fo:column-gap", u"0.2049in");
    Append(p, columns);
    // The footnote separator child gives field 22. Its attributes use the same distinct-value
    // scheme, with 13 to 15mm and its own colour.
    auto* sep = NewElement<COOStyleFootnoteSep>(&tree.Doc(), u"style:footnote-sep");
    sep->SetAttribute(u"style:width", u"13mm");
    sep->SetAttribute(u"style:rel-width", u"25%");
    sep->SetAttribute(u"style:color", u"#010203");
    sep->SetAttribute(u"style:adjustment", u"right");
    sep->SetAttribute(u"style:distance-before-sep", u"14mm");
    sep->SetAttribute(u"style:distance-after-sep", u"15mm");
    sep->SetAttribute(u"style:line-style", u"dotted");
    Append(p, sep);

    // The style is resolved only after every child has been appended. The record is then built
    // from the properties element together with its image, columns and separator children.
    const SResolvedStyle* resolved = layout->GetResolvedStyle();
    ASSERT_NE(resolved, nullptr);
    // PageLayout() returns a pointer to the page-layout record. It is dereferenced only after the
    // ASSERT above has passed.
    const SPageLayoutProperties& r = *resolved->PageLayout();
    EXPECT_EQ(r.pageWidth, Mm(201));  // 1
    EXPECT_EQ(r.pageHeight, Mm(202));  // 2
    // The num-format keyword table maps "i" to 3. The prefix and suffix stay as text in the same
    // sub-record.
    EXPECT_EQ(r.numberFormat.format, 3);  // 3 "i"
    EXPECT_EQ(Text(r.numberFormat.prefix), u"pre");
    EXPECT_EQ(Text(r.numberFormat.suffix), u"suf");
    EXPECT_EQ(Text(r.paperTrayName), u"tray");  // 4
    // The print-orientation table gives 0 for "landscape". The absent-values test below expects 1,
    // the table's value for no text.
    EXPECT_EQ(r.printOrientation, 0);  // 5 landscape
    EXPECT_EQ(r.margins.left, Mm(1));  // 6
    EXPECT_EQ(r.margins.right, Mm(2));
    EXPECT_EQ(r.margins.top, Mm(3));
    EXPECT_EQ(r.margins.bottom, Mm(4));
    EXPECT_EQ(Text(r.borders.left), u"bl");  // 7
    EXPECT_EQ(Text(r.borders.right), u"br");
    EXPECT_EQ(Text(r.borders.top), u"bt");
    EXPECT_EQ(Text(r.borders.bottom), u"bb");
    // Each side's triple keeps its three widths in the written order, so a row that read the wrong
    // side would show a different triple.
    EXPECT_EQ(r.borderLineWidths.left, Triple(1, 2, 3));  // 8
    EXPECT_EQ(r.borderLineWidths.right, Triple(4, 5, 6));
    EXPECT_EQ(r.borderLineWidths.top, Triple(7, 8, 9));
    EXPECT_EQ(r.borderLineWidths.bottom, Triple(10, 11, 12));
    EXPECT_EQ(r.padding.left, Mm(5));  // 9
    EXPECT_EQ(r.padding.right, Mm(6));
    EXPECT_EQ(r.padding.top, Mm(7));
    EXPECT_EQ(r.padding.bottom, Mm(8));
    EXPECT_EQ(Text(r.shadow), u"shadow");  // 10
    // "#123456" gives 0x563412: the three hex pairs come out in reverse order. The same pattern
    // holds for the separator and grid colours below.
    EXPECT_EQ(r.backgroundColor, 0x563412u);  // 11
    EXPECT_EQ(Text(r.backgroundImage.imageReference), u"Pictures/a.png");  // 12
    // The repeat table gives 2 for "stretch".
    EXPECT_EQ(r.backgroundImage.repeat, 2);
    // The text "bottom right" gives vertical 4 and horizontal 2. In the header-footer test, "left
    // top" gives horizontal 0 and vertical 3. Each word therefore fills the field of its own kind,
    // whatever the word order.
    EXPECT_EQ(r.backgroundImage.verticalPosition, 4);
    EXPECT_EQ(r.backgroundImage.horizontalPosition, 2);
    EXPECT_EQ(Text(r.backgroundImage.filterName), u"filter");
    // The opacity keeps its percent unit, with 40% stored as 40 in percent rather than as a
    // fraction.
    EXPECT_EQ(r.backgroundImage.opacity, (SLengthValue{40, kLengthPercent}));
    EXPECT_EQ(r.columns.count, 2);  // 13
    EXPECT_EQ(r.columns.gap, (SLengthValue{0.2049f, kLengthIn}));
    // A count of 2 allocates the column array even though no style:column children exist. The
    // second entry's relative width is therefore unset.
    ASSERT_NE(r.columns.columns, nullptr);
    EXPECT_EQ(r.columns.columns[1].relativeWidth, kUnsetLength);
    EXPECT_EQ(Text(r.registerTruthRefStyleName), u"truth");  // 14
    // The print list "grid zero-values" sets exactly those two flags. The headers flag, which is
    // not listed, stays false.
    EXPECT_TRUE(r.printFlags.grid);  // 15
    EXPECT_TRUE(r.printFlags.zeroValues);
    EXPECT_FALSE(r.printFlags.headers);
    // The page-order table gives 1 for "ltr", and the centering table gives 2 for "both".
    EXPECT_EQ(r.printPageOrder, 1);  // 16 ltr
    EXPECT_EQ(r.firstPageNumber, 17);  // 17
    EXPECT_EQ(r.scaleTo, Mm(9));  // 18
    EXPECT_EQ(r.scaleToPages, 19);  // 19
    EXPECT_EQ(r.tableCentering, 2);  // 20 both
    EXPECT_EQ(r.footnoteMaxHeight, Mm(10));  // 21
    // The separator's fields all come from the footnote-sep child: width, relative width, colour
    // "#010203" read as 0x030201, and the two distances.
    EXPECT_EQ(r.footnoteSeparator.width, Mm(13));  // 22
    EXPECT_EQ(r.footnoteSeparator.relativeWidth, (SLengthValue{25, kLengthPercent}));
    EXPECT_EQ(r.footnoteSeparator.color, 0x030201u);
    // The adjustment table gives 2 for "right", and the line-style table gives 2 for "dotted".
    // These are separate tables whose values happen to be equal here.
    EXPECT_EQ(r.footnoteSeparator.adjustment, 2);
    EXPECT_EQ(r.footnoteSeparator.distanceBefore, Mm(14));
    EXPECT_EQ(r.footnoteSeparator.distanceAfter, Mm(15));
    EXPECT_EQ(r.footnoteSeparator.lineStyle, 2);
    // The layout-grid-mode table gives 1 for "line".
    EXPECT_EQ(r.layoutGridMode, 1);  // 23 line
    EXPECT_EQ(r.layoutGridBaseHeight, Mm(11));  // 24
    EXPECT_EQ(r.layoutGridRubyHeight, Mm(12));  // 25
    EXPECT_EQ(r.layoutGridLines, 23);  // 26
    EXPECT_EQ(r.layoutGridColor, 0xefcdabu);  // 27
    // The three grid booleans alternate between false, true and false. If two of their rows were
    // swapped, at least one check would flip.
    EXPECT_FALSE(r.layoutGridRubyBelow);  // 28
    EXPECT_TRUE(r.layoutGridPrint);  // 29
    EXPECT_FALSE(r.layoutGridDisplay);  // 30

    // Typed copies on the element.
    EXPECT_EQ(p->m_pageWidth, Mm(201));
    // The element's own typed fields hold the same parsed values as the resolved record, here
    // checked for one length, one triple, one integer, one boolean and one colour.
    EXPECT_EQ(p->m_borderLineWidths.top, Triple(7, 8, 9));
    EXPECT_EQ(p->m_layoutGridLines, 23);
    EXPECT_TRUE(p->m_layoutGridPrint);
    EXPECT_EQ(p->m_backgroundColor, 0x563412u);
}

// Only three attributes are given, one of which is not a number. Every other field shows the value
// that resolution gives when nothing is found.
TEST(StyleRowTables, PageLayoutAbsentValues) {
    CStyleTree tree;
    COOStylePageLayout* layout = tree.AddPageLayout(u"Empty");
    // fo:margin sets every side to 2cm, and fo:margin-top on the same element overrides only the
    // top.
    tree.AddProperties<COOStylePageLayoutProperties>(
        layout, u"style:page-layout-properties",
        {{u"fo:margin", u"2cm"}, {u"fo:margin-top", u"1cm"}, {u"style:first-page-number", u"continue"}});
    const SPageLayoutProperties& r = *layout->GetResolvedStyle()->PageLayout();
    // An absent page width resolves to zero with the cm unit, not to an unset length.
    EXPECT_EQ(r.pageWidth, (SLengthValue{0, kLengthCm}));
    EXPECT_EQ(r.margins.top, (SLengthValue{1, kLengthCm}));  // the side at equal depth
    // The left margin has no attribute of its own, so it takes the 2cm from the fo:margin
    // shorthand.
    EXPECT_EQ(r.margins.left, (SLengthValue{2, kLengthCm}));
    // "continue" is not an integer, so the first page number resolves to 0.
    EXPECT_EQ(r.firstPageNumber, 0);
    // A colour found nowhere resolves to 1 here, not to 0.
    EXPECT_EQ(r.backgroundColor, 1u);
    EXPECT_EQ(r.printOrientation, 1);  // portrait: the table's value for no text
    EXPECT_TRUE(r.layoutGridDisplay);  // booleans found nowhere: true
    // Text fields that are absent resolve to a null text, which is tested with IsNull rather than
    // compared to an empty string.
    EXPECT_TRUE(r.shadow.IsNull());
    EXPECT_EQ(r.footnoteSeparator.color, 0u);  // no separator child: all zero
    // Without a columns child, the count is 0 and no array is allocated. With a child of count 2,
    // as above, the array exists.
    EXPECT_EQ(r.columns.count, 0);
    EXPECT_EQ(r.columns.columns, nullptr);
}

// The header-footer properties sit under a footer-style element inside the page layout. Their ten
// numbered fields match the ten record rows counted for this kind.
TEST(StyleRowTables, HeaderFooter) {
    CStyleTree tree;
    COOStylePageLayout* layout = tree.AddPageLayout(u"PL");
    // The footer style is added under the layout in the same way as a properties element, and
    // becomes the parent of the header-footer properties.
    auto* footer = tree.AddProperties<COOStyleFooterStyle>(layout, u"style:footer-style");
    // fo:border and style:border-line-width fill all sides, and fo:border-right and
    // border-line-width-bottom then override one side each. This checks both how a shorthand fills
    // the sides and how a side overrides it.
    auto* p = tree.AddProperties<COOStyleHeaderFooterProperties>(footer, u"style:header-footer-properties",
                                                                 {{u"svg:height", u"1mm"},
                                                                  {u"fo:min-height", u"2mm"},
                                                                  {u"fo:margin-left", u"3mm"},
                                                                  {u"fo:margin-right", u"4mm"},
                                                                  {u"fo:margin-top", u"5mm"},
                                                                  {u"fo:margin-bottom", u"6mm"},
                                                                  {u"fo:border", u"all"},
                                                                  {u"fo:border-right", u"right"},
                                                                  {u"style:border-line-width", u"1pt 2pt 3pt"},
                                                                  {u"style:border-line-width-bottom", u"4pt 5pt 6pt"},
                                                                  {u"fo:padding-left", u"7mm"},
                                                                  {u"fo:padding-right", u"8mm"},
                                                                  {u"fo:padding-top", u"9mm"},
                                                                  {u"fo:padding-bottom", u"10mm"},
                                                                  {u"fo:background-color", u"#0a0b0c"},
                                                                  {u"style:shadow", u"sh"},
                                                                  {u"style:dynamic-spacing", u"false"}});
    // The image child sets only a position, so its reference stays null while both position fields
    // are filled.
    auto* image = NewElement<COOStyleBackgroundImage>(&tree.Doc(), u"style:background-image");
    image->SetAttribute(u"style:position", u"left top");
    Append(p, image);
    const SResolvedStyle* resolved = layout->GetResolvedStyle();
    ASSERT_NE(resolved, nullptr);
    // kinds must equal the footer flag alone. The layout here carries no page-layout-properties
    // element, only the footer style.
    EXPECT_EQ(resolved->kinds, kKindFooterStyle);
    // FooterStyle() returns the header-footer record for the footer.
    const SHeaderFooterProperties& r = *resolved->FooterStyle();
    EXPECT_EQ(r.height, Mm(1));  // 1
    EXPECT_EQ(r.minHeight, Mm(2));  // 2
    EXPECT_EQ(r.margins.left, Mm(3));  // 3
    EXPECT_EQ(r.margins.right, Mm(4));
    EXPECT_EQ(r.margins.top, Mm(5));
    EXPECT_EQ(r.margins.bottom, Mm(6));
    // Left, top and bottom take "all" from fo:border. Right takes its own attribute, which wins
    // over the shorthand.
    EXPECT_EQ(Text(r.borders.left), u"all");  // 4
    EXPECT_EQ(Text(r.borders.right), u"right");
    EXPECT_EQ(Text(r.borders.top), u"all");
    EXPECT_EQ(Text(r.borders.bottom), u"all");
    // The shorthand's "1pt 2pt 3pt" fills left and top. Bottom takes its own triple, 4pt to 6pt.
    EXPECT_EQ(r.borderLineWidths.left, Triple(1, 2, 3));  // 5
    EXPECT_EQ(r.borderLineWidths.top, Triple(1, 2, 3));
    EXPECT_EQ(r.borderLineWidths.bottom, Triple(4, 5, 6));
    EXPECT_EQ(r.padding.left, Mm(7));  // 6
    EXPECT_EQ(r.padding.right, Mm(8));
    EXPECT_EQ(r.padding.top, Mm(9));
    EXPECT_EQ(r.padding.bottom, Mm(10));
    // "#0a0b0c" gives 0x0c0b0a, with the hex pairs reversed as in the page-layout colours.
    EXPECT_EQ(r.backgroundColor, 0x0c0b0au);  // 7
    // The text "left top" gives horizontal 0 and vertical 3.
    EXPECT_EQ(r.backgroundImage.horizontalPosition, 0);  // 8
    EXPECT_EQ(r.backgroundImage.verticalPosition, 3);
    // The image has no xlink:href, so the reference resolves to a null text.
    EXPECT_TRUE(r.backgroundImage.imageReference.IsNull());
    EXPECT_EQ(Text(r.shadow), u"sh");  // 9
    EXPECT_FALSE(r.dynamicSpacing);  // 10
    // The typed fields on the element match the record for the height and the overridden bottom
    // triple.
    EXPECT_EQ(p->m_height, Mm(1));
    EXPECT_EQ(p->m_borderLineWidths.bottom, Triple(4, 5, 6));
}

// The numbered fields run to 39. The three line-spacing attributes fill the record through one
// row, so the row count for this kind is 37.
TEST(StyleRowTables, Paragraph) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"paragraph", u"P");
    // Integer attributes use the number of their own field (widows 9, orphans 10, ladder count 14,
    // line number 30, page number 38), so a misrouted row shows which field it reached.
    auto* p = tree.AddProperties<COOStyleParagraphProperties>(s, u"style:paragraph-properties",
                                                              {{u"fo:line-height", u"1mm"},
                                                               {u"style:line-height-at-least", u"2mm"},
                                                               {u"style:line-spacing", u"3mm"},
                                                               {u"style:font-independent-line-spacing", u"false"},
                                                               {u"fo:text-align", u"end"},
                                                               {u"fo:text-align-last", u"justify"},
                                                               {u"style:justify-single-word", u"false"},
                                                               {u"fo:keep-together", u"always"},
                                                               {u"fo:widows", u"9"},
                                                               {u"fo:orphans", u"10"},
                                                               {u"style:tab-stop-distance", u"4mm"},
                                                               {u"fo:hyphenation-keep", u"page"},
                                                               {u"fo:hyphenation-ladder-count", u"14"},
                                                               {u"style:register-true", u"false"},
                                                               {u"fo:margin-left", u"5mm"},
                                                               {u"fo:margin-right", u"6mm"},
                                                               {u"fo:margin-top", u"7mm"},
                                                               {u"fo:margin-bottom", u"8mm"},
                                                               {u"fo:text-indent", u"9mm"},
                                                               {u"style:auto-text-indent", u"false"},
                                                               {u"fo:break-before", u"page"},
                                                               {u"fo:break-after", u"column"},
                                                               {u"fo:background-color", u"#102030"},
                                                               {u"fo:border-left", u"b1"},
                                                               {u"fo:border-right", u"b2"},
                                                               {u"fo:border-top", u"b3"},
                                                               {u"fo:border-bottom", u"b4"},
                                                               {u"style:border-line-width-left", u"1pt 2pt 3pt"},
                                                               {u"style:border-line-width-right", u"4pt 5pt 6pt"},
                                                               {u"style:border-line-width-top", u"7pt 8pt 9pt"},
                                                               {u"style:border-line-width-bottom", u"10pt 11pt 12pt"},
                                                               {u"fo:padding-left", u"10mm"},
                                                               {u"fo:padding-right", u"11mm"},
                                                               {u"fo:padding-top", u"12mm"},
                                                               {u"fo:padding-bottom", u"13mm"},
                                                               {u"style:shadow", u"shade"},
                                                               {u"fo:keep-with-next", u"always"},
                                                               {u"text:number-lines", u"false"},
                                                               {u"text:line-number", u"30"},
                                                               {u"style:text-autospace", u"ideograph-alpha"},
                                                               {u"style:punctuation-wrap", u"hanging"},
                                                               {u"style:line-break", u"strict"},
                                                               {u"style:vertical-align", u"top"},
                                                               {u"style:writing-mode", u"tb-rl"},
                                                               {u"style:writing-mode-automatic", u"false"},
                                                               {u"style:snap-to-layout-grid", u"false"},
                                                               {u"style:page-number", u"38"},
                                                               {u"style:background-transparency", u"39%"}});
    // Drop-cap field 15 comes from this child. A length of "word" sets wholeWord and leaves the
    // character count at 0.
    auto* drop = NewElement<COOStyleDropCap>(&tree.Doc(), u"style:drop-cap");
    drop->SetAttribute(u"style:length", u"word");
    drop->SetAttribute(u"style:lines", u"3");
    drop->SetAttribute(u"style:distance", u"15mm");
    drop->SetAttribute(u"style:style-name", u"Cap");
    Append(p, drop);
    const SResolvedStyle* resolved = s->GetResolvedStyle();
    ASSERT_NE(resolved, nullptr);
    const SParagraphProperties& r = *resolved->Paragraph();
    // "1mm" is a length, so the line-height record is not normal and holds the height itself.
    EXPECT_FALSE(r.lineHeight.normal);  // 1
    EXPECT_EQ(r.lineHeight.height, Mm(1));
    EXPECT_EQ(r.lineHeightAtLeast, Mm(2));  // 2
    EXPECT_EQ(r.lineSpacing, Mm(3));  // 3
    EXPECT_FALSE(r.fontIndependentLineSpacing);  // 4
    // The text-align table gives 1 for "end".
    EXPECT_EQ(r.textAlign, 1);  // 5 end
    EXPECT_EQ(r.textAlignLast, 5);  // 6 justify, read with the text-align keywords
    EXPECT_FALSE(r.justifySingleWord);  // 7
    // The keep table gives 1 for "always". The same value comes back for fo:keep-with-next at
    // field 28.
    EXPECT_EQ(r.keepTogether, 1);  // 8
    EXPECT_EQ(r.widows, 9);  // 9
    EXPECT_EQ(r.orphans, 10);  // 10
    // No tab-stops child is appended, so the tab-stop list resolves empty. The tab-stop distance
    // still comes from its own attribute.
    EXPECT_EQ(r.tabStops.count, 0);  // 11
    EXPECT_EQ(r.tabStopDistance, Mm(4));  // 12
    // The hyphenation-keep table gives 1 for "page".
    EXPECT_EQ(r.hyphenationKeep, 1);  // 13
    EXPECT_EQ(r.hyphenationLadderCount, 14);  // 14
    // Because the length is "word", wholeWord is true and characters stays 0, while lines,
    // distance and style name come from the child.
    EXPECT_TRUE(r.dropCap.wholeWord);  // 15
    EXPECT_EQ(r.dropCap.characters, 0);
    EXPECT_EQ(r.dropCap.lines, 3);
    EXPECT_EQ(r.dropCap.distance, Mm(15));
    EXPECT_EQ(Text(r.dropCap.styleName), u"Cap");
    EXPECT_FALSE(r.registerTrue);  // 16
    EXPECT_EQ(r.margins.left, Mm(5));  // 17
    EXPECT_EQ(r.margins.right, Mm(6));
    EXPECT_EQ(r.margins.top, Mm(7));
    EXPECT_EQ(r.margins.bottom, Mm(8));
    EXPECT_EQ(r.textIndent, Mm(9));  // 18
    EXPECT_FALSE(r.autoTextIndent);  // 19
    // The break table gives 2 for "page" and 1 for "column". The two break attributes use
    // different keywords so that a swapped row shows.
    EXPECT_EQ(r.breakBefore, 2);  // 20 page
    EXPECT_EQ(r.breakAfter, 1);  // 21 column
    // "#102030" gives 0x302010.
    EXPECT_EQ(r.backgroundColor, 0x302010u);  // 22
    EXPECT_TRUE(r.backgroundImage.imageReference.IsNull());  // 23 (no child, cleared)
    EXPECT_EQ(Text(r.borders.left), u"b1");  // 24
    EXPECT_EQ(Text(r.borders.right), u"b2");
    EXPECT_EQ(Text(r.borders.top), u"b3");
    EXPECT_EQ(Text(r.borders.bottom), u"b4");
    EXPECT_EQ(r.borderLineWidths.left, Triple(1, 2, 3));  // 25
    EXPECT_EQ(r.borderLineWidths.right, Triple(4, 5, 6));
    EXPECT_EQ(r.borderLineWidths.top, Triple(7, 8, 9));
    EXPECT_EQ(r.borderLineWidths.bottom, Triple(10, 11, 12));
    EXPECT_EQ(r.padding.left, Mm(10));  // 26
    EXPECT_EQ(r.padding.right, Mm(11));
    EXPECT_EQ(r.padding.top, Mm(12));
    EXPECT_EQ(r.padding.bottom, Mm(13));
    EXPECT_EQ(Text(r.shadow), u"shade");  // 27
    EXPECT_EQ(r.keepWithNext, 1);  // 28
    EXPECT_FALSE(r.numberLines);  // 29
    EXPECT_EQ(r.lineNumber, 30);  // 30
    // Autospace, punctuation wrap, line break and vertical align each resolve to 1 from their own
    // tables.
    EXPECT_EQ(r.textAutospace, 1);  // 31
    EXPECT_EQ(r.punctuationWrap, 1);  // 32
    EXPECT_EQ(r.lineBreak, 1);  // 33
    EXPECT_EQ(r.verticalAlign, 1);  // 34 top
    // The writing-mode table gives 2 for "tb-rl".
    EXPECT_EQ(r.writingMode, 2);  // 35 tb-rl
    EXPECT_FALSE(r.writingModeAutomatic);  // 36
    EXPECT_FALSE(r.snapToLayoutGrid);  // 37
    EXPECT_EQ(r.pageNumber, 38);  // 38
    // The transparency keeps its percent unit, with 39% stored as 39 in percent.
    EXPECT_EQ(r.backgroundTransparency, (SLengthValue{39, kLengthPercent}));  // 39
    // The element's own fields hold the parsed widows, right border triple and transparency,
    // matching the record.
    EXPECT_EQ(p->m_widows, 9);
    EXPECT_EQ(p->m_borderLineWidths.right, Triple(4, 5, 6));
    EXPECT_EQ(p->m_backgroundTransparency, (SLengthValue{39, kLengthPercent}));
}

// The 40 numbered fields match the 40 record rows counted for this kind. Each font group (western,
// asian, complex) counts as one field made of nine values.
TEST(StyleRowTables, Text) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"text", u"T");
    // The three script groups use distinct names, sizes and keywords, so a row that filled the
    // wrong group gives a visible mismatch.
    auto* p = tree.AddProperties<COOStyleTextProperties>(s, u"style:text-properties",
                                                         {{u"fo:font-variant", u"small-caps"},
                                                          {u"fo:text-transform", u"uppercase"},
                                                          {u"fo:color", u"#010101"},
                                                          {u"style:use-window-font-color", u"false"},
                                                          {u"style:text-outline", u"false"},
                                                          {u"style:text-line-through-type", u"double"},
                                                          {u"style:text-line-through-style", u"dash"},
                                                          {u"style:text-line-through-width", u"thick"},
                                                          {u"style:text-line-through-color", u"#020202"},
                                                          {u"style:text-line-through-text", u"X"},
                                                          {u"style:text-line-through-text-style", u"XS"},
                                                          {u"style:text-position", u"33% 80%"},
                                                          {u"style:script-type", u"complex"},
                                                          {u"style:font-name", u"Western"},
                                                          {u"fo:font-family", u"WFamily"},
                                                          {u"style:font-family-generic", u"swiss"},
                                                          {u"style:font-style-name", u"WStyle"},
                                                          {u"style:font-pitch", u"variable"},
                                                          {u"style:font-charset", u"x-symbol"},
                                                          {u"fo:font-size", u"11pt"},
                                                          {u"fo:font-style", u"italic"},
                                                          {u"fo:font-weight", u"bold"},
                                                          {u"style:font-name-asian", u"Asian"},
                                                          {u"style:font-family-asian", u"AFamily"},
                                                          {u"style:font-family-generic-asian", u"modern"},
                                                          {u"style:font-style-name-asian", u"AStyle"},
                                                          {u"style:font-pitch-asian", u"fixed"},
                                                          {u"style:font-charset-asian", u"acs"},
                                                          {u"style:font-size-asian", u"13pt"},
                                                          {u"style:font-style-asian", u"oblique"},
                                                          {u"style:font-weight-asian", u"300"},
                                                          {u"style:font-name-complex", u"Complex"},
                                                          {u"style:font-family-complex", u"CFamily"},
                                                          {u"style:font-family-generic-complex", u"script"},
                                                          {u"style:font-style-name-complex", u"CStyle"},
                                                          {u"style:font-pitch-complex", u"variable"},
                                                          {u"style:font-charset-complex", u"ccs"},
                                                          {u"style:font-size-complex", u"15pt"},
                                                          {u"style:font-style-complex", u"normal"},
                                                          {u"style:font-weight-complex", u"900"},
                                                          {u"fo:letter-spacing", u"1mm"},
                                                          {u"vtx:fixed-character-size", u"2mm"},
                                                          {u"style:font-relief", u"engraved"},
                                                          {u"fo:text-shadow", u"ts"},
                                                          {u"style:text-underline-type", u"none"},
                                                          {u"style:text-underline-style", u"wave"},
                                                          {u"style:text-underline-width", u"bold"},
                                                          {u"style:text-underline-color", u"#030303"},
                                                          {u"style:text-underline-mode", u"skip-white-space"},
                                                          {u"style:text-line-through-mode", u"continuous"},
                                                          {u"style:letter-kerning", u"false"},
                                                          {u"style:text-blinking", u"false"},
                                                          {u"fo:background-color", u"#040404"},
                                                          {u"style:text-combine", u"lines"},
                                                          {u"style:text-combine-start-char", u"<"},
                                                          {u"style:text-combine-end-char", u">"},
                                                          {u"style:text-emphasize", u"circle below"},
                                                          {u"style:text-scale", u"34%"},
                                                          {u"style:text-rotation-angle", u"35"},
                                                          {u"style:text-rotation-scale", u"line-height"},
                                                          {u"fo:hyphenate", u"false"},
                                                          {u"fo:hyphenation-remain-char-count", u"38"},
                                                          {u"fo:hyphenation-push-char-count", u"39"},
                                                          {u"text:display", u"condition"},
                                                          {u"text:condition", u"cond"}});
    const SResolvedStyle* resolved = s->GetResolvedStyle();
    ASSERT_NE(resolved, nullptr);
    const STextProperties& r = *resolved->Text();
    // The font-variant table gives 1 for "small-caps", and the text-transform table gives 2 for
    // "uppercase".
    EXPECT_EQ(r.fontVariant, 1);  // 1
    EXPECT_EQ(r.textTransform, 2);  // 2
    EXPECT_EQ(r.color, 0x010101u);  // 3
    EXPECT_FALSE(r.useWindowFontColor);  // 4
    EXPECT_FALSE(r.textOutline);  // 5
    // The line-through type, style and width tables give 2 for "double", 3 for "dash" and 6 for
    // "thick".
    EXPECT_EQ(r.lineThroughType, 2);  // 6 double
    EXPECT_EQ(r.lineThroughStyle, 3);  // 7 dash
    EXPECT_EQ(r.lineThroughWidth, 6);  // 8 thick
    EXPECT_EQ(r.lineThroughColor, 0x020202u);  // 9
    EXPECT_EQ(Text(r.lineThroughText), u"X");  // 10
    EXPECT_EQ(Text(r.lineThroughTextStyle), u"XS");  // 11
    // Two values in "33% 80%" set scaled. Position and scale both keep the percent unit.
    EXPECT_TRUE(r.textPosition.scaled);  // 12
    EXPECT_EQ(r.textPosition.position, (SLengthValue{33, kLengthPercent}));
    EXPECT_EQ(r.textPosition.scale, (SLengthValue{80, kLengthPercent}));
    EXPECT_EQ(r.scriptType, 2);  // 13
    // In the western group, the generic family "swiss" gives 32, pitch "variable" gives 2,
    // "italic" gives 1 and "bold" gives 700.
    const SFontInfo& w = r.westernFont;  // 14
    EXPECT_EQ(Text(w.fontName), u"Western");
    EXPECT_EQ(Text(w.fontFamily), u"WFamily");
    EXPECT_EQ(w.genericFamily, 32);
    EXPECT_EQ(Text(w.fontStyleName), u"WStyle");
    EXPECT_EQ(w.pitch, 2);
    EXPECT_EQ(Text(w.charset), u"x-symbol");
    EXPECT_EQ(w.size, Pt(11));
    EXPECT_EQ(w.fontStyle, 1);
    EXPECT_EQ(w.fontWeight, 700);
    // In the asian group, "modern" gives 48, "fixed" gives 1 and "oblique" gives 2. The numeric
    // weight 300 is kept as the number.
    const SFontInfo& a = r.asianFont;  // 15
    EXPECT_EQ(Text(a.fontName), u"Asian");
    EXPECT_EQ(Text(a.fontFamily), u"AFamily");
    EXPECT_EQ(a.genericFamily, 48);
    EXPECT_EQ(Text(a.fontStyleName), u"AStyle");
    EXPECT_EQ(a.pitch, 1);
    EXPECT_EQ(Text(a.charset), u"acs");
    EXPECT_EQ(a.size, Pt(13));
    EXPECT_EQ(a.fontStyle, 2);
    EXPECT_EQ(a.fontWeight, 300);
    // In the complex group, "script" gives 64, style "normal" gives 0 and the weight 900 is kept.
    const SFontInfo& c = r.complexFont;  // 16
    EXPECT_EQ(Text(c.fontName), u"Complex");
    EXPECT_EQ(Text(c.fontFamily), u"CFamily");
    EXPECT_EQ(c.genericFamily, 64);
    EXPECT_EQ(Text(c.fontStyleName), u"CStyle");
    EXPECT_EQ(c.pitch, 2);
    EXPECT_EQ(Text(c.charset), u"ccs");
    EXPECT_EQ(c.size, Pt(15));
    EXPECT_EQ(c.fontStyle, 0);
    EXPECT_EQ(c.fontWeight, 900);
    // A length for letter spacing clears normal. vtx:fixed-character-size resolves into the same
    // normal-and-spacing shape.
    EXPECT_FALSE(r.letterSpacing.normal);  // 17
    EXPECT_EQ(r.letterSpacing.spacing, Mm(1));
    EXPECT_FALSE(r.fixedCharacterSize.normal);  // 18
    EXPECT_EQ(r.fixedCharacterSize.spacing, Mm(2));
    // The relief table gives 2 for "engraved".
    EXPECT_EQ(r.fontRelief, 2);  // 19
    EXPECT_EQ(Text(r.shadow), u"ts");  // 20
    // The underline tables give 0 for type "none", 7 for style "wave" and 2 for width "bold".
    EXPECT_EQ(r.underlineType, 0);  // 21 none
    EXPECT_EQ(r.underlineStyle, 7);  // 22 wave
    EXPECT_EQ(r.underlineWidth, 2);  // 23 bold
    EXPECT_EQ(r.underlineColor, 0x030303u);  // 24
    // The mode tables give 1 for "skip-white-space" and 0 for "continuous".
    EXPECT_EQ(r.underlineMode, 1);  // 25
    EXPECT_EQ(r.lineThroughMode, 0);  // 26
    EXPECT_FALSE(r.letterKerning);  // 27
    EXPECT_FALSE(r.textBlinking);  // 28
    EXPECT_EQ(r.backgroundColor, 0x040404u);  // 29
    // The text-combine table gives 2 for "lines". The start and end characters stay as text.
    EXPECT_EQ(r.textCombine, 2);  // 30
    EXPECT_EQ(Text(r.combineStartChar), u"<");  // 31
    EXPECT_EQ(Text(r.combineEndChar), u">");  // 32
    // The text "circle below" gives style 3 and position 1, one field per word.
    EXPECT_EQ(r.emphasis.style, 3);  // 33
    EXPECT_EQ(r.emphasis.position, 1);
    EXPECT_EQ(r.textScale, (SLengthValue{34, kLengthPercent}));  // 34
    EXPECT_EQ(r.textRotationAngle, 35);  // 35
    // The rotation-scale table gives 1 for "line-height".
    EXPECT_EQ(r.textRotationScale, 1);  // 36
    EXPECT_FALSE(r.hyphenate);  // 37
    EXPECT_EQ(r.hyphenationRemainCharCount, 38);  // 38
    EXPECT_EQ(r.hyphenationPushCharCount, 39);  // 39
    // "condition" gives display keyword 2, and the condition text comes from text:condition.
    EXPECT_EQ(r.display.keyword, 2);  // 40
    EXPECT_EQ(Text(r.display.condition), u"cond");
    // The typed fields on the element hold the western and complex sizes and the rotation angle.
    EXPECT_EQ(p->m_fontSize, Pt(11));
    EXPECT_EQ(p->m_fontSizeComplex, Pt(15));
    EXPECT_EQ(p->m_textRotationAngle, 35);
}

// Two attributes are given with capitalised keywords that match no table row. All other fields are
// absent, so each check shows the value resolution gives on no match or no text.
TEST(StyleRowTables, TextAbsentValues) {
    CStyleTree tree;
    COOStyleStyle* s = tree.AddStyle(u"text", u"Bare");
    tree.AddProperties<COOStyleTextProperties>(
        s, u"style:text-properties", {{u"fo:font-weight", u"Bold"}, {u"style:font-family-generic", u"Swiss"}});
    const STextProperties& r = *s->GetResolvedStyle()->Text();
    // "Bold" resolves to 400 instead of the 700 that "bold" gives.
    EXPECT_EQ(r.westernFont.fontWeight, 400);  // keywords are case-sensitive
    // "Swiss" gives 16, while the lowercase "swiss" gives 32 in the full text test.
    EXPECT_EQ(r.westernFont.genericFamily, 16);
    EXPECT_EQ(r.westernFont.pitch, 1);
    // With no script type given, the field resolves to 16.
    EXPECT_EQ(r.scriptType, 16);
    // An absent text colour resolves to 1, as the absent page-layout background colour does.
    EXPECT_EQ(r.color, 1u);
    // An absent hyphenate flag resolves to true, as the absent grid-display flag does in the
    // page-layout test.
    EXPECT_TRUE(r.hyphenate);
    EXPECT_TRUE(r.letterSpacing.normal);
    EXPECT_TRUE(r.westernFont.fontName.IsNull());
    // The line-through type and width both resolve to 1 when absent, and text position is not
    // scaled without a second value.
    EXPECT_EQ(r.lineThroughType, 1);
    EXPECT_EQ(r.lineThroughWidth, 1);
    EXPECT_FALSE(r.textPosition.scaled);
}

}  // namespace
