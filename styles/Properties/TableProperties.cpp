// Table, column, row and cell properties: their row tables (typed attributes and records).
#include "styles/Properties/TableProperties.h"

#include "styles/ValueParsers/KeywordParsers.h"

// Registers the four table-style property element classes with the runtime class system as
// children of COOStylePropertiesElement. Each class gets a constant row table, which its
// PropertyRows hands out as a span. A row names one attribute. A row built with a member pointer
// also ties that attribute to a typed field of the element. A row ending in Get links it to a
// field of the resolved record, along with the element getter that fills that field. All four
// tables are constexpr and are checked by RowsAreSound while compiling.
RUNTIME_CLASS_IMPLEMENT(COOStyleTableProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTableColumnProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTableRowProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTableCellProperties, COOStylePropertiesElement)

namespace {
using E = COOStylePropertiesElement;
using TP = COOStyleTableProperties;
using TR = STableProperties;
using TRow = TPropertyRow<TP, STableProperties>;
// Rows of the table record. Length, Int, Color and Bool rows take a member pointer to a field of
// the element; Text and Label rows take none. Both "fo:margin" and the four "fo:margin-*" sides
// have typed fields, but only the shorthand is linked to the record, read through
// GetFourSideLengths into TR::margins. The side rows end without Get and so fill no record field.
constexpr TRow kTableRows[] = {
    TRow::Length(u"style:width", &TP::m_width).Get<&TR::width, &E::GetLength>(),
    TRow::Length(u"style:rel-width", &TP::m_relWidth).Get<&TR::relativeWidth, &E::GetLength>(),
    TRow::Text(u"table:align").Get<&TR::align, &E::GetTableAlign>(),
    TRow::Length(u"fo:margin", &TP::m_margin).Get<&TR::margins, &E::GetFourSideLengths>(),
    TRow::Int(u"style:page-number", &TP::m_pageNumber).Get<&TR::pageNumber, &E::GetInteger>(),
    TRow::Text(u"fo:break-before").Get<&TR::breakBefore, &E::GetBreak>(),
    TRow::Text(u"fo:break-after").Get<&TR::breakAfter, &E::GetBreak>(),
    TRow::Color(u"fo:background-color", &TP::m_backgroundColor).Get<&TR::backgroundColor, &E::GetColor>(),
    TRow::Label(u"BackgroundImage").Get<&TR::backgroundImage, &E::GetBackgroundImage>(),
    TRow::Text(u"style:shadow").Get<&TR::shadow, &E::GetString>(),
    TRow::Text(u"fo:keep-with-next").Get<&TR::keepWithNext, &E::GetKeepMode>(),
    TRow::Bool(u"style:may-break-between-rows", &TP::m_mayBreakBetweenRows)
        .Get<&TR::mayBreakBetweenRows, &E::GetBoolean>(),
    TRow::Text(u"table:border-model").Get<&TR::borderModel, &E::GetBorderModel>(),
    TRow::Text(u"style:writing-mode").Get<&TR::writingMode, &E::GetWritingMode>(),
    TRow::Bool(u"table:display", &TP::m_display).Get<&TR::display, &E::GetBoolean>(),
    TRow::Length(u"fo:margin-bottom", &TP::m_marginBottom),
    TRow::Length(u"fo:margin-left", &TP::m_marginLeft),
    TRow::Length(u"fo:margin-right", &TP::m_marginRight),
    TRow::Length(u"fo:margin-top", &TP::m_marginTop),
};
// Evaluated while compiling, so if RowsAreSound rejects kTableRows the build fails; any edit to
// the table must keep passing it.
static_assert(RowsAreSound(kTableRows));

using CP = COOStyleTableColumnProperties;
using CR = STableColumnProperties;
using CRow = TPropertyRow<CP, STableColumnProperties>;
// Column rows: two widths stored as lengths and one boolean. The two break attributes, like the
// table's own break rows, share E::GetBreak and carry no typed field.
constexpr CRow kColumnRows[] = {
    CRow::Length(u"style:column-width", &CP::m_columnWidth).Get<&CR::columnWidth, &E::GetLength>(),
    CRow::Length(u"style:rel-column-width", &CP::m_relColumnWidth).Get<&CR::relativeColumnWidth, &E::GetLength>(),
    CRow::Bool(u"style:use-optimal-column-width", &CP::m_useOptimalColumnWidth)
        .Get<&CR::useOptimalColumnWidth, &E::GetBoolean>(),
    CRow::Text(u"fo:break-before").Get<&CR::breakBefore, &E::GetBreak>(),
    CRow::Text(u"fo:break-after").Get<&CR::breakAfter, &E::GetBreak>(),
};
static_assert(RowsAreSound(kColumnRows));

using RP = COOStyleTableRowProperties;
using RR = STableRowProperties;
using RRow = TPropertyRow<RP, STableRowProperties>;
// Row rows: heights and the optimal-height flag have typed fields. The background image is a Label
// row read by GetBackgroundImage, and fo:keep-together goes through the same GetKeepMode as the
// table's fo:keep-with-next.
constexpr RRow kRowRows[] = {
    RRow::Length(u"style:row-height", &RP::m_rowHeight).Get<&RR::rowHeight, &E::GetLength>(),
    RRow::Length(u"style:min-row-height", &RP::m_minRowHeight).Get<&RR::minRowHeight, &E::GetLength>(),
    RRow::Bool(u"style:use-optimal-row-height", &RP::m_useOptimalRowHeight)
        .Get<&RR::useOptimalRowHeight, &E::GetBoolean>(),
    RRow::Color(u"fo:background-color", &RP::m_backgroundColor).Get<&RR::backgroundColor, &E::GetColor>(),
    RRow::Label(u"BackgroundImage").Get<&RR::backgroundImage, &E::GetBackgroundImage>(),
    RRow::Text(u"fo:break-before").Get<&RR::breakBefore, &E::GetBreak>(),
    RRow::Text(u"fo:break-after").Get<&RR::breakAfter, &E::GetBreak>(),
    RRow::Text(u"fo:keep-together").Get<&RR::keepTogether, &E::GetKeepMode>(),
};
static_assert(RowsAreSound(kRowRows));

using XP = COOStyleTableCellProperties;
using XR = STableCellProperties;
using XRow = TPropertyRow<XP, STableCellProperties>;
// Cell rows. Each diagonal line is split into two rows: a Text row for the line itself, read as a
// plain string, and a Triple row for its widths, stored as SLengthTriple and read by
// GetLineWidthTriple. As with the table margins, "fo:padding" feeds the record's padding, while
// the four side paddings only fill typed fields. The last four border-side rows carry neither
// field nor getter, so they only name their attributes; the record's borders come from the
// "fo:border" row through GetBorders.
constexpr XRow kCellRows[] = {
    XRow::Text(u"style:vertical-align").Get<&XR::verticalAlign, &E::GetVerticalAlign>(),
    XRow::Text(u"style:text-align-source").Get<&XR::textAlignSource, &E::GetTextAlignSource>(),
    XRow::Label(u"fo:text-align").Get<&XR::textAlign, &E::GetTextAlign>(),
    XRow::Text(u"style:direction").Get<&XR::direction, &E::GetDirection>(),
    XRow::Text(u"style:glyph-orientation-vertical")
        .Get<&XR::glyphOrientationVertical, &E::GetGlyphOrientationVertical>(),
    XRow::Text(u"style:shadow").Get<&XR::shadow, &E::GetString>(),
    XRow::Color(u"fo:background-color", &XP::m_backgroundColor).Get<&XR::backgroundColor, &E::GetColor>(),
    XRow::Label(u"BackgroundImage").Get<&XR::backgroundImage, &E::GetBackgroundImage>(),
    XRow::Text(u"fo:border").Get<&XR::borders, &E::GetBorders>(),
    XRow::Text(u"style:diagonal-tl-br").Get<&XR::diagonalTlBr, &E::GetString>(),
    XRow::Triple(u"style:diagonal-tl-br-widths", &XP::m_diagonalTlBrWidths)
        .Get<&XR::diagonalTlBrWidths, &E::GetLineWidthTriple>(),
    XRow::Text(u"style:diagonal-bl-tr").Get<&XR::diagonalBlTr, &E::GetString>(),
    XRow::Triple(u"style:diagonal-bl-tr-widths", &XP::m_diagonalBlTrWidths)
        .Get<&XR::diagonalBlTrWidths, &E::GetLineWidthTriple>(),
    XRow::Label(u"style:border-line-width").Get<&XR::borderLineWidths, &E::GetBorderLineWidths>(),
    XRow::Length(u"fo:padding", &XP::m_padding).Get<&XR::padding, &E::GetFourSideLengths>(),
    XRow::Text(u"fo:wrap-option").Get<&XR::wrapOption, &E::GetWrapOption>(),
    XRow::Int(u"style:rotation-angle", &XP::m_rotationAngle).Get<&XR::rotationAngle, &E::GetInteger>(),
    XRow::Text(u"style:rotation-align").Get<&XR::rotationAlign, &E::GetRotationAlign>(),
    XRow::Text(u"style:cell-protect").Get<&XR::cellProtect, &E::GetCellProtect>(),
    XRow::Bool(u"style:print-content", &XP::m_printContent).Get<&XR::printContent, &E::GetBoolean>(),
    XRow::Int(u"style:decimal-places", &XP::m_decimalPlaces).Get<&XR::decimalPlaces, &E::GetInteger>(),
    XRow::Bool(u"style:repeat-content", &XP::m_repeatContent).Get<&XR::repeatContent, &E::GetBoolean>(),
    XRow::Bool(u"style:shrink-to-fit", &XP::m_shrinkToFit).Get<&XR::shrinkToFit, &E::GetBoolean>(),
    XRow::Length(u"fo:padding-bottom", &XP::m_paddingBottom),
    XRow::Length(u"fo:padding-left", &XP::m_paddingLeft),
    XRow::Length(u"fo:padding-right", &XP::m_paddingRight),
    XRow::Length(u"fo:padding-top", &XP::m_paddingTop),
    XRow::Text(u"fo:border-bottom"),
    XRow::Text(u"fo:border-left"),
    XRow::Text(u"fo:border-right"),
    XRow::Text(u"fo:border-top"),
};
static_assert(RowsAreSound(kCellRows));
}  // namespace

// Returns a span over a namespace-scope constexpr array with static storage, so the span stays
// valid for the whole run and nothing is copied; the other three PropertyRows work the same way.
std::span<const TRow> TP::PropertyRows() noexcept {
    return kTableRows;
}
std::span<const CRow> CP::PropertyRows() noexcept {
    return kColumnRows;
}
std::span<const RRow> RP::PropertyRows() noexcept {
    return kRowRows;
}
std::span<const XRow> XP::PropertyRows() noexcept {
    return kCellRows;
}
