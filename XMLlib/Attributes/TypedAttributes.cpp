// The generic typed setters every element class shares; see TypedAttributes.h.
#include "XMLlib/Attributes/TypedAttributes.h"

#include <string>

#include "XMLlib/Values/NumberText.h"

namespace {

// Steps (a) and (c) around a parse: mark, then store the text under the static name.
void MarkAndStore(CXMLAttributesElement& element, CStaticName name, std::u16string_view text) {
    // The element is marked modified before the text is stored, matching steps (a) and (c).
    element.SetModified();
    element.Attributes().SetStatic(name, text);
}

// std::to_string yields ASCII digits and a minus sign, each widened as-is to char16_t; -42 becomes
// u"-42".
std::u16string IntText(int32_t value) {
    const std::string ascii = std::to_string(value);
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

// A null text returns false before the element is marked or the map touched.
bool SetTextAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text) {
    if (!text) return false;
    MarkAndStore(element, name, text);
    return true;
}

// The comparison is exact and ordinal, so "True" or "1" give false. The map keeps the text exactly
// as given.
bool SetBoolAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, bool& field) {
    if (!text) return false;
    element.SetModified();
    field = std::u16string_view(text) == u"true";
    element.Attributes().SetStatic(name, text);
    return true;
}

bool SetIntAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, int32_t& field) {
    if (!text) return false;
    element.SetModified();
    field = ReadLeadingInt32(text);
    element.Attributes().SetStatic(name, text);
    return true;
}

bool SetFloatAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, float& field) {
    if (!text) return false;
    element.SetModified();
    field = ReadLeadingFloat(text);
    element.Attributes().SetStatic(name, text);
    return true;
}

bool SetDoubleAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, double& field) {
    if (!text) return false;
    element.SetModified();
    field = ReadLeadingDouble(text);
    element.Attributes().SetStatic(name, text);
    return true;
}

// value is reset to kUnsetLength after a refused parse, so anything ParseLength may have written
// is discarded.
bool SetLengthAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, SLengthValue& field) {
    if (!text) return false;
    element.SetModified();
    SLengthValue value = kUnsetLength;
    if (!ParseLength(text, &value)) value = kUnsetLength;
    field = value;
    element.Attributes().SetStatic(name, text);
    return true;
}

bool SetColorAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, uint32_t& field) {
    if (!text) return false;
    element.SetModified();
    field = ParseColor(text);
    element.Attributes().SetStatic(name, text);
    return true;
}

bool SetKeywordAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, int32_t& field,
                         const SKeywordTable& table) {
    if (!text) return false;
    element.SetModified();
    field = table.Parse(text);
    element.Attributes().SetStatic(name, text);
    return true;
}

// The field receives whatever Parse leaves; the map still takes the raw text.
bool SetDateTimeAttribute(CXMLAttributesElement& element, CStaticName name, const char16_t* text, CXMLDateTime& field) {
    if (!text) return false;
    element.SetModified();
    (void)field.Parse(text);  // a refused text leaves the cleared value; the text is kept
    element.Attributes().SetStatic(name, text);
    return true;
}

// Value setters assign the field first, then mark the element and store the value's text form.
bool SetBoolAttributeValue(CXMLAttributesElement& element, CStaticName name, bool value, bool& field) {
    field = value;
    MarkAndStore(element, name, value ? u"true" : u"false");
    return true;
}

bool SetIntAttributeValue(CXMLAttributesElement& element, CStaticName name, int32_t value, int32_t& field) {
    field = value;
    MarkAndStore(element, name, IntText(value));
    return true;
}

bool SetFloatAttributeValue(CXMLAttributesElement& element, CStaticName name, float value, float& field) {
    field = value;
    MarkAndStore(element, name, FormatFloatText(value));
    return true;
}

bool SetLengthAttributeValue(CXMLAttributesElement& element, CStaticName name, SLengthValue value,
                             SLengthValue& field) {
    field = value;
    MarkAndStore(element, name, FormatLength(value));
    return true;
}

bool SetColorAttributeValue(CXMLAttributesElement& element, CStaticName name, uint32_t value, uint32_t& field) {
    field = value;
    MarkAndStore(element, name, FormatColor(value));
    return true;
}

// The keyword is looked up before anything changes. An empty keyword means the table has no such
// value, so field, map and modified state stay as they were.
bool SetKeywordAttributeValue(CXMLAttributesElement& element, CStaticName name, int32_t value, int32_t& field,
                              const SKeywordTable& table) {
    const std::u16string_view keyword = table.KeywordOf(value);
    if (keyword.empty()) return false;
    field = value;
    MarkAndStore(element, name, keyword);
    return true;
}

// The stored text comes from Format in kFormatChoose mode, not from any earlier input text.
bool SetDateTimeAttributeValue(CXMLAttributesElement& element, CStaticName name, const CXMLDateTime& value,
                               CXMLDateTime& field) {
    field = value;
    MarkAndStore(element, name, value.Format(CXMLDateTime::kFormatChoose));
    return true;
}
