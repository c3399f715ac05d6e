// Every row of Animation.def against the class made from it (tests/elements/Support/RowCheck.h).
#include "elements/Anim/Animation.h"
#include "tests/elements/Support/RowCheck.h"

namespace {
// clang-format off
#include "tests/elements/Support/RowCheck.inc"
#include "elements/Anim/Animation.def"
#include "elements/Catalogue/CatalogueUndef.inc"
// clang-format on
}  // namespace
