// The family table of the style registry, in the order lookups scan it.
#include "styles/Registry/StyleFamily.h"

namespace {

struct SFamilyRow {
    int32_t code;
    const char16_t* name;
};

// "page-layout" (15) comes before "ruby" (14): the scan order is the table's, not the codes'.
constexpr SFamilyRow kFamilies[] = {
    {1, u"paragraph"},    {2, u"text"},          {3, u"section"},    {4, u"table"},
    {5, u"table-column"}, {6, u"table-row"},     {7, u"table-cell"}, {8, u"table-page"},
    {9, u"chart"},        {10, u"drawing-page"}, {11, u"graphic"},   {12, u"presentation"},
    {13, u"control"},     {15, u"page-layout"},  {14, u"ruby"},      {0, u""},
};
static_assert(sizeof kFamilies / sizeof kFamilies[0] == kStyleFamilyCount);

}  // namespace

int32_t StyleFamilyFromName(std::u16string_view name) noexcept {
    for (const SFamilyRow& row : kFamilies)
        if (name == row.name) return row.code;
    return kFamilyNone;
}

int32_t StyleFamilyFromName(const char16_t* name) noexcept {
    return name ? StyleFamilyFromName(std::u16string_view(name)) : kFamilyNone;
}

const char16_t* StyleFamilyName(int32_t family) noexcept {
    for (const SFamilyRow& row : kFamilies)
        if (row.code == family) return row.name;
    return nullptr;
}
