// Run-time class records, attribute rows and entry list: form elements; see Forms.h.
#include "elements/Form/Forms.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Form/Forms.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> FormsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Form/Forms.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
