// Every row of Forms.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Form/Forms.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Form/Forms.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
