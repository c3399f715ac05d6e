// Run-time class records, attribute rows and entry list: 3-D scene elements; see Scene3d.h.
#include "elements/Draw/Scene3d.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Draw/Scene3d.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

namespace {
constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Draw/Scene3d.def"
#include "elements/Catalogue/CatalogueUndef.inc"
    // clang-format on
};
}  // namespace

std::span<const SCatalogueEntry> Scene3dEntries() noexcept {
    return kEntries;
}
