// Every row of Scene3d.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Draw/Scene3d.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Draw/Scene3d.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
