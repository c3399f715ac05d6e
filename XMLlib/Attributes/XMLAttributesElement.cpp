// The element with attributes; see XMLAttributesElement.h.
#include "XMLlib/Attributes/XMLAttributesElement.h"

#include "XMLlib/Output/XMLOutputBase.h"

RUNTIME_CLASS_IMPLEMENT(CXMLAttributesElement, CXMLElement)

CXMLAttributesElement::CXMLAttributesElement() = default;

CXMLAttributesElement::~CXMLAttributesElement() = default;  // the map frees its owned names

void CXMLAttributesElement::Clear() {
    ClearAttributes();
    CXMLElement::Clear();
}

bool CXMLAttributesElement::EndLoad(uint32_t endPosition) {
    return CXMLElement::EndLoad(endPosition);
}

bool CXMLAttributesElement::SetAttribute(const char16_t* name, const char16_t* value) {
    if (!name || !value) return false;
    const std::u16string_view n(name);
    const std::u16string_view v(value);
    const auto it = m_attributes.Find(n);
    // An equal value returns before SetCopied, so the stored key and text stay in place and
    // pointers handed out by GetAttribute remain valid.
    if (it != m_attributes.end() && std::u16string_view(it->second) == v) return true;
    m_attributes.SetCopied(n, v);
    return true;
}

bool CXMLAttributesElement::ClearAttributes() {
    m_attributes.Clear();
    // This runs after the map is emptied, so any default texts that ResetDefaults stores are not
    // erased along with the rest.
    ResetDefaults();
    return true;
}

bool CXMLAttributesElement::RemoveAttribute(const char16_t* name) {
    // The null check comes before the name becomes a view, because a view is measured from a
    // NUL-terminated string.
    if (!name) return false;
    return m_attributes.Remove(name);
}

bool CXMLAttributesElement::GetAttribute(const char16_t* name, const char16_t** value) {
    if (!name || !value) return false;
    const char16_t* text = m_attributes.FindText(name);
    if (!text) return false;
    *value = text;
    return true;
}

bool CXMLAttributesElement::CopyAttributesTo(CXMLElementBase* target) {
    if (!target) return false;
    // Copying onto itself would only find each value already stored, so it returns at once.
    if (target == this) return true;  // every attribute is there already
    for (const auto& [key, value] : m_attributes) {
        // key.name is NUL-terminated for owned and static keys alike, so it can go to the target
        // as a C string.
        if (!target->SetAttribute(key.name, value.c_str())) return false;
    }
    return true;
}

bool CXMLAttributesElement::WriteAttributes(CXMLOutputBase& output) {
    for (const auto& [key, value] : m_attributes) {
        // The name is written as stored, and only the value goes through escaping. The first
        // failed write ends the loop and leaves the attributes written so far in the output.
        if (!output.WriteString(u" ") || !output.WriteString(key.View()) || !output.WriteString(u"=\"") ||
            !output.WriteAttributeValue(value.c_str(), static_cast<int32_t>(value.size())) ||
            !output.WriteString(u"\""))
            return false;
    }
    return true;
}

void CXMLAttributesElement::ResetDefaults() {}
