// COOTextSpan: "text:span", a run of text inside a paragraph with a style of its own, and
// the base of the paragraph class. It understands text:class-names and text:style-name
// (texts); every other attribute is kept as text.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"

class COOTextSpan : public TTypedAttributes<COOTextSpan> {
    RUNTIME_CLASS_DECLARE(COOTextSpan)
public:
    COOTextSpan() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOTextSpan>> AttributeRows() noexcept;

    bool SetTextClassNames(const char16_t* text) { return SetTextAttribute(*this, u"text:class-names", text); }
    bool SetTextStyleName(const char16_t* text) { return SetTextAttribute(*this, u"text:style-name", text); }
    // The text:style-name text, "" when absent.
    const char16_t* GetStyleName() const;
};
