// "style:tab-stops" and its "style:tab-stop" children: the tab stops of a paragraph style,
// turned into the tab-stop array of the paragraph record.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Resolve/StyleRecords.h"

class COOStyleTabStops : public TStyleChangeNotifier<CXMLAttributesElement> {
    RUNTIME_CLASS_DECLARE(COOStyleTabStops)
public:
    // Replaces the field's array by one record per "style:tab-stop" child (other children
    // are not counted), filled in document order. False for a null field or when a tab
    // stop fails (the records filled before stay).
    bool FillTabStops(STabStops* field, bool clear);
};

class COOStyleTabStop : public TTypedAttributes<COOStyleTabStop, TStyleChangeNotifier<CXMLAttributesElement>> {
    RUNTIME_CLASS_DECLARE(COOStyleTabStop)
public:
    COOStyleTabStop() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleTabStop>> AttributeRows() noexcept;

    // One tab-stop record from the element's own attributes; false for null or for a
    // "char" tab without "style:char".
    bool FillTabStop(STabStop* record, bool clear);
    // Type and character; false for null or a "char" tab without "style:char".
    bool GetTypeAndChar(STabStop* out, bool flag);
    bool SetType(const char16_t* text) { return SetTextAttribute(*this, u"style:type", text); }

    uint32_t m_leaderColor = 0;
    SLengthValue m_position = kUnsetLength;
};
