// The body of a text document:
//
// COOOfficeBody ("office:body"): holds exactly one "office:text". Its EndLoad creates one
// when the body is empty and refuses a body with other content (a spreadsheet, drawing or
// presentation body, or more than one child): such documents cannot be loaded.
//
// COOOfficeText ("office:text"): the paragraph container of the document, with one typed
// attribute, text:global (bool, default false).
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "document/Text/ParagraphContainer.h"

class COOOfficeText : public TTypedAttributes<COOOfficeText, COOParagraphContainer> {
    RUNTIME_CLASS_DECLARE(COOOfficeText)
public:
    COOOfficeText() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOOfficeText>> AttributeRows() noexcept;

    bool SetTextGlobal(const char16_t* t) { return SetBoolAttribute(*this, u"text:global", t, m_global); }

    bool m_global = false;
};

class COOOfficeBody : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOOfficeBody)
public:
    COOOfficeBody() = default;

    // The base EndLoad; an empty body gets a new office:text at index 0; false for two or
    // more children or a first child not named office:text. The first child becomes the
    // body's office:text.
    bool EndLoad(uint32_t endPosition) override;
    void Clear() override;

    // Null until EndLoad found or created it.
    CXMLElementBase* GetOfficeText() const noexcept { return m_officeText; }

private:
    CXMLElementBase* m_officeText = nullptr;  // a child; not owned
};
