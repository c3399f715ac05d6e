// Run-time class records, attribute rows and entry list: marks, references, notes, ruby, links and the other elements inside a paragraph; see ParagraphElements.h.
#include "elements/Text/ParagraphElements.h"

// clang-format off
#include "elements/Catalogue/CatalogueDefine.inc"
#include "elements/Text/ParagraphElements.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

std::span<const SCatalogueEntry> ParagraphElementsEntries() noexcept {
    // In the function, so that the groups' tables never meet in one unity batch.
    static constexpr SCatalogueEntry kEntries[] = {
// clang-format off
#include "elements/Catalogue/CatalogueEntries.inc"
#include "elements/Text/ParagraphElements.def"
#include "elements/Catalogue/CatalogueUndef.inc"
        // clang-format on
    };
    return kEntries;
}
