// Run-time class records, attribute rows and entry list: presentation and script elements; see Presentation.h.
#include "elements/Presentation/Presentation.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Presentation/Presentation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> PresentationEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Presentation/Presentation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
