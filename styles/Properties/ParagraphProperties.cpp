// COOStyleParagraphProperties: typed attributes and the paragraph record table.
#include "styles/Properties/ParagraphProperties.h"

#include "XMLlib/Values/NumberText.h"
#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleParagraphProperties, COOStylePropertiesElement)

namespace {
using P = COOStyleParagraphProperties;
using Row = TAttributeRow<P>;
constexpr Row kRows[] = {
    Row::Color(u"fo:background-color", &P::m_backgroundColor),
    Row::Length(u"fo:margin", &P::m_margin),
    Row::Length(u"fo:margin-bottom", &P::m_marginBottom),
    Row::Length(u"fo:margin-left", &P::m_marginLeft),
    Row::Length(u"fo:margin-right", &P::m_marginRight),
    Row::Length(u"fo:margin-top", &P::m_marginTop),
    Row::Int(u"fo:orphans", &P::m_orphans),
    Row::Length(u"fo:padding", &P::m_padding),
    Row::Length(u"fo:padding-bottom", &P::m_paddingBottom),
    Row::Length(u"fo:padding-left", &P::m_paddingLeft),
    Row::Length(u"fo:padding-right", &P::m_paddingRight),
    Row::Length(u"fo:padding-top", &P::m_paddingTop),
    Row::Length(u"fo:text-indent", &P::m_textIndent),
    Row::Int(u"fo:widows", &P::m_widows),
    Row::Bool(u"style:auto-text-indent", &P::m_autoTextIndent),
    Row::Length(u"style:background-transparency", &P::m_backgroundTransparency),
    Row::Bool(u"style:font-independent-line-spacing", &P::m_fontIndependentLineSpacing),
    Row::Bool(u"style:justify-single-word", &P::m_justifySingleWord),
    Row::Length(u"style:line-height-at-least", &P::m_lineHeightAtLeast),
    Row::Length(u"style:line-spacing", &P::m_lineSpacing),
    Row::Int(u"style:page-number", &P::m_pageNumber),
    Row::Bool(u"style:register-true", &P::m_registerTrue),
    Row::Bool(u"style:snap-to-layout-grid", &P::m_snapToLayoutGrid),
    Row::Length(u"style:tab-stop-distance", &P::m_tabStopDistance),
    Row::Bool(u"style:writing-mode-automatic", &P::m_writingModeAutomatic),
    Row::Int(u"text:line-number", &P::m_lineNumber),
    Row::Bool(u"text:number-lines", &P::m_numberLines),
    Row::Text(u"fo:border"),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
    Row::Text(u"fo:break-after"),
    Row::Text(u"fo:break-before"),
    Row::Text(u"fo:hyphenation-keep"),
    Row::Text(u"fo:hyphenation-ladder-count"),
    Row::Text(u"fo:keep-together"),
    Row::Text(u"fo:keep-with-next"),
    Row::Text(u"fo:line-height"),
    Row::Text(u"fo:text-align"),
    Row::Text(u"fo:text-align-last"),
    Row::Text(u"style:line-break"),
    Row::Text(u"style:punctuation-wrap"),
    Row::Text(u"style:shadow"),
    Row::Text(u"style:text-autospace"),
    Row::Text(u"style:vertical-align"),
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

bool P::SetLineHeight(SLengthValue value) {
    const std::u16string text = FormatLength(value);
    if (text.empty()) return false;
    SetModified();
    Attributes().SetStatic(u"fo:line-height", text);
    return true;
}

bool P::GetHyphenationLadderCount(const char16_t* name, void* destination, bool inherit, bool clear, int32_t family) {
    return GetIntegerOrKeyword(name, destination, u"no-limit", -1, inherit, clear, family);
}

bool P::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SParagraphProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.LineHeight(u"fo:line-height", &r.lineHeight);
    t.Length(u"style:line-height-at-least", &r.lineHeightAtLeast);
    t.Length(u"style:line-spacing", &r.lineSpacing);
    t.Boolean(u"style:font-independent-line-spacing", &r.fontIndependentLineSpacing);
    t.Keyword(u"fo:text-align", &r.textAlign, &ParseTextAlign);
    t.Keyword(u"fo:text-align-last", &r.textAlignLast, &ParseTextAlign);
    t.Boolean(u"style:justify-single-word", &r.justifySingleWord);
    t.Keyword(u"fo:keep-together", &r.keepTogether, &ParseKeepMode);
    t.Integer(u"fo:widows", &r.widows);
    t.Integer(u"fo:orphans", &r.orphans);
    t.TabStops(u"TabStops", &r.tabStops);
    t.Length(u"style:tab-stop-distance", &r.tabStopDistance);
    t.Keyword(u"fo:hyphenation-keep", &r.hyphenationKeep, &ParseHyphenationKeep);
    t.Custom(u"fo:hyphenation-ladder-count", &r.hyphenationLadderCount, &P::GetHyphenationLadderCount);
    t.DropCap(u"DropCaps", &r.dropCap);
    t.Boolean(u"style:register-true", &r.registerTrue);
    t.FourSideLengths(u"fo:margin", &r.margins);
    t.Length(u"fo:text-indent", &r.textIndent);
    t.Boolean(u"style:auto-text-indent", &r.autoTextIndent);
    t.Keyword(u"fo:break-before", &r.breakBefore, &ParseBreak);
    t.Keyword(u"fo:break-after", &r.breakAfter, &ParseBreak);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.Borders(u"fo:border", &r.borders);
    t.BorderLineWidths(u"style:border-line-width", &r.borderLineWidths);
    t.FourSideLengths(u"fo:padding", &r.padding);
    t.String(u"style:shadow", &r.shadow);
    t.Keyword(u"fo:keep-with-next", &r.keepWithNext, &ParseKeepMode);
    t.Boolean(u"text:number-lines", &r.numberLines);
    t.Integer(u"text:line-number", &r.lineNumber);
    t.Keyword(u"style:text-autospace", &r.textAutospace, &ParseTextAutospace);
    t.Keyword(u"style:punctuation-wrap", &r.punctuationWrap, &ParsePunctuationWrap);
    t.Keyword(u"style:line-break", &r.lineBreak, &ParseLineBreak);
    t.Keyword(u"style:vertical-align", &r.verticalAlign, &ParseVerticalAlign);
    t.Keyword(u"style:writing-mode", &r.writingMode, &ParseWritingMode);
    t.Boolean(u"style:writing-mode-automatic", &r.writingModeAutomatic);
    t.Boolean(u"style:snap-to-layout-grid", &r.snapToLayoutGrid);
    t.Integer(u"style:page-number", &r.pageNumber);
    t.Length(u"style:background-transparency", &r.backgroundTransparency);
    return ApplyPropertyTable(t.Rows(), t.Count());
}
