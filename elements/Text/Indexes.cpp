// Run-time class records, attribute rows and entry list: text indexes and the bibliography; see Indexes.h.
#include "elements/Text/Indexes.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Text/Indexes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> IndexesEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Text/Indexes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
