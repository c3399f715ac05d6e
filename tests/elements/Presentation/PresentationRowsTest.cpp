// Every row of Presentation.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Presentation/Presentation.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Presentation/Presentation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
