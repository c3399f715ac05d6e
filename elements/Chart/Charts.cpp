// Run-time class records, attribute rows and entry list: chart elements; see Charts.h.
#include "elements/Chart/Charts.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Chart/Charts.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> ChartsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Chart/Charts.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
