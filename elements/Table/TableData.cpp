// Run-time class records, attribute rows and entry list: database ranges, data pilot, tracked changes and detective of tables; see TableData.h.
#include "elements/Table/TableData.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Table/TableData.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> TableDataEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Table/TableData.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
