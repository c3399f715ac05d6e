// Every row of Indexes.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Text/Indexes.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Text/Indexes.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
