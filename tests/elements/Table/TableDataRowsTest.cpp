// Every row of TableData.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Table/TableData.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Table/TableData.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
