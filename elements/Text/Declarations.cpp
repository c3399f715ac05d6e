// Run-time class records, attribute rows and entry list: text declarations, lists, notes configuration, sections and tracked changes; see Declarations.h.
#include "elements/Text/Declarations.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Text/Declarations.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

namespace {
constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Text/Declarations.def"
#include "elements/Catalogue/CatalogueUndef.inc"
    // clang-format on
};
}  // namespace

std::span<const SCatalogueEntry> DeclarationsEntries() noexcept {
    return kEntries;
}
