// Every row of ComputedFields.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Text/ComputedFields.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Text/ComputedFields.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
