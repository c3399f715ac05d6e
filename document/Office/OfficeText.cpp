// The body and its office:text; see OfficeText.h.
#include "document/Office/OfficeText.h"

#include "XMLlib/Tree/Inserters.h"
#include "document/Registry/ElementRegistry.h"

// Each typed-attribute row binds an attribute name to a member and its default; here text:global
// maps to m_global, which is false both by its initialiser and by the row.
RUNTIME_CLASS_IMPLEMENT(COOOfficeText, COOParagraphContainer)
RUNTIME_CLASS_IMPLEMENT(COOOfficeBody, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOOfficeText>;
constexpr Row kRows[] = {
    Row::Bool(u"text:global", &COOOfficeText::m_global, false),
};
}  // namespace

std::span<const TAttributeRow<COOOfficeText>> COOOfficeText::AttributeRows() noexcept {
    return kRows;
}

void COOOfficeBody::Clear() {
    m_officeText = nullptr;
    CXMLAttributesElement::Clear();
}

bool COOOfficeBody::EndLoad(uint32_t endPosition) {
    // Cleared before anything can fail, so a body that is refused below reports a null office:text
    // rather than a child from an earlier load.
    m_officeText = nullptr;
    if (!CXMLAttributesElement::EndLoad(endPosition)) return false;
    // An empty body gets its office:text from the document vocabulary, so the new child has the
    // registered class and id of that name.
    if (GetChildCount() == 0) {
        CXMLInsertOne inserter(u"office:text", &DocumentVocabulary());
        if (!InsertAt(0, inserter)) return false;
    }
    // After the insertion a valid body has exactly one child; a body holding office:text plus a
    // second element has two children and is refused.
    if (GetChildCount() != 1) return false;
    CXMLElementBase* first = GetChild(0);
    const char16_t* name = first ? first->GetName() : nullptr;
    // A missing child or a child without a name is refused like any other name.
    if (!name || std::u16string_view(name) != u"office:text") return false;
    m_officeText = first;
    return true;
}
