// Run-time class records, attribute rows and entry list: page, count, variable, expression, condition and database fields; see ComputedFields.h.
#include "elements/Text/ComputedFields.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Text/ComputedFields.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> ComputedFieldsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Text/ComputedFields.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
