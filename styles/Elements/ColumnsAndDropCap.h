// "style:drop-cap", "style:columns", "style:column-sep" and "style:column": child elements
// of property elements whose values the resolved records hold as sub-records.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Elements/StyleChangeNotifier.h"
#include "styles/Resolve/StyleRecords.h"

using TStyleChildBase = TStyleChangeNotifier<CXMLAttributesElement>;

class COOStyleDropCap : public TTypedAttributes<COOStyleDropCap, TStyleChildBase> {
    RUNTIME_CLASS_DECLARE(COOStyleDropCap)
public:
    COOStyleDropCap() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleDropCap>> AttributeRows() noexcept;
    // From the element's own attributes; false only for a null record.
    bool FillRecord(SDropCap* record, bool clear);

    SLengthValue m_distance{0.0f, kLengthCm};
    int32_t m_length = 1;
    int32_t m_lines = 1;
};

class COOStyleColumns : public TTypedAttributes<COOStyleColumns, TStyleChildBase> {
    RUNTIME_CLASS_DECLARE(COOStyleColumns)
public:
    COOStyleColumns() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleColumns>> AttributeRows() noexcept;
    // Count (and a new column array), gap; the separator and column parts are reserved.
    // A null record gives false.
    bool FillRecord(SColumns* record, bool clear);

    int32_t m_columnCount = 0;
    SLengthValue m_columnGap = kUnsetLength;
};

class COOStyleColumnSep : public TTypedAttributes<COOStyleColumnSep, TStyleChildBase> {
    RUNTIME_CLASS_DECLARE(COOStyleColumnSep)
public:
    COOStyleColumnSep() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleColumnSep>> AttributeRows() noexcept;
    bool SetVerticalAlign(const char16_t* text) { return SetTextAttribute(*this, u"style:vertical-align", text); }

    uint32_t m_color = 0;
    SLengthValue m_height{100.0f, kLengthPercent};
    SLengthValue m_width = kUnsetLength;
};

class COOStyleColumn : public TTypedAttributes<COOStyleColumn, TStyleChildBase> {
    RUNTIME_CLASS_DECLARE(COOStyleColumn)
public:
    COOStyleColumn() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleColumn>> AttributeRows() noexcept;
    // Leaves the entry unchanged (the column parts are reserved); false for null.
    bool FillRecord(SColumn* entry, bool clear);

    SLengthValue m_endIndent{0.0f, kLengthCm};
    SLengthValue m_spaceAfter{0.0f, kLengthCm};
    SLengthValue m_spaceBefore{0.0f, kLengthCm};
    SLengthValue m_startIndent{0.0f, kLengthCm};
    SLengthValue m_relWidth = kUnsetLength;
};
