// The span element; see TextSpan.h.
#include "document/Text/TextSpan.h"

RUNTIME_CLASS_IMPLEMENT(COOTextSpan, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOTextSpan>;
// Text rows have no member behind them, so their values live only in the attribute list.
constexpr Row kRows[] = {
    Row::Text(u"text:class-names"),
    Row::Text(u"text:style-name"),
};
}  // namespace

std::span<const TAttributeRow<COOTextSpan>> COOTextSpan::AttributeRows() noexcept {
    return kRows;
}

const char16_t* COOTextSpan::GetStyleName() const {
    const char16_t* text = FindAttributeText(u"text:style-name");
    // A missing attribute yields "" instead of null, so callers need no null check.
    return text ? text : u"";
}
