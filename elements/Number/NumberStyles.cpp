// Run-time class records, attribute rows and entry list: number styles and their parts; see NumberStyles.h.
#include "elements/Number/NumberStyles.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Number/NumberStyles.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> NumberStylesEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Number/NumberStyles.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
