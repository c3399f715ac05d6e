// Every row of Shapes.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Draw/Shapes.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Draw/Shapes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
