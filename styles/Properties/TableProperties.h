// The four property elements of table styles: "style:table-properties" (kind 256),
// "style:table-column-properties" (512), "style:table-row-properties" (1024) and
// "style:table-cell-properties" (2048), each with its typed attributes and record table.
#pragma once

#include <span>

#include "styles/Properties/PropertyKit.h"

// Element for table-wide properties. The base template receives this class and its record type,
// and each member pointer in kTableRows names one of the typed fields declared below.
class COOStyleTableProperties : public TPropertyElement<COOStyleTableProperties, STableProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleTableProperties)
public:
    // ResetDefaults runs in the body, after the in-class initializers below, so whatever it
    // assigns takes precedence over those initial values.
    COOStyleTableProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleTableProperties, STableProperties>> PropertyRows() noexcept;
    // Overridden so that code holding only a base pointer can tell which of the four table element
    // kinds it has; each class returns its own constant.
    uint32_t GetPropertyKind() const override { return kKindTable; }
    // Writes the attribute text only; the break and writing-mode rows have no typed field, so
    // there is none to update.
    bool SetBreakBefore(const char16_t* t) { return SetTextAttribute(*this, u"fo:break-before", t); }
    bool SetWritingMode(const char16_t* t) { return SetTextAttribute(*this, u"style:writing-mode", t); }

    // Typed fields start at 0, false or kUnsetLength until they are written through their row.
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

class COOStyleTableColumnProperties : public TPropertyElement<COOStyleTableColumnProperties, STableColumnProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleTableColumnProperties)
public:
    COOStyleTableColumnProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleTableColumnProperties, STableColumnProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindTableColumn; }

    SLengthValue m_columnWidth = kUnsetLength;
    SLengthValue m_relColumnWidth = kUnsetLength;
    bool m_useOptimalColumnWidth = false;
};

class COOStyleTableRowProperties : public TPropertyElement<COOStyleTableRowProperties, STableRowProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleTableRowProperties)
public:
    COOStyleTableRowProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleTableRowProperties, STableRowProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindTableRow; }

    uint32_t m_backgroundColor = 0;
    SLengthValue m_minRowHeight = kUnsetLength;
    SLengthValue m_rowHeight = kUnsetLength;
    bool m_useOptimalRowHeight = false;
};

class COOStyleTableCellProperties : public TPropertyElement<COOStyleTableCellProperties, STableCellProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleTableCellProperties)
public:
    COOStyleTableCellProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleTableCellProperties, STableCellProperties>> PropertyRows() noexcept;
    uint32_t GetPropertyKind() const override { return kKindTableCell; }
    // The vertical-align row is Text, so, like the table setters, this touches no typed field.
    bool SetVerticalAlign(const char16_t* t) { return SetTextAttribute(*this, u"style:vertical-align", t); }

    uint32_t m_backgroundColor = 0;
    SLengthValue m_padding = kUnsetLength;
    SLengthValue m_paddingBottom = kUnsetLength;
    SLengthValue m_paddingLeft = kUnsetLength;
    SLengthValue m_paddingRight = kUnsetLength;
    SLengthValue m_paddingTop = kUnsetLength;
    SBorderLineWidthAttributes m_borderLineWidths;
    int32_t m_decimalPlaces = 0;
    // Widths of the two diagonal lines start as kUnsetTriple; kCellRows binds each of them to its
    // Triple row.
    SLengthTriple m_diagonalBlTrWidths = kUnsetTriple;
    SLengthTriple m_diagonalTlBrWidths = kUnsetTriple;
    bool m_printContent = false;
    bool m_repeatContent = false;
    int32_t m_rotationAngle = 0;
    bool m_shrinkToFit = false;
};
