// COOStylePageLayoutProperties: typed attributes and the page-layout record table.
#include "styles/Properties/PageLayoutProperties.h"

#include "XMLlib/Values/NumberText.h"
#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStylePageLayoutProperties, COOStylePropertiesElement)

namespace {
using P = COOStylePageLayoutProperties;
using Row = TAttributeRow<P>;
constexpr Row kRows[] = {
    Row::Color(u"fo:background-color", &P::m_backgroundColor),
    Row::Length(u"fo:margin", &P::m_margin),
    Row::Length(u"fo:margin-bottom", &P::m_marginBottom),
    Row::Length(u"fo:margin-left", &P::m_marginLeft),
    Row::Length(u"fo:margin-right", &P::m_marginRight),
    Row::Length(u"fo:margin-top", &P::m_marginTop),
    Row::Length(u"fo:padding", &P::m_padding),
    Row::Length(u"fo:padding-bottom", &P::m_paddingBottom),
    Row::Length(u"fo:padding-left", &P::m_paddingLeft),
    Row::Length(u"fo:padding-right", &P::m_paddingRight),
    Row::Length(u"fo:padding-top", &P::m_paddingTop),
    Row::Length(u"fo:page-height", &P::m_pageHeight),
    Row::Length(u"fo:page-width", &P::m_pageWidth),
    Row::Length(u"style:footnote-max-height", &P::m_footnoteMaxHeight),
    Row::Length(u"style:layout-grid-base-height", &P::m_layoutGridBaseHeight),
    Row::Color(u"style:layout-grid-color", &P::m_layoutGridColor),
    Row::Bool(u"style:layout-grid-display", &P::m_layoutGridDisplay),
    Row::Int(u"style:layout-grid-lines", &P::m_layoutGridLines),
    Row::Bool(u"style:layout-grid-print", &P::m_layoutGridPrint),
    Row::Bool(u"style:layout-grid-ruby-below", &P::m_layoutGridRubyBelow),
    Row::Length(u"style:layout-grid-ruby-height", &P::m_layoutGridRubyHeight),
    Row::Bool(u"style:num-letter-sync", &P::m_numLetterSync),
    Row::Length(u"style:scale-to", &P::m_scaleTo),
    Row::Int(u"style:scale-to-pages", &P::m_scaleToPages),
    Row::Text(u"fo:border"),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
    Row::Text(u"style:first-page-number"),
    Row::Text(u"style:layout-grid-mode"),
    Row::Text(u"style:num-format"),
    Row::Text(u"style:num-prefix"),
    Row::Text(u"style:num-suffix"),
    Row::Text(u"style:paper-tray-name"),
    Row::Text(u"style:print"),
    Row::Text(u"style:print-orientation"),
    Row::Text(u"style:print-page-order"),
    Row::Text(u"style:register-truth-ref-style-name"),
    Row::Text(u"style:shadow"),
    Row::Text(u"style:table-centering"),
    Row::Text(u"style:writing-mode"),
};
constexpr STripleRow<P> kTriples[] = {
    {u"style:border-line-width", &P::m_borderLineWidth},
    {u"style:border-line-width-bottom", &P::m_borderLineWidthBottom},
    {u"style:border-line-width-left", &P::m_borderLineWidthLeft},
    {u"style:border-line-width-right", &P::m_borderLineWidthRight},
    {u"style:border-line-width-top", &P::m_borderLineWidthTop},
};
}  // namespace

std::span<const TAttributeRow<P>> P::AttributeRows() noexcept {
    return kRows;
}
std::span<const STripleRow<P>> P::TripleRows() noexcept {
    return kTriples;
}


bool P::GetFirstPageNumber(const char16_t* name, void* destination, bool inherit, bool clear, int32_t family) {
    return GetIntegerOrKeyword(name, destination, u"continue", 0, inherit, clear, family);
}

bool P::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SPageLayoutProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Length(u"fo:page-width", &r.pageWidth);
    t.Length(u"fo:page-height", &r.pageHeight);
    t.NumberFormat(u"NumberFormat", &r.numberFormat);
    t.String(u"style:paper-tray-name", &r.paperTrayName);
    t.Keyword(u"style:print-orientation", &r.printOrientation, &ParsePrintOrientation);
    t.FourSideLengths(u"fo:margin", &r.margins);
    t.Borders(u"fo:border", &r.borders);
    t.BorderLineWidths(u"style:border-line-width", &r.borderLineWidths);
    t.FourSideLengths(u"fo:padding", &r.padding);
    t.String(u"style:shadow", &r.shadow);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.Columns(u"Columns", &r.columns);
    t.String(u"style:register-truth-ref-style-name", &r.registerTruthRefStyleName);
    t.PrintFlags(u"Print", &r.printFlags);
    t.Keyword(u"style:print-page-order", &r.printPageOrder, &ParsePrintPageOrder);
    t.Custom(u"style:first-page-number", &r.firstPageNumber, &P::GetFirstPageNumber);
    t.Length(u"style:scale-to", &r.scaleTo);
    t.Integer(u"style:scale-to-pages", &r.scaleToPages);
    t.Keyword(u"style:table-centering", &r.tableCentering, &ParseTableCentering);
    t.Length(u"style:footnote-max-height", &r.footnoteMaxHeight);
    t.FootnoteSeparator(u"FootnoteSeparator", &r.footnoteSeparator);
    t.Keyword(u"style:layout-grid-mode", &r.layoutGridMode, &ParseLayoutGridMode);
    t.Length(u"style:layout-grid-base-height", &r.layoutGridBaseHeight);
    t.Length(u"style:layout-grid-ruby-height", &r.layoutGridRubyHeight);
    t.Integer(u"style:layout-grid-lines", &r.layoutGridLines);
    t.Color(u"style:layout-grid-color", &r.layoutGridColor);
    t.Boolean(u"style:layout-grid-ruby-below", &r.layoutGridRubyBelow);
    t.Boolean(u"style:layout-grid-print", &r.layoutGridPrint);
    t.Boolean(u"style:layout-grid-display", &r.layoutGridDisplay);
    return ApplyPropertyTable(t.Rows(), t.Count());
}
