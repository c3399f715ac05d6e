// Run-time class records, attribute rows and entry list: table structure, templates, validation, named ranges and settings; see TableStructure.h.
#include "elements/Table/TableStructure.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Table/TableStructure.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> TableStructureEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Table/TableStructure.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
