// Drop cap and columns elements and their record exports (see the header).
#include "styles/Elements/ColumnsAndDropCap.h"

#include "XMLlib/Values/NumberText.h"

// Each class is registered with CXMLAttributesElement as its runtime base. The
// IsKindOf(RUNTIME_CLASS(COOStyleColumn)) test in COOStyleColumns::FillRecord uses this
// registration.
RUNTIME_CLASS_IMPLEMENT(COOStyleDropCap, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleColumns, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleColumnSep, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOStyleColumn, CXMLAttributesElement)

namespace {
using DropRow = TAttributeRow<COOStyleDropCap>;
// The row defaults match the header initializers: 0 cm for distance, 1 for length and lines.
// "style:style-name" has no typed member, so it lives only as text in the attribute map and is
// read with FindAttributeText.
constexpr DropRow kDropRows[] = {
    DropRow::Length(u"style:distance", &COOStyleDropCap::m_distance, SLengthValue{0.0f, kLengthCm}),
    DropRow::Int(u"style:length", &COOStyleDropCap::m_length, 1),
    DropRow::Int(u"style:lines", &COOStyleDropCap::m_lines, 1),
    DropRow::Text(u"style:style-name"),
};
using ColumnsRow = TAttributeRow<COOStyleColumns>;
// Neither row gives a default, so the members keep their header initializers (count 0, gap
// kUnsetLength).
constexpr ColumnsRow kColumnsRows[] = {
    ColumnsRow::Int(u"fo:column-count", &COOStyleColumns::m_columnCount),
    ColumnsRow::Length(u"fo:column-gap", &COOStyleColumns::m_columnGap),
};
using SepRow = TAttributeRow<COOStyleColumnSep>;
// Height defaults to 100 percent, the same as m_height. "style:style" and "style:vertical-align"
// are text only; SetVerticalAlign writes the latter.
constexpr SepRow kSepRows[] = {
    SepRow::Color(u"style:color", &COOStyleColumnSep::m_color),
    SepRow::Length(u"style:height", &COOStyleColumnSep::m_height, SLengthValue{100.0f, kLengthPercent}),
    SepRow::Text(u"style:style"),
    SepRow::Text(u"style:vertical-align"),
    SepRow::Length(u"style:width", &COOStyleColumnSep::m_width),
};
using ColumnRow = TAttributeRow<COOStyleColumn>;
// The indent and space rows default to 0 cm, like their members. "style:rel-width" gives no
// default.
constexpr ColumnRow kColumnRows[] = {
    ColumnRow::Length(u"fo:end-indent", &COOStyleColumn::m_endIndent, SLengthValue{0.0f, kLengthCm}),
    ColumnRow::Length(u"fo:space-after", &COOStyleColumn::m_spaceAfter, SLengthValue{0.0f, kLengthCm}),
    ColumnRow::Length(u"fo:space-before", &COOStyleColumn::m_spaceBefore, SLengthValue{0.0f, kLengthCm}),
    ColumnRow::Length(u"fo:start-indent", &COOStyleColumn::m_startIndent, SLengthValue{0.0f, kLengthCm}),
    ColumnRow::Length(u"style:rel-width", &COOStyleColumn::m_relWidth),
};
}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole program run.
// The same holds for the three functions below.
std::span<const TAttributeRow<COOStyleDropCap>> COOStyleDropCap::AttributeRows() noexcept {
    return kDropRows;
}
std::span<const TAttributeRow<COOStyleColumns>> COOStyleColumns::AttributeRows() noexcept {
    return kColumnsRows;
}
std::span<const TAttributeRow<COOStyleColumnSep>> COOStyleColumnSep::AttributeRows() noexcept {
    return kSepRows;
}
std::span<const TAttributeRow<COOStyleColumn>> COOStyleColumn::AttributeRows() noexcept {
    return kColumnRows;
}

// Reads the raw attribute texts, not the typed members. With clear false, an absent attribute
// leaves its field as it was, so several sources can be layered into one record. With clear true,
// the field is reset. For "style:length" = "3": wholeWord is false and characters is 3.
// "style:distance" is only ever written, never reset, even with clear.
bool COOStyleDropCap::FillRecord(SDropCap* record, bool clear) {
    if (!record) return false;
    if (const char16_t* length = FindAttributeText(u"style:length")) {
        record->wholeWord = std::u16string_view(length) == u"word";
        record->characters = ReadLeadingInt32(length);
    } else if (clear) {
        record->wholeWord = false;
        record->characters = 0;
    }
    if (const char16_t* lines = FindAttributeText(u"style:lines"))
        record->lines = ReadLeadingInt32(lines);
    else if (clear)
        record->lines = 0;
    if (const char16_t* distance = FindAttributeText(u"style:distance")) ParseLength(distance, &record->distance);
    if (const char16_t* styleName = FindAttributeText(u"style:style-name"))
        record->styleName.Set(styleName);
    else if (clear)
        record->styleName.Clear();
    return true;
}

// An absent count or one that parses to 0 leaves count and the column array alone unless clear is
// set. For "fo:column-count" = "2": count becomes 2 and AllocateColumns runs. The gap is parsed
// only when present.
bool COOStyleColumns::FillRecord(SColumns* record, bool clear) {
    if (!record) return false;
    const char16_t* countText = FindAttributeText(u"fo:column-count");
    const int32_t count = countText ? ReadLeadingInt32(countText) : 0;
    if (count != 0 || clear) {
        record->count = count;
        record->AllocateColumns();
    }
    if (const char16_t* gap = FindAttributeText(u"fo:column-gap")) ParseLength(gap, &record->gap);
    // Offer the separator and the columns their parts; the exports write nothing.
    int32_t cursor = -1;
    FindChildByName(u"style:column-sep", &cursor);
    int32_t index = 0;
    cursor = -1;
    // Every "style:column" child moves index on, even one that is skipped. So the nth child always
    // maps to columns[n], and children past count are ignored. For count 2 and three children, the
    // third is ignored. The first child whose FillRecord fails ends the call with false.
    while (CXMLElementBase* child = FindChildByName(u"style:column", &cursor)) {
        if (record->columns && index < record->count && child->IsKindOf(RUNTIME_CLASS(COOStyleColumn)))
            if (!static_cast<COOStyleColumn*>(child)->FillRecord(&record->columns[static_cast<size_t>(index)], clear))
                return false;
        ++index;
    }
    return true;
}

bool COOStyleColumn::FillRecord(SColumn* entry, bool) {
    return entry != nullptr;
}
