// Master pages, the handout master and the footnote separator (see the header).
#include "styles/Elements/MasterPages.h"

#include "XMLlib/Values/ColorValue.h"
#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOOfficeMasterStyles, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleMasterPage, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleHandoutMaster, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleFootnoteSep, CXMLAttributesElement)

namespace {
using MasterRow = TAttributeRow<COOStyleMasterPage>;
// Every master-page attribute is kept as text. "style:name" is the key FindMasterPage compares
// against.
constexpr MasterRow kMasterRows[] = {
    MasterRow::Text(u"draw:style-name"),
    MasterRow::Text(u"style:display-name"),
    MasterRow::Text(u"style:name"),
    MasterRow::Text(u"style:next-style-name"),
    MasterRow::Text(u"style:page-layout-name"),
};
using HandoutRow = TAttributeRow<COOStyleHandoutMaster>;
constexpr HandoutRow kHandoutRows[] = {
    HandoutRow::Text(u"draw:style-name"),
    HandoutRow::Text(u"presentation:presentation-page-layout-name"),
    HandoutRow::Text(u"presentation:use-date-time-name"),
    HandoutRow::Text(u"presentation:use-footer-name"),
    HandoutRow::Text(u"presentation:use-header-name"),
    HandoutRow::Text(u"style:page-layout-name"),
};
using SepRow = TAttributeRow<COOStyleFootnoteSep>;
// Color and the four lengths are typed. Adjustment and line style stay text and are parsed only in
// FillRecord.
constexpr SepRow kSepRows[] = {
    SepRow::Text(u"style:adjustment"),
    SepRow::Color(u"style:color", &COOStyleFootnoteSep::m_color),
    SepRow::Length(u"style:distance-after-sep", &COOStyleFootnoteSep::m_distanceAfter),
    SepRow::Length(u"style:distance-before-sep", &COOStyleFootnoteSep::m_distanceBefore),
    SepRow::Text(u"style:line-style"),
    SepRow::Length(u"style:rel-width", &COOStyleFootnoteSep::m_relWidth),
    SepRow::Length(u"style:width", &COOStyleFootnoteSep::m_width),
};
}  // namespace

std::span<const TAttributeRow<COOStyleMasterPage>> COOStyleMasterPage::AttributeRows() noexcept {
    return kMasterRows;
}
std::span<const TAttributeRow<COOStyleHandoutMaster>> COOStyleHandoutMaster::AttributeRows() noexcept {
    return kHandoutRows;
}
std::span<const TAttributeRow<COOStyleFootnoteSep>> COOStyleFootnoteSep::AttributeRows() noexcept {
    return kSepRows;
}

// Scans only direct children and ignores any that are not master pages. A page without
// "style:name" compares as empty, so an empty name matches the first unnamed page. The first match
// wins. For children "A" and "B", a search for "C" with useFirst returns "A".
COOStyleMasterPage* COOOfficeMasterStyles::FindMasterPage(std::u16string_view name, bool useFirst) const {
    COOStyleMasterPage* first = nullptr;
    const int32_t count = GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
        if (!child || !child->IsKindOf(RUNTIME_CLASS(COOStyleMasterPage))) continue;
        auto* page = static_cast<COOStyleMasterPage*>(child);
        const char16_t* pageName = page->FindAttributeText(u"style:name");
        if (std::u16string_view(pageName ? pageName : u"") == name) return page;
        if (!first) first = page;
    }
    return useFirst ? first : nullptr;
}

// Lengths are parsed only when their attribute is present and are never reset, even with clear.
// Color, line style and adjustment are written when present or when clear is set; with clear and
// no attribute, their parser receives null.
bool COOStyleFootnoteSep::FillRecord(SFootnoteSeparator* record, bool clear) {
    if (!record) return false;
    auto length = [&](std::u16string_view name, SLengthValue* field) {
        if (const char16_t* text = FindAttributeText(name)) ParseLength(text, field);
    };
    length(u"style:width", &record->width);
    length(u"style:rel-width", &record->relativeWidth);
    const char16_t* color = FindAttributeText(u"style:color");
    if (color || clear) record->color = ParseColor(color);
    const char16_t* lineStyle = FindAttributeText(u"style:line-style");
    if (lineStyle || clear) record->lineStyle = ParseLineStyle(lineStyle);
    const char16_t* adjustment = FindAttributeText(u"style:adjustment");
    if (adjustment || clear) record->adjustment = ParseAdjustment(adjustment);
    length(u"style:distance-before-sep", &record->distanceBefore);
    length(u"style:distance-after-sep", &record->distanceAfter);
    return true;
}
