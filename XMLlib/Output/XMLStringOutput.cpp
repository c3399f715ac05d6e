// Writing elements into a string; see XMLStringOutput.h.
#include "XMLlib/Output/XMLStringOutput.h"

#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/text_codec.h"

// Hands the element to its own WriteXml, which writes back through this output's WriteString,
// WriteChars and escaping calls, so the text collects in m_text; a disabled output or a null
// element writes nothing.
bool CXMLStringOutput::WriteElement(CXMLElementBase* element) {
    if (!m_enabled || !element) return false;
    return element->WriteXml(*this);
}

bool CXMLStringOutput::WriteChildren(CXMLElementBase* element) {
    if (!element) return false;
    const int32_t count = element->GetChildCount();
    // A text-only element writes its text through WriteContent; one holding text and children at
    // once is refused before anything is written.
    if (element->GetTextLength() != 0) {
        if (count > 0) return false;
        return element->WriteContent(*this);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!WriteElement(element->GetChild(static_cast<uint32_t>(i)))) return false;
    }
    return true;
}

bool CXMLStringOutput::WriteChars(const char16_t* text, size_t count) {
    if (count == 0) return true;
    if (!text) return false;
    m_text.append(text, count);
    return true;
}

std::string CXMLStringOutput::Utf8() const {
    return nimbrel::platform::Utf16ToUtf8(m_text);
}
