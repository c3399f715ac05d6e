// The element classes of the marks, references, notes, ruby, links and the other elements inside a paragraph, made from the table in
// ParagraphElements.def by the catalogue's class pattern (elements/Catalogue/CatalogueClass.h).
#pragma once

#include "elements/Catalogue/CatalogueClass.h"

// clang-format off
#include "elements/Catalogue/CatalogueDeclare.inc"
#include "elements/Text/ParagraphElements.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

// The classes of this group, in the order of their element names.
std::span<const SCatalogueEntry> ParagraphElementsEntries() noexcept;
