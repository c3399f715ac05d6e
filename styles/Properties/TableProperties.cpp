// Table, column, row and cell properties: typed attributes and record tables.
#include "styles/Properties/TableProperties.h"

#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleTableProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTableColumnProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTableRowProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTableCellProperties, COOStylePropertiesElement)

namespace {
using TP = COOStyleTableProperties;
using TRow = TAttributeRow<TP>;
constexpr TRow kTableRows[] = {
    TRow::Color(u"fo:background-color", &TP::m_backgroundColor),
    TRow::Length(u"fo:margin", &TP::m_margin),
    TRow::Length(u"fo:margin-bottom", &TP::m_marginBottom),
    TRow::Length(u"fo:margin-left", &TP::m_marginLeft),
    TRow::Length(u"fo:margin-right", &TP::m_marginRight),
    TRow::Length(u"fo:margin-top", &TP::m_marginTop),
    TRow::Bool(u"style:may-break-between-rows", &TP::m_mayBreakBetweenRows),
    TRow::Int(u"style:page-number", &TP::m_pageNumber),
    TRow::Length(u"style:rel-width", &TP::m_relWidth),
    TRow::Length(u"style:width", &TP::m_width),
    TRow::Bool(u"table:display", &TP::m_display),
    TRow::Text(u"fo:break-after"),
    TRow::Text(u"fo:break-before"),
    TRow::Text(u"fo:keep-with-next"),
    TRow::Text(u"style:shadow"),
    TRow::Text(u"style:writing-mode"),
    TRow::Text(u"table:align"),
    TRow::Text(u"table:border-model"),
};

using CP = COOStyleTableColumnProperties;
using CRow = TAttributeRow<CP>;
constexpr CRow kColumnRows[] = {
    CRow::Length(u"style:column-width", &CP::m_columnWidth),
    CRow::Length(u"style:rel-column-width", &CP::m_relColumnWidth),
    CRow::Bool(u"style:use-optimal-column-width", &CP::m_useOptimalColumnWidth),
    CRow::Text(u"fo:break-after"),
    CRow::Text(u"fo:break-before"),
};

using RP = COOStyleTableRowProperties;
using RRow = TAttributeRow<RP>;
constexpr RRow kRowRows[] = {
    RRow::Color(u"fo:background-color", &RP::m_backgroundColor),
    RRow::Length(u"style:min-row-height", &RP::m_minRowHeight),
    RRow::Length(u"style:row-height", &RP::m_rowHeight),
    RRow::Bool(u"style:use-optimal-row-height", &RP::m_useOptimalRowHeight),
    RRow::Text(u"fo:break-after"),
    RRow::Text(u"fo:break-before"),
    RRow::Text(u"fo:keep-together"),
};

using XP = COOStyleTableCellProperties;
using XRow = TAttributeRow<XP>;
constexpr XRow kCellRows[] = {
    XRow::Color(u"fo:background-color", &XP::m_backgroundColor),
    XRow::Length(u"fo:padding", &XP::m_padding),
    XRow::Length(u"fo:padding-bottom", &XP::m_paddingBottom),
    XRow::Length(u"fo:padding-left", &XP::m_paddingLeft),
    XRow::Length(u"fo:padding-right", &XP::m_paddingRight),
    XRow::Length(u"fo:padding-top", &XP::m_paddingTop),
    XRow::Int(u"style:decimal-places", &XP::m_decimalPlaces),
    XRow::Bool(u"style:print-content", &XP::m_printContent),
    XRow::Bool(u"style:repeat-content", &XP::m_repeatContent),
    XRow::Int(u"style:rotation-angle", &XP::m_rotationAngle),
    XRow::Bool(u"style:shrink-to-fit", &XP::m_shrinkToFit),
    XRow::Text(u"fo:border"),
    XRow::Text(u"fo:border-bottom"),
    XRow::Text(u"fo:border-left"),
    XRow::Text(u"fo:border-right"),
    XRow::Text(u"fo:border-top"),
    XRow::Text(u"fo:wrap-option"),
    XRow::Text(u"style:cell-protect"),
    XRow::Text(u"style:diagonal-bl-tr"),
    XRow::Text(u"style:diagonal-tl-br"),
    XRow::Text(u"style:direction"),
    XRow::Text(u"style:glyph-orientation-vertical"),
    XRow::Text(u"style:rotation-align"),
    XRow::Text(u"style:shadow"),
    XRow::Text(u"style:text-align-source"),
    XRow::Text(u"style:vertical-align"),
};
constexpr STripleRow<XP> kCellTriples[] = {
    {u"style:border-line-width", &XP::m_borderLineWidth},
    {u"style:border-line-width-bottom", &XP::m_borderLineWidthBottom},
    {u"style:border-line-width-left", &XP::m_borderLineWidthLeft},
    {u"style:border-line-width-right", &XP::m_borderLineWidthRight},
    {u"style:border-line-width-top", &XP::m_borderLineWidthTop},
    {u"style:diagonal-bl-tr-widths", &XP::m_diagonalBlTrWidths},
    {u"style:diagonal-tl-br-widths", &XP::m_diagonalTlBrWidths},
};
}  // namespace

