// Run-time class records, attribute rows and entry list: document, sender, date and time fields; see DocumentFields.h.
#include "elements/Text/DocumentFields.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Text/DocumentFields.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> DocumentFieldsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Text/DocumentFields.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
