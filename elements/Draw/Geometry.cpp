// Run-time class records, attribute rows and entry list: custom-shape geometry and drawing styles; see Geometry.h.
#include "elements/Draw/Geometry.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Draw/Geometry.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> GeometryEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Draw/Geometry.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
