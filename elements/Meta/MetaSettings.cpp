// Run-time class records, attribute rows and entry list: Dublin Core metadata and configuration settings; see MetaSettings.h.
#include "elements/Meta/MetaSettings.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Meta/MetaSettings.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> MetaSettingsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Meta/MetaSettings.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
