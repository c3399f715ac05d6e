// Run-time class records, attribute rows and entry list: text declarations, lists, notes configuration, sections and tracked changes; see Declarations.h.
#include "elements/Text/Declarations.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Text/Declarations.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> DeclarationsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Text/Declarations.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
