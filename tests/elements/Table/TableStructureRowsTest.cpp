// Every row of TableStructure.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Table/TableStructure.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Table/TableStructure.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
