// Header and footer styles and their properties element (see the header).
#include "styles/Properties/HeaderFooterProperties.h"

#include "styles/Elements/StyleElement.h"

// The base is registered as abstract and both the header and footer styles derive from it, so a
// single FillPropertyRecord serves both kinds.
RUNTIME_CLASS_IMPLEMENT_ABSTRACT(COOStyleHeaderFooterBase, COOStylePropertiesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleHeaderStyle, COOStyleHeaderFooterBase)
RUNTIME_CLASS_IMPLEMENT(COOStyleFooterStyle, COOStyleHeaderFooterBase)
RUNTIME_CLASS_IMPLEMENT(COOStyleHeaderFooterProperties, COOStylePropertiesElement)

namespace {
using H = COOStyleHeaderFooterProperties;
using R = SHeaderFooterProperties;
using E = COOStylePropertiesElement;
using Row = TPropertyRow<H, SHeaderFooterProperties>;
constexpr Row kRows[] = {
    Row::Length(u"svg:height", &H::m_height).Get<&R::height, &E::GetLength>(),
    Row::Length(u"fo:min-height", &H::m_minHeight).Get<&R::minHeight, &E::GetLength>(),
    Row::Length(u"fo:margin", &H::m_margin).Get<&R::margins, &E::GetFourSideLengths>(),
    Row::Text(u"fo:border").Get<&R::borders, &E::GetBorders>(),
    Row::Label(u"style:border-line-width").Get<&R::borderLineWidths, &E::GetBorderLineWidths>(),
    Row::Length(u"fo:padding", &H::m_padding).Get<&R::padding, &E::GetFourSideLengths>(),
    Row::Color(u"fo:background-color", &H::m_backgroundColor).Get<&R::backgroundColor, &E::GetColor>(),
    Row::Label(u"BackgroundImage").Get<&R::backgroundImage, &E::GetBackgroundImage>(),
    Row::Text(u"style:shadow").Get<&R::shadow, &E::GetString>(),
    Row::Label(u"style:dynamic-spacing").Get<&R::dynamicSpacing, &E::GetBoolean>(),
    Row::Length(u"fo:margin-bottom", &H::m_marginBottom),
    Row::Length(u"fo:margin-left", &H::m_marginLeft),
    Row::Length(u"fo:margin-right", &H::m_marginRight),
    Row::Length(u"fo:margin-top", &H::m_marginTop),
    Row::Length(u"fo:padding-bottom", &H::m_paddingBottom),
    Row::Length(u"fo:padding-left", &H::m_paddingLeft),
    Row::Length(u"fo:padding-right", &H::m_paddingRight),
    Row::Length(u"fo:padding-top", &H::m_paddingTop),
    Row::Text(u"fo:border-bottom"),
    Row::Text(u"fo:border-left"),
    Row::Text(u"fo:border-right"),
    Row::Text(u"fo:border-top"),
};
static_assert(RowsAreSound(kRows));
}  // namespace

std::span<const Row> H::PropertyRows() noexcept {
    return kRows;
}

// Walks two levels up: from the properties element to its header or footer style, then to the
// style above that. For example, page layout > style:header-style > style:header-footer-properties
// yields the page layout. A missing parent, a missing grandparent, or a grandparent that is not a
// COOStyleElement gives nullptr.
COOStyleElement* H::GetOwningStyle() const {
    CXMLElementBase* parent = GetParent();
    CXMLElementBase* grand = parent ? parent->GetParent() : nullptr;
    if (grand && grand->IsKindOf(RUNTIME_CLASS(COOStyleElement))) return static_cast<COOStyleElement*>(grand);
    return nullptr;
}

// The inherit and family parameters are unnamed, so they are ignored. The call below always passes
// false and kFamilyPageLayout whatever the caller asked for, while clear is forwarded unchanged.
bool COOStyleHeaderFooterBase::FillPropertyRecord(SPropertyRecord* record, bool, bool clear, int32_t) {
    if (!record) return false;
    // Starting the cursor at -1 asks FindChildByName for the first matching child; later children
    // with the same name are not examined here.
    int32_t cursor = -1;
    CXMLElementBase* child = FindChildByName(u"style:header-footer-properties", &cursor);
    // A child with the right name but a different runtime class falls through to Reset, the same
    // as having no child. Otherwise the delegated fill's result is returned as is.
    if (child && child->IsKindOf(RUNTIME_CLASS(COOStyleHeaderFooterProperties)))
        return static_cast<COOStyleHeaderFooterProperties*>(child)->FillPropertyRecord(record, false, clear,
                                                                                       kFamilyPageLayout);
    record->Reset();
    return true;
}
