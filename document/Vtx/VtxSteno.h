// COOVtxSteno: "vtx:steno", a steno time stamp inside a paragraph. It holds the stamp's
// text itself (text-only element) and two typed attributes:
//   vtx:deleted  bool, default false: the stamp's text was deleted
//   vtx:ts       the time of day in centiseconds (ParseTimestamp), default -1 (none)
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "XMLlib/Text/TextOnlyElement.h"

class COOVtxSteno : public TTextOnlyElement<TTypedAttributes<COOVtxSteno>> {
    RUNTIME_CLASS_DECLARE(COOVtxSteno)
public:
    COOVtxSteno() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxSteno>> AttributeRows() noexcept;

    // vtx:ts through SetVtxTs; the rows; other names kept as text.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    void ResetDefaults() override;

    bool SetVtxDeleted(const char16_t* text) { return SetBoolAttribute(*this, u"vtx:deleted", text, m_deleted); }
    bool SetVtxDeletedValue(bool value) { return SetBoolAttributeValue(*this, u"vtx:deleted", value, m_deleted); }
    // The value is ParseTimestamp of the text; the text is stored unchanged.
    bool SetVtxTs(const char16_t* text);
    // Stores the value and, as its text, HH:MM:SS.cc on the 24-hour clock (format 5,
    // separator ':', mode 1), or the empty text for -1; true.
    bool SetVtxTsValue(int32_t centiseconds);

    bool m_deleted = false;
    int32_t m_ts = -1;
};
