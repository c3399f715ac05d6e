// CXMLAttributesElement: the element with attributes, the class of "default element" (any
// name the vocabularies do not know) and the base of every document element class.
//
// Every attribute is kept as text in the attribute map, so a document is written back
// exactly as it was read; element classes that understand an attribute also parse it into
// a typed field (see Attributes/TypedAttributes.h for how a class declares them).
//
// SetAttribute (the parser's entry for every attribute it reads) stores the pair without
// marking the element modified: a caller that sets attributes on a live element marks it
// itself. Typed setters do mark it (SetModified). ClearAttributes empties the map and
// then restores the class defaults (ResetDefaults), so a cleared or recycled element
// starts clean.
#pragma once

#include "XMLlib/Attributes/XMLAttributeMap.h"
#include "XMLlib/Tree/XMLElement.h"

class CXMLAttributesElement : public CXMLElement {
    RUNTIME_CLASS_DECLARE(CXMLAttributesElement)
public:
    CXMLAttributesElement();
    // Frees the map and the names it owns.
    ~CXMLAttributesElement() override;

    // ClearAttributes, then the element's Clear.
    void Clear() override;
    bool EndLoad(uint32_t endPosition) override;
    // False when either is null. The same value already stored: true, nothing changed.
    // Otherwise an entry of that name is replaced by a new one (the name copied); true.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    // Frees the owned names, empties the map, then ResetDefaults; true.
    bool ClearAttributes() override;
    // False when absent; else the entry is erased; true. Nothing is marked.
    bool RemoveAttribute(const char16_t* name) override;
    // True with a pointer to the stored text (valid until that attribute changes); false
    // when absent (value untouched) or when either argument is null.
    bool GetAttribute(const char16_t* name, const char16_t** value) override;
    // The target's SetAttribute for each entry in key order; false at the first refusal
    // (the entries copied before stay).
    bool CopyAttributesTo(CXMLElementBase* target) override;
    // Each entry in key order as: a blank, the name, "=\"", the escaped value, "\"".
    bool WriteAttributes(CXMLOutputBase& output) override;
    const CXMLAttributeMap* GetAttributeMap() const override { return &m_attributes; }

    // Restores the class's default field values (and default texts); nothing here. Called
    // at the end of ClearAttributes and by the constructor of every class that has typed
    // fields.
    virtual void ResetDefaults();

    // The map's own lookup, without a virtual call: the entry or end().
    CXMLAttributeMap::const_iterator Find(std::u16string_view name) const { return m_attributes.Find(name); }
    // The text of an attribute, or null when absent.
    const char16_t* FindAttributeText(std::u16string_view name) const { return m_attributes.FindText(name); }
    // The map itself (typed setters store through it).
    CXMLAttributeMap& Attributes() noexcept { return m_attributes; }
    const CXMLAttributeMap& Attributes() const noexcept { return m_attributes; }

private:
    CXMLAttributeMap m_attributes;
};
