// COOStylePageLayoutProperties: the row table (typed attributes and the page-layout record).
#include "styles/Properties/PageLayoutProperties.h"

#include "XMLlib/Values/NumberText.h"
#include "styles/ValueParsers/KeywordParsers.h"

// Registers COOStylePageLayoutProperties with the runtime-class system under
// COOStylePropertiesElement, pairing with RUNTIME_CLASS_DECLARE in the class.
RUNTIME_CLASS_IMPLEMENT(COOStylePageLayoutProperties, COOStylePropertiesElement)

namespace {
using P = COOStylePageLayoutProperties;
using R = SPageLayoutProperties;
using E = COOStylePropertiesElement;
using Row = TPropertyRow<P, SPageLayoutProperties>;
// The first 30 rows feed fields of SPageLayoutProperties. The 18 rows after them feed none: the
// per-side margins, paddings and borders, style:num-letter-sync with its typed member
// m_numLetterSync, and five text names. Label rows such as NumberFormat, Columns, Print and
// FootnoteSeparator name a record field and a getter but no typed member. style:first-page-number
// is the only row whose getter belongs to this class rather than to COOStylePropertiesElement.
constexpr Row kRows[] = {
    Row::Length(u"fo:page-width", &P::m_pageWidth).Get<&R::pageWidth, &E::GetLength>(),
    Row::Length(u"fo:page-height", &P::m_pageHeight).Get<&R::pageHeight, &E::GetLength>(),
    Row::Label(u"NumberFormat").Get<&R::numberFormat, &E::GetNumberFormat>(),
    Row::Text(u"style:paper-tray-name").Get<&R::paperTrayName, &E::GetString>(),
    Row::Text(u"style:print-orientation").Get<&R::printOrientation, &E::GetPrintOrientation>(),
    Row::Length(u"fo:margin", &P::m_margin).Get<&R::margins, &E::GetFourSideLengths>(),
    Row::Text(u"fo:border").Get<&R::borders, &E::GetBorders>(),
    Row::Label(u"style:border-line-width").Get<&R::borderLineWidths, &E::GetBorderLineWidths>(),
    Row::Length(u"fo:padding", &P::m_padding).Get<&R::padding, &E::GetFourSideLengths>(),
    Row::Text(u"style:shadow").Get<&R::shadow, &E::GetString>(),
    Row::Color(u"fo:background-color", &P::m_backgroundColor).Get<&R::backgroundColor, &E::GetColor>(),
    Row::Label(u"BackgroundImage").Get<&R::backgroundImage, &E::GetBackgroundImage>(),
    Row::Label(u"Columns").Get<&R::columns, &E::GetColumns>(),
    Row::Text(u"style:register-truth-ref-style-name").Get<&R::registerTruthRefStyleName, &E::GetString>(),
    Row::Label(u"Print").Get<&R::printFlags, &E::GetPrintFlags>(),
    Row::Text(u"style:print-page-order").Get<&R::printPageOrder, &E::GetPrintPageOrder>(),
    Row::Text(u"style:first-page-number").Get<&R::firstPageNumber, &P::GetFirstPageNumber>(),
    Row::Length(u"style:scale-to", &P::m_scaleTo).Get<&R::scaleTo, &E::GetLength>(),
    Row::Int(u"style:scale-to-pages", &P::m_scaleToPages).Get<&R::scaleToPages, &E::GetInteger>(),
    Row::Text(u"style:table-centering").Get<&R::tableCentering, &E::GetTableCentering>(),
    Row::Length(u"style:footnote-max-height", &P::m_footnoteMaxHeight).Get<&R::footnoteMaxHeight, &E::GetLength>(),
    Row::Label(u"FootnoteSeparator").Get<&R::footnoteSeparator, &E::GetFootnoteSeparator>(),
    Row::Text(u"style:layout-grid-mode").Get<&R::layoutGridMode, &E::GetLayoutGridMode>(),
    Row::Length(u"style:layout-grid-base-height", &P::m_layoutGridBaseHeight)
        .Get<&R::layoutGridBaseHeight, &E::GetLength>(),
    Row::Length(u"style:layout-grid-ruby-height", &P::m_layoutGridRubyHeight)
        .Get<&R::layoutGridRubyHeight, &E::GetLength>(),
    Row::Int(u"style:layout-grid-lines", &P::m_layoutGridLines).Get<&R::layoutGridLines, &E::GetInteger>(),
    Row::Color(u"style:layout-grid-color", &P::m_layoutGridColor).Get<&R::layoutGridColor, &E::GetColor>(),
    Row::Bool(u"style:layout-grid-ruby-below", &P::m_layoutGridRubyBelow)
        .Get<&R::layoutGridRubyBelow, &E::GetBoolean>(),
    Row::Bool(u"style:layout-grid-print", &P::m_layoutGridPrint).Get<&R::layoutGridPrint, &E::GetBoolean>(),
    Row::Bool(u"style:layout-grid-display", &P::m_layoutGridDisplay).Get<&R::layoutGridDisplay, &E::GetBoolean>(),
    Row::Length(u"fo:margin-bottom", &P::m_marginBottom),
    Row::Length(u"fo:margin-left", &P::m_marginLeft),
    Row::Length(u"fo:margin-right", &P::m_marginRight),
    Row::Length(u"fo:margin-top", &P::m_marginTop),
    Row::Length(u"fo:padding-bottom", &P::m_paddingBottom),
    Row::Length(u"fo:padding-left", &P::m_paddingLeft),
    Row::Length(u"fo:padding-right", &P::m_paddingRight),
    Row::Length(u"fo:padding-top", &P::m_paddingTop),
    Row::Bool(u"style:num-letter-sync", &P::m_numLetterSync),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
    Row::Text(u"style:num-format"),
    Row::Text(u"style:num-prefix"),
    Row::Text(u"style:num-suffix"),
    Row::Text(u"style:print"),
    Row::Text(u"style:writing-mode"),
};
// The table is checked at compile time like the other property tables; a row that RowsAreSound
// rejects fails the build.
static_assert(RowsAreSound(kRows));
}  // namespace

// Exposes kRows, which lives in an unnamed namespace, as a span over all 48 rows.
std::span<const Row> P::PropertyRows() noexcept {
    return kRows;
}

// Getter for the style:first-page-number row. It passes GetIntegerOrKeyword the keyword "continue"
// together with 0, the value paired with that keyword, and forwards name, destination, inherit,
// clear and family unchanged. The result of that call is returned. Its parameter list matches the
// COOStylePropertiesElement getters used by other rows, which is why Get<&R::firstPageNumber,
// &P::GetFirstPageNumber> accepts it.
bool P::GetFirstPageNumber(const char16_t* name, int32_t* destination, bool inherit, bool clear, int32_t family) {
    return GetIntegerOrKeyword(name, destination, u"continue", 0, inherit, clear, family);
}
