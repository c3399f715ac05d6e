// Run-time class records, attribute rows and entry list: drawing shapes, frames, image maps and drawing pages; see Shapes.h.
#include "elements/Draw/Shapes.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Draw/Shapes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

namespace {
constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Draw/Shapes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
    // clang-format on
};
}  // namespace

std::span<const SCatalogueEntry> ShapesEntries() noexcept {
    return kEntries;
}
