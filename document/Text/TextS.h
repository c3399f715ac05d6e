// COOTextS: "text:s", a run of spaces; text:c is the number of spaces. Its default is 0
// (the gateway always writes the count it means).
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"

class COOTextS : public TTypedAttributes<COOTextS> {
    RUNTIME_CLASS_DECLARE(COOTextS)
public:
    COOTextS() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOTextS>> AttributeRows() noexcept;

    // Marks modified, stores the count and its decimal text; true.
    bool SetTextCValue(int32_t count) { return SetIntAttributeValue(*this, u"text:c", count, m_textC); }
    int32_t GetTextC() const noexcept { return m_textC; }

    int32_t m_textC = 0;
};
