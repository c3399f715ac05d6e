// The element classes of the number styles and their parts, made from the table in
// NumberStyles.def by the catalogue's class pattern (elements/Catalogue/CatalogueClass.h).
#pragma once

#include "elements/Catalogue/CatalogueClass.h"

// clang-format off
#include "elements/Catalogue/CatalogueDeclare.inc"
#include "elements/Number/NumberStyles.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

// The classes of this group, in the order of their element names.
std::span<const SCatalogueEntry> NumberStylesEntries() noexcept;
