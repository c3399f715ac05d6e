// Page header and footer content; see HeaderFooter.h.
#include "document/Office/HeaderFooter.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleHeader, COOParagraphContainer)
RUNTIME_CLASS_IMPLEMENT(COOStyleFooter, COOParagraphContainer)

namespace {
// The only attribute row each class declares here: style:display, bound as a Bool to the class's
// m_display, with true passed as the row's last argument.
constexpr TAttributeRow<COOStyleHeader> kHeaderRows[] = {
    TAttributeRow<COOStyleHeader>::Bool(u"style:display", &COOStyleHeader::m_display, true),
};
constexpr TAttributeRow<COOStyleFooter> kFooterRows[] = {
    TAttributeRow<COOStyleFooter>::Bool(u"style:display", &COOStyleFooter::m_display, true),
};
}  // namespace

// Both tables are constexpr arrays at namespace scope, so the returned spans stay valid for the
// whole program.
std::span<const TAttributeRow<COOStyleHeader>> COOStyleHeader::AttributeRows() noexcept {
    return kHeaderRows;
}
std::span<const TAttributeRow<COOStyleFooter>> COOStyleFooter::AttributeRows() noexcept {
    return kFooterRows;
}
