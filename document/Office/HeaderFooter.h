// COOStyleHeader ("style:header", "style:header-left") and COOStyleFooter ("style:footer",
// "style:footer-left"): the page header and footer content of a master page. Paragraphs
// live under them, so they are paragraph containers; each adds one typed attribute:
//   style:display   bool, default true (the header or footer is shown)
// Every other attribute is kept as text by the attributes element.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "document/Text/ParagraphContainer.h"

class COOStyleHeader : public TTypedAttributes<COOStyleHeader, COOParagraphContainer> {
    RUNTIME_CLASS_DECLARE(COOStyleHeader)
public:
    COOStyleHeader() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleHeader>> AttributeRows() noexcept;

    bool SetDisplay(const char16_t* t) { return SetBoolAttribute(*this, u"style:display", t, m_display); }

    bool m_display = true;
};

class COOStyleFooter : public TTypedAttributes<COOStyleFooter, COOParagraphContainer> {
    RUNTIME_CLASS_DECLARE(COOStyleFooter)
public:
    COOStyleFooter() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleFooter>> AttributeRows() noexcept;

    bool SetDisplay(const char16_t* t) { return SetBoolAttribute(*this, u"style:display", t, m_display); }

    bool m_display = true;
};
