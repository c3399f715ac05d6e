// Section, ruby and list-level properties; regions, presentation page layout, style map.
#include "styles/Properties/SectionRubyListLevel.h"

#include "styles/ValueParsers/KeywordParsers.h"

// Each property kind names COOStylePropertiesElement as its runtime base. The regions, the
// presentation page layout and the map, which only hold attributes, name CXMLAttributesElement
// instead.
RUNTIME_CLASS_IMPLEMENT(COOStyleSectionProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRubyProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleListLevelProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRegionLeft, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRegionCenter, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRegionRight, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStylePresentationPageLayout, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleMap, CXMLAttributesElement)

namespace {
using E = COOStylePropertiesElement;
using SP = COOStyleSectionProperties;
using SR = SSectionProperties;
using SRow = TPropertyRow<SP, SSectionProperties>;
// Here "fo:margin" is a Label, unlike in the paragraph table, so it has no typed field:
// SetAttribute leaves it to the base as text, and only GetSectionMargins reads it. The last three
// rows have element sides only, so FillPropertyRecord skips them.
constexpr SRow kSectionRows[] = {
    SRow::Color(u"fo:background-color", &SP::m_backgroundColor).Get<&SR::backgroundColor, &E::GetColor>(),
    SRow::Label(u"BackgroundImage").Get<&SR::backgroundImage, &E::GetBackgroundImage>(),
    SRow::Label(u"fo:margin").Get<&SR::margins, &E::GetSectionMargins>(),
    SRow::Label(u"Columns").Get<&SR::columns, &E::GetColumns>(),
    SRow::Bool(u"style:protect", &SP::m_protect).Get<&SR::protect, &E::GetBoolean>(),
    SRow::Text(u"style:writing-mode").Get<&SR::writingMode, &E::GetWritingMode>(),
    SRow::Label(u"notesconfig").Get<&SR::notesConfiguration, &E::GetNotesConfiguration>(),
    SRow::Length(u"fo:margin-left", &SP::m_marginLeft),
    SRow::Length(u"fo:margin-right", &SP::m_marginRight),
    SRow::Bool(u"text:dont-balance-text-columns", &SP::m_dontBalanceTextColumns),
};
// This checks the section rows as the paragraph table is checked: no name may have two element
// sides, and no border-line-width name may appear on a row with an element side.
static_assert(RowsAreSound(kSectionRows));
using RubyR = SRubyProperties;
using RubyRow = TPropertyRow<COOStyleRubyProperties, SRubyProperties>;
// Both rows are Text rows: SetAttribute keeps their text, ResetDefaults finds no typed field to
// reset, and the getters parse the keywords when the record is filled.
constexpr RubyRow kRubyRows[] = {
    RubyRow::Text(u"style:ruby-position").Get<&RubyR::rubyPosition, &E::GetRubyPosition>(),
    RubyRow::Text(u"style:ruby-align").Get<&RubyR::rubyAlign, &E::GetRubyAlign>(),
};
static_assert(RowsAreSound(kRubyRows));
using LP = COOStyleListLevelProperties;
using LR = SListLevelProperties;
using LRow = TPropertyRow<LP, SListLevelProperties>;
// "Size" is a Label, so SetAttribute never matches it. The three lengths at the end only give the
// element typed fields and have no record side.
constexpr LRow kListRows[] = {
    LRow::Text(u"fo:text-align").Get<&LR::textAlign, &E::GetTextAlign>(),
    LRow::Length(u"text:space-before", &LP::m_spaceBefore).Get<&LR::spaceBefore, &E::GetLength>(),
    LRow::Length(u"text:min-label-width", &LP::m_minLabelWidth).Get<&LR::minLabelWidth, &E::GetLength>(),
    LRow::Length(u"text:min-label-distance", &LP::m_minLabelDistance).Get<&LR::minLabelDistance, &E::GetLength>(),
    LRow::Text(u"style:font-name").Get<&LR::fontName, &E::GetString>(),
    LRow::Label(u"Size").Get<&LR::size, &E::GetSize>(),
    LRow::Text(u"style:vertical-pos").Get<&LR::verticalPosition, &E::GetVerticalPosition>(),
    LRow::Text(u"style:vertical-rel").Get<&LR::verticalRelation, &E::GetVerticalRelation>(),
    LRow::Length(u"fo:height", &LP::m_height),
    LRow::Length(u"fo:width", &LP::m_width),
    LRow::Length(u"svg:y", &LP::m_y),
};
static_assert(RowsAreSound(kListRows));
using PRow = TAttributeRow<COOStylePresentationPageLayout>;
// These are plain TAttributeRow tables of Text rows, with no record side, so the presentation page
// layout and the map fill no record and each name keeps its text.
constexpr PRow kPresentationRows[] = {PRow::Text(u"style:display-name"), PRow::Text(u"style:name")};
using MRow = TAttributeRow<COOStyleMap>;
constexpr MRow kMapRows[] = {MRow::Text(u"style:apply-style-name"), MRow::Text(u"style:base-cell-address"),
                             MRow::Text(u"style:condition")};
}  // namespace

// Each span views its namespace-scope table, so it stays valid after the call returns.
std::span<const SRow> SP::PropertyRows() noexcept {
    return kSectionRows;
}
std::span<const RubyRow> COOStyleRubyProperties::PropertyRows() noexcept {
    return kRubyRows;
}
std::span<const LRow> LP::PropertyRows() noexcept {
    return kListRows;
}
// These are given as TAttributeRow spans, the form TTypedAttributes takes, rather than as
// TPropertyRow spans.
std::span<const TAttributeRow<COOStylePresentationPageLayout>>
COOStylePresentationPageLayout::AttributeRows() noexcept {
    return kPresentationRows;
}
std::span<const TAttributeRow<COOStyleMap>> COOStyleMap::AttributeRows() noexcept {
    return kMapRows;
}
