// The element classes of the table structure, templates, validation, named ranges and settings, made from the table in
// TableStructure.def by the catalogue's class pattern (elements/Catalogue/CatalogueClass.h).
#pragma once

#include "elements/Catalogue/CatalogueClass.h"

// clang-format off
#include "elements/Catalogue/CatalogueDeclare.inc"
#include "elements/Table/TableStructure.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

// The classes of this group, in the order of their element names.
std::span<const SCatalogueEntry> TableStructureEntries() noexcept;
