// Field values for the page layout; see FieldValues.h.
#include "elements/Text/FieldValues.h"

#include "elements/Text/ComputedFields.h"
#include "elements/Text/DocumentFields.h"

namespace {

template <typename... C>
const CXMLAttributesElement* OneOf(const CXMLElementBase& element) {
    const SRuntimeClass* rc = element.GetRuntimeClass();
    // The fold tests each class in order and keeps the first match, returned as the common
    // attributes base so the caller reads attributes without knowing which class matched.
    const CXMLAttributesElement* found = nullptr;
    ((found = found ? found : (rc == RUNTIME_CLASS(C) ? static_cast<const C*>(&element) : nullptr)), ...);
    return found;
}

// Each member pointer names its own class C, so no separate list of classes is needed; the classes
// are tried in argument order and null follows the last. For a print-date element, three
// comparisons fail and the fourth returns its field.
template <typename C, typename... Rest>
const CXMLDateTime* DateOf(const CXMLElementBase& element, CXMLDateTime C::*field, Rest... rest) {
    if (element.GetRuntimeClass() == RUNTIME_CLASS(C)) return &(static_cast<const C&>(element).*field);
    if constexpr (sizeof...(Rest) > 0) {
        return DateOf(element, rest...);
    } else {
        return nullptr;
    }
}

}  // namespace

const CXMLDateTime* FieldDateValue(const CXMLElementBase& element) {
    return DateOf(element, &COOTextDate::m_textDateValue, &COOTextCreationDate::m_textDateValue,
                  &COOTextModificationDate::m_textDateValue, &COOTextPrintDate::m_textDateValue);
}

const CXMLDateTime* FieldTimeValue(const CXMLElementBase& element) {
    return DateOf(element, &COOTextTime::m_textTimeValue, &COOTextCreationTime::m_textTimeValue,
                  &COOTextModificationTime::m_textTimeValue, &COOTextPrintTime::m_textTimeValue);
}

bool FieldPageAdjust(const CXMLElementBase& element, int32_t* adjust) {
    // *adjust is written only when the answer is true.
    if (!adjust) return false;
    if (element.GetRuntimeClass() == RUNTIME_CLASS(COOTextPageNumber)) {
        *adjust = static_cast<const COOTextPageNumber&>(element).m_textPageAdjust;
        return true;
    }
    if (element.GetRuntimeClass() == RUNTIME_CLASS(COOTextPageVariableSet)) {
        *adjust = static_cast<const COOTextPageVariableSet&>(element).m_textPageAdjust;
        return true;
    }
    return false;
}

const char16_t* FieldVariableName(const CXMLElementBase& element) {
    const CXMLAttributesElement* e =
        OneOf<COOTextVariableGet, COOTextVariableSet, COOTextVariableInput, COOTextUserFieldGet, COOTextUserFieldInput>(
            element);
    // The name is read from the attribute map as text, not from a typed field; an element without
    // text:name gives null.
    return e ? e->Attributes().FindText(u"text:name") : nullptr;
}
