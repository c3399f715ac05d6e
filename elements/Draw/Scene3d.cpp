// Run-time class records, attribute rows and entry list: 3-D scene elements; see Scene3d.h.
#include "elements/Draw/Scene3d.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Draw/Scene3d.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> Scene3dEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Draw/Scene3d.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
