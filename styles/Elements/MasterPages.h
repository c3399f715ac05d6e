// "office:master-styles", "style:master-page", "style:handout-master" and
// "style:footnote-sep".
//
// A master page is not a style: it is not registered and is found only through
// COOOfficeMasterStyles::FindMasterPage. It names its page layout with
// "style:page-layout-name".
#pragma once

#include <span>
#include <string_view>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Resolve/StyleRecords.h"

class COOStyleMasterPage;

class COOOfficeMasterStyles : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOOfficeMasterStyles)
public:
    // The master-page child whose "style:name" (empty when absent) equals `name`; none and
    // useFirst: the first master page (null when there is none).
    COOStyleMasterPage* FindMasterPage(std::u16string_view name, bool useFirst) const;
};

class COOStyleMasterPage : public TTypedAttributes<COOStyleMasterPage> {
    RUNTIME_CLASS_DECLARE(COOStyleMasterPage)
public:
    static std::span<const TAttributeRow<COOStyleMasterPage>> AttributeRows() noexcept;
    bool SetStyleName(const char16_t* text) { return SetTextAttribute(*this, u"style:name", text); }
    bool SetNextStyleName(const char16_t* text) { return SetTextAttribute(*this, u"style:next-style-name", text); }
    bool SetPageLayoutName(const char16_t* text) { return SetTextAttribute(*this, u"style:page-layout-name", text); }
};

class COOStyleHandoutMaster : public TTypedAttributes<COOStyleHandoutMaster> {
    RUNTIME_CLASS_DECLARE(COOStyleHandoutMaster)
public:
    static std::span<const TAttributeRow<COOStyleHandoutMaster>> AttributeRows() noexcept;
    bool SetUseDateTimeName(const char16_t* text) {
        return SetTextAttribute(*this, u"presentation:use-date-time-name", text);
    }
    bool SetPageLayoutName(const char16_t* text) { return SetTextAttribute(*this, u"style:page-layout-name", text); }
};

class COOStyleFootnoteSep : public TTypedAttributes<COOStyleFootnoteSep, TStyleChangeNotifier<CXMLAttributesElement>> {
    RUNTIME_CLASS_DECLARE(COOStyleFootnoteSep)
public:
    COOStyleFootnoteSep() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleFootnoteSep>> AttributeRows() noexcept;
    // From the element's own attributes (no inheritance); false for a null record.
    bool FillRecord(SFootnoteSeparator* record, bool clear);

    uint32_t m_color = 0;
    SLengthValue m_distanceAfter = kUnsetLength;
    SLengthValue m_distanceBefore = kUnsetLength;
    SLengthValue m_relWidth = kUnsetLength;
    SLengthValue m_width = kUnsetLength;
};
