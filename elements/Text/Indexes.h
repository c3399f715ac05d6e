// The element classes of the text indexes and the bibliography, made from the table in
// Indexes.def by the catalogue's class pattern (elements/Catalogue/CatalogueClass.h).
#pragma once

#include "elements/Catalogue/CatalogueClass.h"

// clang-format off
#include "elements/Catalogue/CatalogueDeclare.inc"
#include "elements/Text/Indexes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

// The classes of this group, in the order of their element names.
std::span<const SCatalogueEntry> IndexesEntries() noexcept;
