// Run-time class records, attribute rows and entry list: animation elements; see Animation.h.
#include "elements/Anim/Animation.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Anim/Animation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> AnimationEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Anim/Animation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
