// The space element; see TextS.h.
#include "document/Text/TextS.h"

RUNTIME_CLASS_IMPLEMENT(COOTextS, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOTextS>;
// The only row maps text:c to m_textC as an integer, 0 when absent or reset.
constexpr Row kRows[] = {
    Row::Int(u"text:c", &COOTextS::m_textC, 0),
};
}  // namespace

std::span<const TAttributeRow<COOTextS>> COOTextS::AttributeRows() noexcept {
    return kRows;
}
