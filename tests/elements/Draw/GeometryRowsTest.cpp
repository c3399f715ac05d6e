// Every row of Geometry.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Draw/Geometry.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Draw/Geometry.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
