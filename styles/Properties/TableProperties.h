// The four property elements of table styles: "style:table-properties" (kind 256),
// "style:table-column-properties" (512), "style:table-row-properties" (1024) and
// "style:table-cell-properties" (2048), each with its typed attributes and record table.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "styles/Properties/StylePropertiesElement.h"
#include "styles/Properties/TripleAttributes.h"

class COOStyleTableProperties : public TTypedAttributes<COOStyleTableProperties, COOStylePropertiesElement> {
    RUNTIME_CLASS_DECLARE(COOStyleTableProperties)
public:
    COOStyleTableProperties() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleTableProperties>> AttributeRows() noexcept;
    bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) override;
    uint32_t GetPropertyKind() const override { return kKindTable; }
    bool SetBreakBefore(const char16_t* t) { return SetTextAttribute(*this, u"fo:break-before", t); }
    bool SetWritingMode(const char16_t* t) { return SetTextAttribute(*this, u"style:writing-mode", t); }

    uint32_t m_backgroundColor = 0;
    SLengthValue m_margin = kUnsetLength;
    SLengthValue m_marginBottom = kUnsetLength;
    SLengthValue m_marginLeft = kUnsetLength;
    SLengthValue m_marginRight = kUnsetLength;
    SLengthValue m_marginTop = kUnsetLength;
    bool m_mayBreakBetweenRows = false;
    int32_t m_pageNumber = 0;
    SLengthValue m_relWidth = kUnsetLength;
    SLengthValue m_width = kUnsetLength;
    bool m_display = false;
};

class COOStyleTableColumnProperties
    : public TTypedAttributes<COOStyleTableColumnProperties, COOStylePropertiesElement> {
    RUNTIME_CLASS_DECLARE(COOStyleTableColumnProperties)
public:
    COOStyleTableColumnProperties() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleTableColumnProperties>> AttributeRows() noexcept;
    bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) override;
    uint32_t GetPropertyKind() const override { return kKindTableColumn; }

    SLengthValue m_columnWidth = kUnsetLength;
    SLengthValue m_relColumnWidth = kUnsetLength;
    bool m_useOptimalColumnWidth = false;
};

class COOStyleTableRowProperties : public TTypedAttributes<COOStyleTableRowProperties, COOStylePropertiesElement> {
    RUNTIME_CLASS_DECLARE(COOStyleTableRowProperties)
public:
    COOStyleTableRowProperties() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleTableRowProperties>> AttributeRows() noexcept;
    bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) override;
    uint32_t GetPropertyKind() const override { return kKindTableRow; }

    uint32_t m_backgroundColor = 0;
    SLengthValue m_minRowHeight = kUnsetLength;
    SLengthValue m_rowHeight = kUnsetLength;
    bool m_useOptimalRowHeight = false;
};

class COOStyleTableCellProperties : public TTripleAttributes<COOStyleTableCellProperties, COOStylePropertiesElement> {
    RUNTIME_CLASS_DECLARE(COOStyleTableCellProperties)
public:
    COOStyleTableCellProperties() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOStyleTableCellProperties>> AttributeRows() noexcept;
    static std::span<const STripleRow<COOStyleTableCellProperties>> TripleRows() noexcept;
    bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) override;
    uint32_t GetPropertyKind() const override { return kKindTableCell; }
    bool SetVerticalAlign(const char16_t* t) { return SetTextAttribute(*this, u"style:vertical-align", t); }

    uint32_t m_backgroundColor = 0;
    SLengthValue m_padding = kUnsetLength;
    SLengthValue m_paddingBottom = kUnsetLength;
    SLengthValue m_paddingLeft = kUnsetLength;
    SLengthValue m_paddingRight = kUnsetLength;
    SLengthValue m_paddingTop = kUnsetLength;
    SLengthTriple m_borderLineWidth = kUnsetTriple;
    SLengthTriple m_borderLineWidthBottom = kUnsetTriple;
    SLengthTriple m_borderLineWidthLeft = kUnsetTriple;
    SLengthTriple m_borderLineWidthRight = kUnsetTriple;
    SLengthTriple m_borderLineWidthTop = kUnsetTriple;
    int32_t m_decimalPlaces = 0;
    SLengthTriple m_diagonalBlTrWidths = kUnsetTriple;
    SLengthTriple m_diagonalTlBrWidths = kUnsetTriple;
    bool m_printContent = false;
    bool m_repeatContent = false;
    int32_t m_rotationAngle = 0;
    bool m_shrinkToFit = false;
};
