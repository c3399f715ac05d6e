// Every row of NumberStyles.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Number/NumberStyles.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Number/NumberStyles.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
