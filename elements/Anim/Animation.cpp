// Run-time class records, attribute rows and entry list: animation elements; see Animation.h.
#include "elements/Anim/Animation.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Anim/Animation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

namespace {
constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Anim/Animation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
    // clang-format on
};
}  // namespace

std::span<const SCatalogueEntry> AnimationEntries() noexcept {
    return kEntries;
}
