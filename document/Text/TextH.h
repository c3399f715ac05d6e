// COOTextH: "text:h", the heading: everything a paragraph is (content on demand, pinning,
// writing, the text:id key) plus four typed attributes, in this order:
//   text:is-list-header   bool, default false
//   text:outline-level    int, default 0
//   text:restart-numbering bool, default false
//   text:start-value      int, default 0
// Every other attribute goes to the paragraph's SetAttribute.
#pragma once

#include <span>

#include "document/Text/TextP.h"

class COOTextH : public TTypedAttributes<COOTextH, COOTextP> {
    RUNTIME_CLASS_DECLARE(COOTextH)
public:
    COOTextH() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOTextH>> AttributeRows() noexcept;

    bool m_isListHeader = false;
    int32_t m_outlineLevel = 0;
    bool m_restartNumbering = false;
    int32_t m_startValue = 0;
};
