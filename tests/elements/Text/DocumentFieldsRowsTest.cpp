// Every row of DocumentFields.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Text/DocumentFields.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Text/DocumentFields.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
