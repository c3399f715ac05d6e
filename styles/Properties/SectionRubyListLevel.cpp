// Section, ruby and list-level properties; regions, presentation page layout, style map.
#include "styles/Properties/SectionRubyListLevel.h"

#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleSectionProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRubyProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleListLevelProperties, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRegionLeft, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRegionCenter, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleRegionRight, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStylePresentationPageLayout, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleMap, CXMLAttributesElement)

namespace {
using SP = COOStyleSectionProperties;
using SRow = TAttributeRow<SP>;
constexpr SRow kSectionRows[] = {
    SRow::Color(u"fo:background-color", &SP::m_backgroundColor),
    SRow::Length(u"fo:margin-left", &SP::m_marginLeft),
    SRow::Length(u"fo:margin-right", &SP::m_marginRight),
    SRow::Bool(u"style:protect", &SP::m_protect),
    SRow::Bool(u"text:dont-balance-text-columns", &SP::m_dontBalanceTextColumns),
    SRow::Text(u"style:writing-mode"),
};
using RubyRow = TAttributeRow<COOStyleRubyProperties>;
constexpr RubyRow kRubyRows[] = {RubyRow::Text(u"style:ruby-align"), RubyRow::Text(u"style:ruby-position")};
using LP = COOStyleListLevelProperties;
using LRow = TAttributeRow<LP>;
constexpr LRow kListRows[] = {
    LRow::Length(u"fo:height", &LP::m_height),
    LRow::Length(u"fo:width", &LP::m_width),
    LRow::Length(u"svg:y", &LP::m_y),
    LRow::Length(u"text:min-label-distance", &LP::m_minLabelDistance),
    LRow::Length(u"text:min-label-width", &LP::m_minLabelWidth),
    LRow::Length(u"text:space-before", &LP::m_spaceBefore),
    LRow::Text(u"fo:text-align"),
    LRow::Text(u"style:font-name"),
    LRow::Text(u"style:vertical-pos"),
    LRow::Text(u"style:vertical-rel"),
};
using PRow = TAttributeRow<COOStylePresentationPageLayout>;
constexpr PRow kPresentationRows[] = {PRow::Text(u"style:display-name"), PRow::Text(u"style:name")};
using MRow = TAttributeRow<COOStyleMap>;
constexpr MRow kMapRows[] = {MRow::Text(u"style:apply-style-name"), MRow::Text(u"style:base-cell-address"),
                             MRow::Text(u"style:condition")};
}  // namespace

std::span<const TAttributeRow<SP>> SP::AttributeRows() noexcept {
    return kSectionRows;
}
std::span<const TAttributeRow<COOStyleRubyProperties>> COOStyleRubyProperties::AttributeRows() noexcept {
    return kRubyRows;
}
std::span<const TAttributeRow<LP>> LP::AttributeRows() noexcept {
    return kListRows;
}
std::span<const TAttributeRow<COOStylePresentationPageLayout>>
COOStylePresentationPageLayout::AttributeRows() noexcept {
    return kPresentationRows;
}
std::span<const TAttributeRow<COOStyleMap>> COOStyleMap::AttributeRows() noexcept {
    return kMapRows;
}

bool SP::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SSectionProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.SectionMargins(u"fo:margin", &r.margins);
    t.Columns(u"Columns", &r.columns);
    t.Boolean(u"style:protect", &r.protect);
    t.Keyword(u"style:writing-mode", &r.writingMode, &ParseWritingMode);
    t.NotesConfiguration(u"notesconfig", &r.notesConfiguration);
    return ApplyPropertyTable(t.Rows(), t.Count());
}

bool COOStyleRubyProperties::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SRubyProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Keyword(u"style:ruby-position", &r.rubyPosition, &ParseEmphasisPosition);
    t.Keyword(u"style:ruby-align", &r.rubyAlign, &ParseRubyAlign);
    return ApplyPropertyTable(t.Rows(), t.Count());
}

bool LP::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SListLevelProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Keyword(u"fo:text-align", &r.textAlign, &ParseTextAlign);
    t.Length(u"text:space-before", &r.spaceBefore);
    t.Length(u"text:min-label-width", &r.minLabelWidth);
    t.Length(u"text:min-label-distance", &r.minLabelDistance);
    t.String(u"style:font-name", &r.fontName);
    t.Size(u"Size", &r.size);
    t.VerticalPosition(u"style:vertical-pos", &r.verticalPosition);
    t.Keyword(u"style:vertical-rel", &r.verticalRelation, &ParseVerticalRel);
    return ApplyPropertyTable(t.Rows(), t.Count());
}
