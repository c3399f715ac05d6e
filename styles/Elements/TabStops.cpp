// Tab stops (see the header).
#include "styles/Elements/TabStops.h"

#include <new>

#include "XMLlib/Values/ColorValue.h"
#include "styles/ValueParsers/CompoundValues.h"
#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleTabStops, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleTabStop, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOStyleTabStop>;
// Attribute table returned by AttributeRows: the color and length rows bind fields of
// COOStyleTabStop, and the remaining rows are kept as text.
constexpr Row kRows[] = {
    Row::Color(u"style:leader-color", &COOStyleTabStop::m_leaderColor),
    Row::Length(u"style:position", &COOStyleTabStop::m_position),
    Row::Text(u"style:char"),
    Row::Text(u"style:leader-style"),
    Row::Text(u"style:leader-text", u" "),
    Row::Text(u"style:leader-text-style"),
    Row::Text(u"style:leader-type"),
    Row::Text(u"style:leader-width"),
    Row::Text(u"style:type"),
};
constexpr std::u16string_view kTabStopName = u"style:tab-stop";
}  // namespace

std::span<const TAttributeRow<COOStyleTabStop>> COOStyleTabStop::AttributeRows() noexcept {
    return kRows;
}

bool COOStyleTabStops::FillTabStops(STabStops* field, bool clear) {
    if (!field) return false;
    // Count only the tab-stop children: any other child would leave a record that no
    // tab stop fills.
    int32_t count = 0;
    // A cursor of -1 starts the search before the first child; each call moves it past the match,
    // so the loop counts every tab-stop child once.
    int32_t cursor = -1;
    while (FindChildByName(kTabStopName, &cursor)) ++count;
    // The old array goes first, so a zero count or a failed allocation leaves the field with no
    // stops and count 0 rather than stale ones.
    field->stops.reset();
    field->count = 0;
    if (count == 0) return true;
    field->stops.reset(new (std::nothrow) STabStop[static_cast<size_t>(count)]);
    if (!field->stops) return false;
    field->count = count;
    // The second pass starts from the beginning again; the index check stops writing past the
    // array if more tab stops turn up than were counted.
    cursor = -1;
    int32_t index = 0;
    while (CXMLElementBase* child = FindChildByName(kTabStopName, &cursor)) {
        if (index >= count) break;
        // A matching child of another class leaves its record default-made but still takes its
        // slot, which keeps the records in document order.
        if (child->IsKindOf(RUNTIME_CLASS(COOStyleTabStop)) &&
            !static_cast<COOStyleTabStop*>(child)->FillTabStop(&field->stops[static_cast<size_t>(index)], clear))
            return false;
        ++index;
    }
    return true;
}

bool COOStyleTabStop::GetTypeAndChar(STabStop* out, bool) {
    if (!out) return false;
    out->type = ParseTabType(FindAttributeText(u"style:type"));
    // Cleared first so a reused record of another type keeps no old character; only type 3 reads
    // style:char.
    out->character.Clear();
    if (out->type == 3) {
        const char16_t* character = FindAttributeText(u"style:char");
        if (!character) return false;
        out->character.Set(character);
    }
    return true;
}

bool COOStyleTabStop::FillTabStop(STabStop* record, bool) {
    if (!record) return false;
    if (!GetTypeAndChar(record, false)) return false;
    // Position changes only when the attribute is present; the other fields are always rewritten
    // from whatever text is found.
    if (const char16_t* position = FindAttributeText(u"style:position")) ParseLength(position, &record->position);
    record->leaderType = ParseLeaderType(FindAttributeText(u"style:leader-type"));
    record->leaderStyle = ParseLineStyle(FindAttributeText(u"style:leader-style"));
    ParseLeaderWidth(FindAttributeText(u"style:leader-width"), &record->leaderWidthKeyword, &record->leaderWidth);
    record->leaderColor = ParseColor(FindAttributeText(u"style:leader-color"));
    record->leaderText.Set(FindAttributeText(u"style:leader-text"));
    record->leaderTextStyle.Set(FindAttributeText(u"style:leader-text-style"));
    return true;
}
