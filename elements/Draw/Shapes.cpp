// Run-time class records, attribute rows and entry list: drawing shapes, frames, image maps and drawing pages; see Shapes.h.
#include "elements/Draw/Shapes.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Draw/Shapes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> ShapesEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Draw/Shapes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
