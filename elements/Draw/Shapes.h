// The element classes of the drawing shapes, frames, image maps and drawing pages, made from the table in
// Shapes.def by the catalogue's class pattern (elements/Catalogue/CatalogueClass.h).
#pragma once

#include "elements/Catalogue/CatalogueClass.h"
#include "styles/ValueParsers/KeywordParsers.h"

// clang-format off
#include "elements/Catalogue/CatalogueDeclare.inc"
#include "elements/Draw/Shapes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on

// The classes of this group, in the order of their element names.
std::span<const SCatalogueEntry> ShapesEntries() noexcept;
