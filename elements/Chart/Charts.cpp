// Run-time class records, attribute rows and entry list: chart elements; see Charts.h.
#include "elements/Chart/Charts.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Chart/Charts.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

namespace {
constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Chart/Charts.def"
#include "elements/Catalogue/CatalogueUndef.inc"
    // clang-format on
};
}  // namespace

std::span<const SCatalogueEntry> ChartsEntries() noexcept {
    return kEntries;
}
