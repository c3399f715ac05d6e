// COOStyleBackgroundImage (see the header).
#include "styles/Elements/BackgroundImage.h"

#include "styles/ValueParsers/BackgroundPosition.h"
#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleBackgroundImage, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOStyleBackgroundImage>;
// Only draw:opacity is typed into a member; the other rows keep their value as text, which FillAll
// and FillRecord read back by name.
constexpr Row kRows[] = {
    Row::Length(u"draw:opacity", &COOStyleBackgroundImage::m_opacity),
    Row::Text(u"style:filter-name"),
    Row::Text(u"style:position"),
    Row::Text(u"style:repeat"),
    Row::Text(u"xlink:actuate"),
    Row::Text(u"xlink:href"),
    Row::Text(u"xlink:show"),
    Row::Text(u"xlink:type"),
};
}  // namespace

std::span<const TAttributeRow<COOStyleBackgroundImage>> COOStyleBackgroundImage::AttributeRows() noexcept {
    return kRows;
}

bool COOStyleBackgroundImage::ParsePosition(const char16_t* text, int32_t* outHorizontal, int32_t* outVertical) {
    return ParseBackgroundPosition(text, outHorizontal, outVertical);
}

// The second argument is not used. Both buffers are cleared first, so a fill without xlink:href
// leaves no reference from an earlier fill; the link codes are set to 0 only when a reference is
// present.
bool COOStyleBackgroundImage::FillRecord(SBackgroundImage* record, bool) {
    if (!record) return false;
    record->imageReference.Clear();
    record->embeddedData.Clear();
    if (const char16_t* href = FindAttributeText(u"xlink:href")) {
        record->imageReference.Set(href);
        record->linkType = 0;
        record->linkShow = 0;
        record->linkActuate = 0;
    }
    // An embedded picture ("draw:image" / "office:binary-data") is not carried.
    return true;
}

bool COOStyleBackgroundImage::FillAll(SBackgroundImage* record, bool clear) {
    if (!record) return false;
    // Repeat is written before the position is checked, so a false return leaves repeat already
    // changed and FillRecord not run.
    record->repeat = ParseRepeat(FindAttributeText(u"style:repeat"));
    if (!ParsePosition(FindAttributeText(u"style:position"), &record->horizontalPosition, &record->verticalPosition))
        return false;
    // Filter name and opacity are written only when present; an absent attribute keeps what the
    // record held.
    if (const char16_t* filter = FindAttributeText(u"style:filter-name")) record->filterName.Set(filter);
    if (const char16_t* opacity = FindAttributeText(u"draw:opacity")) ParseLength(opacity, &record->opacity);
    return FillRecord(record, clear);
}