std::span<const TAttributeRow<TP>> TP::AttributeRows() noexcept {
    return kTableRows;
}
std::span<const TAttributeRow<CP>> CP::AttributeRows() noexcept {
    return kColumnRows;
}
std::span<const TAttributeRow<RP>> RP::AttributeRows() noexcept {
    return kRowRows;
}
std::span<const TAttributeRow<XP>> XP::AttributeRows() noexcept {
    return kCellRows;
}

std::span<const STripleRow<XP>> XP::TripleRows() noexcept {
    return kCellTriples;
}

bool TP::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<STableProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Length(u"style:width", &r.width);
    t.Length(u"style:rel-width", &r.relativeWidth);
    t.Keyword(u"table:align", &r.align, &ParseTableAlign);
    t.FourSideLengths(u"fo:margin", &r.margins);
    t.Integer(u"style:page-number", &r.pageNumber);
    t.Keyword(u"fo:break-before", &r.breakBefore, &ParseBreak);
    t.Keyword(u"fo:break-after", &r.breakAfter, &ParseBreak);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.String(u"style:shadow", &r.shadow);
    t.Keyword(u"fo:keep-with-next", &r.keepWithNext, &ParseKeepMode);
    t.Boolean(u"style:may-break-between-rows", &r.mayBreakBetweenRows);
    t.Keyword(u"table:border-model", &r.borderModel, &ParseBorderModel);
    t.Keyword(u"style:writing-mode", &r.writingMode, &ParseWritingMode);
    t.Boolean(u"table:display", &r.display);
    return ApplyPropertyTable(t.Rows(), t.Count());
}

bool CP::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<STableColumnProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Length(u"style:column-width", &r.columnWidth);
    t.Length(u"style:rel-column-width", &r.relativeColumnWidth);
    t.Boolean(u"style:use-optimal-column-width", &r.useOptimalColumnWidth);
    t.Keyword(u"fo:break-before", &r.breakBefore, &ParseBreak);
    t.Keyword(u"fo:break-after", &r.breakAfter, &ParseBreak);
    return ApplyPropertyTable(t.Rows(), t.Count());
}

bool RP::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<STableRowProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Length(u"style:row-height", &r.rowHeight);
    t.Length(u"style:min-row-height", &r.minRowHeight);
    t.Boolean(u"style:use-optimal-row-height", &r.useOptimalRowHeight);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.Keyword(u"fo:break-before", &r.breakBefore, &ParseBreak);
    t.Keyword(u"fo:break-after", &r.breakAfter, &ParseBreak);
    t.Keyword(u"fo:keep-together", &r.keepTogether, &ParseKeepMode);
    return ApplyPropertyTable(t.Rows(), t.Count());
}

bool XP::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<STableCellProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Keyword(u"style:vertical-align", &r.verticalAlign, &ParseVerticalAlign);
    t.Keyword(u"style:text-align-source", &r.textAlignSource, &ParseTextAlignSource);
    t.Keyword(u"fo:text-align", &r.textAlign, &ParseTextAlign);
    t.Keyword(u"style:direction", &r.direction, &ParseDirection);
    t.Keyword(u"style:glyph-orientation-vertical", &r.glyphOrientationVertical, &ParseGlyphOrientationVertical);
    t.String(u"style:shadow", &r.shadow);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.Borders(u"fo:border", &r.borders);
    t.String(u"style:diagonal-tl-br", &r.diagonalTlBr);
    t.LineWidthTriple(u"style:diagonal-tl-br-widths", &r.diagonalTlBrWidths);
    t.String(u"style:diagonal-bl-tr", &r.diagonalBlTr);
    t.LineWidthTriple(u"style:diagonal-bl-tr-widths", &r.diagonalBlTrWidths);
    t.BorderLineWidths(u"style:border-line-width", &r.borderLineWidths);
    t.FourSideLengths(u"fo:padding", &r.padding);
    t.Keyword(u"fo:wrap-option", &r.wrapOption, &ParseWrapOption);
    t.Integer(u"style:rotation-angle", &r.rotationAngle);
    t.Keyword(u"style:rotation-align", &r.rotationAlign, &ParseRotationAlign);
    t.Keyword(u"style:cell-protect", &r.cellProtect, &ParseCellProtect);
    t.Boolean(u"style:print-content", &r.printContent);
    t.Integer(u"style:decimal-places", &r.decimalPlaces);
    t.Boolean(u"style:repeat-content", &r.repeatContent);
    t.Boolean(u"style:shrink-to-fit", &r.shrinkToFit);
    return ApplyPropertyTable(t.Rows(), t.Count());
}
