// COOStyleParagraphProperties: the row table (typed attributes and the paragraph record).
#include "styles/Properties/ParagraphProperties.h"

#include "XMLlib/Values/NumberText.h"
#include "styles/ValueParsers/KeywordParsers.h"

// The runtime base named here is COOStylePropertiesElement, the class that TPropertyElement
// derives from, not the template instance that sits in between.
RUNTIME_CLASS_IMPLEMENT(COOStyleParagraphProperties, COOStylePropertiesElement)

namespace {
using P = COOStyleParagraphProperties;
using R = SParagraphProperties;
using E = COOStylePropertiesElement;
using Row = TPropertyRow<P, R>;
// FillPropertyRecord runs the record sides in this order, so a getter may rely on fields that
// earlier rows have filled. A row without Get only gives SetAttribute a typed field: its Filler is
// null, and FillPropertyRecord passes over it. Label rows have no element side, so SetAttribute
// skips them and an attribute spelled like "TabStops" goes to the base as plain text; the label
// only reaches the getter as its name. The "style:border-line-width" Label is accepted because
// SetAttribute sends that name to m_borderLineWidths before it looks at this table.
constexpr Row kRows[] = {
    // The three line-spacing attributes are read together (see GetLineHeight).
    Row::Text(u"fo:line-height").GetRecord<&E::GetLineHeight>(),
    Row::Length(u"style:line-height-at-least", &P::m_lineHeightAtLeast),
    Row::Length(u"style:line-spacing", &P::m_lineSpacing),
    Row::Bool(u"style:font-independent-line-spacing", &P::m_fontIndependentLineSpacing)
        .Get<&R::fontIndependentLineSpacing, &E::GetBoolean>(),
    Row::Text(u"fo:text-align").Get<&R::textAlign, &E::GetTextAlign>(),
    Row::Text(u"fo:text-align-last").Get<&R::textAlignLast, &E::GetTextAlign>(),
    Row::Bool(u"style:justify-single-word", &P::m_justifySingleWord).Get<&R::justifySingleWord, &E::GetBoolean>(),
    Row::Text(u"fo:keep-together").Get<&R::keepTogether, &E::GetKeepMode>(),
    Row::Int(u"fo:widows", &P::m_widows).Get<&R::widows, &E::GetInteger>(),
    Row::Int(u"fo:orphans", &P::m_orphans).Get<&R::orphans, &E::GetInteger>(),
    Row::Label(u"TabStops").Get<&R::tabStops, &E::GetTabStops>(),
    Row::Length(u"style:tab-stop-distance", &P::m_tabStopDistance).Get<&R::tabStopDistance, &E::GetLength>(),
    Row::Text(u"fo:hyphenation-keep").Get<&R::hyphenationKeep, &E::GetHyphenationKeep>(),
    Row::Text(u"fo:hyphenation-ladder-count").Get<&R::hyphenationLadderCount, &P::GetHyphenationLadderCount>(),
    Row::Label(u"DropCaps").Get<&R::dropCap, &E::GetDropCap>(),
    Row::Bool(u"style:register-true", &P::m_registerTrue).Get<&R::registerTrue, &E::GetBoolean>(),
    Row::Length(u"fo:margin", &P::m_margin).Get<&R::margins, &E::GetParentRelativeMargins>(),
    Row::Length(u"fo:text-indent", &P::m_textIndent).Get<&R::textIndent, &E::GetParentRelativeLength>(),
    Row::Bool(u"style:auto-text-indent", &P::m_autoTextIndent).Get<&R::autoTextIndent, &E::GetBoolean>(),
    Row::Text(u"fo:break-before").Get<&R::breakBefore, &E::GetBreak>(),
    Row::Text(u"fo:break-after").Get<&R::breakAfter, &E::GetBreak>(),
    Row::Color(u"fo:background-color", &P::m_backgroundColor).Get<&R::backgroundColor, &E::GetColor>(),
    Row::Label(u"BackgroundImage").Get<&R::backgroundImage, &E::GetBackgroundImage>(),
    Row::Text(u"fo:border").Get<&R::borders, &E::GetBorders>(),
    Row::Label(u"style:border-line-width").Get<&R::borderLineWidths, &E::GetBorderLineWidths>(),
    Row::Length(u"fo:padding", &P::m_padding).Get<&R::padding, &E::GetFourSideLengths>(),
    Row::Text(u"style:shadow").Get<&R::shadow, &E::GetString>(),
    Row::Text(u"fo:keep-with-next").Get<&R::keepWithNext, &E::GetKeepMode>(),
    Row::Bool(u"text:number-lines", &P::m_numberLines).Get<&R::numberLines, &E::GetBoolean>(),
    Row::Int(u"text:line-number", &P::m_lineNumber).Get<&R::lineNumber, &E::GetInteger>(),
    Row::Text(u"style:text-autospace").Get<&R::textAutospace, &E::GetTextAutospace>(),
    Row::Text(u"style:punctuation-wrap").Get<&R::punctuationWrap, &E::GetPunctuationWrap>(),
    Row::Text(u"style:line-break").Get<&R::lineBreak, &E::GetLineBreak>(),
    Row::Text(u"style:vertical-align").Get<&R::verticalAlign, &E::GetVerticalAlign>(),
    Row::Text(u"style:writing-mode").Get<&R::writingMode, &E::GetWritingMode>(),
    Row::Bool(u"style:writing-mode-automatic", &P::m_writingModeAutomatic)
        .Get<&R::writingModeAutomatic, &E::GetBoolean>(),
    Row::Bool(u"style:snap-to-layout-grid", &P::m_snapToLayoutGrid).Get<&R::snapToLayoutGrid, &E::GetBoolean>(),
    Row::Int(u"style:page-number", &P::m_pageNumber).Get<&R::pageNumber, &E::GetInteger>(),
    Row::Length(u"style:background-transparency", &P::m_backgroundTransparency)
        .Get<&R::backgroundTransparency, &E::GetLength>(),
    Row::Length(u"fo:margin-bottom", &P::m_marginBottom),
    Row::Length(u"fo:margin-left", &P::m_marginLeft),
    Row::Length(u"fo:margin-right", &P::m_marginRight),
    Row::Length(u"fo:margin-top", &P::m_marginTop),
    Row::Length(u"fo:padding-bottom", &P::m_paddingBottom),
    Row::Length(u"fo:padding-left", &P::m_paddingLeft),
    Row::Length(u"fo:padding-right", &P::m_paddingRight),
    Row::Length(u"fo:padding-top", &P::m_paddingTop),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
};
// Compilation stops here if a second element side is added for a name already in the table, such
// as another Length row for "fo:margin-left", or if a row with an element side takes one of the
// five border-line-width names.
static_assert(RowsAreSound(kRows));
}  // namespace

// The span views the namespace-scope constexpr array, so it stays valid after the call.
// TPropertyElement reads it on every SetAttribute, ResetDefaults and FillPropertyRecord, including
// the ResetDefaults in the constructor.
std::span<const Row> P::PropertyRows() noexcept {
    return kRows;
}

// FormatLength gives the text. If it gives none, the method returns false before SetModified, and
// the element and its attributes stay as they were. The text is stored directly under the static
// name rather than through SetAttribute, which for this Text row would also store only the text.
bool P::SetLineHeight(SLengthValue value) {
    const std::u16string text = FormatLength(value);
    if (text.empty()) return false;
    SetModified();
    Attributes().SetStatic(u"fo:line-height", text);
    return true;
}

// This is a member of this class, not of COOStylePropertiesElement, and the row's Get accepts it
// because a getter may belong to the element type itself. It only fixes the keyword and its value
// for GetIntegerOrKeyword and passes the lookup settings through unchanged.
bool P::GetHyphenationLadderCount(const char16_t* name, int32_t* destination, bool inherit, bool clear,
                                  int32_t family) {
    return GetIntegerOrKeyword(name, destination, u"no-limit", -1, inherit, clear, family);
}
