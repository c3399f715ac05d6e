// Every row of Charts.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Chart/Charts.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Chart/Charts.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
