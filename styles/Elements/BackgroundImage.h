// "style:background-image": the background picture of a property element. Found along the
// style chain by GetBackgroundImage, it fills the background-image sub-record from its own
// attributes.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Resolve/StyleRecords.h"

class COOStyleBackgroundImage
    : public TTypedAttributes<COOStyleBackgroundImage, TStyleChangeNotifier<CXMLAttributesElement>> {
    RUNTIME_CLASS_DECLARE(COOStyleBackgroundImage)
public:
    COOStyleBackgroundImage() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleBackgroundImage>> AttributeRows() noexcept;

    // Image reference from "xlink:href" (absent: null); embedded data and link codes stay
    // empty. False for a null record.
    bool FillRecord(SBackgroundImage* record, bool clear);
    // Repeat, position, filter name and opacity from the element's own attributes, then
    // FillRecord. False for a null record.
    bool FillAll(SBackgroundImage* record, bool clear);
    // See ParseBackgroundPosition.
    static bool ParsePosition(const char16_t* text, int32_t* outHorizontal, int32_t* outVertical);

    bool SetShow(const char16_t* text) { return SetTextAttribute(*this, u"xlink:show", text); }
    bool SetOpacity(const char16_t* text) { return SetLengthAttribute(*this, u"draw:opacity", text, m_opacity); }

    SLengthValue m_opacity = kUnsetLength;
};
