// The heading; see TextH.h.
#include "document/Text/TextH.h"

RUNTIME_CLASS_IMPLEMENT(COOTextH, COOTextP)

namespace {
using Row = TAttributeRow<COOTextH>;
// Each row gives an attribute name, its member and its default; a heading without
// text:outline-level keeps m_outlineLevel at 0, which matches the member's initialiser.
constexpr Row kRows[] = {
    Row::Bool(u"text:is-list-header", &COOTextH::m_isListHeader, false),
    Row::Int(u"text:outline-level", &COOTextH::m_outlineLevel, 0),
    Row::Bool(u"text:restart-numbering", &COOTextH::m_restartNumbering, false),
    Row::Int(u"text:start-value", &COOTextH::m_startValue, 0),
};
}  // namespace

std::span<const TAttributeRow<COOTextH>> COOTextH::AttributeRows() noexcept {
    return kRows;
}
