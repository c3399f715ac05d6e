// Header and footer styles and their properties element (see the header).
#include "styles/Properties/HeaderFooterProperties.h"

#include "styles/Elements/StyleElement.h"

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(COOStyleHeaderFooterBase, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleHeaderStyle, COOStyleHeaderFooterBase)
RUNTIME_CLASS_IMPLEMENT(COOStyleFooterStyle, COOStyleHeaderFooterBase)
RUNTIME_CLASS_IMPLEMENT(COOStyleHeaderFooterProperties, COOStylePropertiesElement)

namespace {
using H = COOStyleHeaderFooterProperties;
using Row = TAttributeRow<H>;
constexpr Row kRows[] = {
    Row::Color(u"fo:background-color", &H::m_backgroundColor),
    Row::Length(u"fo:margin", &H::m_margin),
    Row::Length(u"fo:margin-bottom", &H::m_marginBottom),
    Row::Length(u"fo:margin-left", &H::m_marginLeft),
    Row::Length(u"fo:margin-right", &H::m_marginRight),
    Row::Length(u"fo:margin-top", &H::m_marginTop),
    Row::Length(u"fo:min-height", &H::m_minHeight),
    Row::Length(u"fo:padding", &H::m_padding),
    Row::Length(u"fo:padding-bottom", &H::m_paddingBottom),
    Row::Length(u"fo:padding-left", &H::m_paddingLeft),
    Row::Length(u"fo:padding-right", &H::m_paddingRight),
    Row::Length(u"fo:padding-top", &H::m_paddingTop),
    Row::Length(u"svg:height", &H::m_height),
    Row::Text(u"fo:border"),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
    Row::Text(u"style:shadow"),
};
constexpr STripleRow<H> kTriples[] = {
    {u"style:border-line-width", &H::m_borderLineWidth},
    {u"style:border-line-width-bottom", &H::m_borderLineWidthBottom},
    {u"style:border-line-width-left", &H::m_borderLineWidthLeft},
    {u"style:border-line-width-right", &H::m_borderLineWidthRight},
    {u"style:border-line-width-top", &H::m_borderLineWidthTop},
};
}  // namespace

std::span<const TAttributeRow<H>> H::AttributeRows() noexcept {
    return kRows;
}

std::span<const STripleRow<H>> H::TripleRows() noexcept {
    return kTriples;
}

COOStyleElement* H::GetOwningStyle() const {
    CXMLElementBase* parent = GetParent();
    CXMLElementBase* grand = parent ? parent->GetParent() : nullptr;
    if (grand && grand->IsKindOf(RUNTIME_CLASS(COOStyleElement))) return static_cast<COOStyleElement*>(grand);
    return nullptr;
}

bool H::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<SHeaderFooterProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Length(u"svg:height", &r.height);
    t.Length(u"fo:min-height", &r.minHeight);
    t.FourSideLengths(u"fo:margin", &r.margins);
    t.Borders(u"fo:border", &r.borders);
    t.BorderLineWidths(u"style:border-line-width", &r.borderLineWidths);
    t.FourSideLengths(u"fo:padding", &r.padding);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.BackgroundImage(u"BackgroundImage", &r.backgroundImage);
    t.String(u"style:shadow", &r.shadow);
    t.Boolean(u"style:dynamic-spacing", &r.dynamicSpacing);
    return ApplyPropertyTable(t.Rows(), t.Count());
}

bool COOStyleHeaderFooterBase::FillPropertyRecord(SPropertyRecord* record, bool, bool clear, int32_t) {
    if (!record) return false;
    int32_t cursor = -1;
    CXMLElementBase* child = FindChildByName(u"style:header-footer-properties", &cursor);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleHeaderFooterProperties)))
        return static_cast<COOStyleHeaderFooterProperties*>(child)->FillPropertyRecord(record, false, clear,
                                                                                       kFamilyPageLayout);
    record->Reset();
    return true;
}
