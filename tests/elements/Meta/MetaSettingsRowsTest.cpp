// Every row of MetaSettings.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Meta/MetaSettings.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Meta/MetaSettings.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
