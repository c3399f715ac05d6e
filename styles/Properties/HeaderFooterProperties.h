// "style:header-style" (kind 2), "style:footer-style" (kind 4) and their
// "style:header-footer-properties": the space a page layout gives its header and footer.
//
// The header and footer records depend only on the page layout's own elements: the style
// element reads the first "style:header-footer-properties" child of its own (no
// inheritance), and without one the record is all zero.
#pragma once

#include <span>

#include "styles/Properties/PropertyKit.h"

class COOStyleHeaderFooterBase : public COOStylePropertiesElement {
    RUNTIME_CLASS_DECLARE(COOStyleHeaderFooterBase)
public:
    // The first own "style:header-footer-properties" fills the record (inherit off,
    // family page-layout); none: the record is zeroed; true.
    bool FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) override;
};

class COOStyleHeaderStyle : public COOStyleHeaderFooterBase {
    RUNTIME_CLASS_DECLARE(COOStyleHeaderStyle)
public:
    uint32_t GetPropertyKind() const override { return kKindHeaderStyle; }
};

class COOStyleFooterStyle : public COOStyleHeaderFooterBase {
    RUNTIME_CLASS_DECLARE(COOStyleFooterStyle)
public:
    uint32_t GetPropertyKind() const override { return kKindFooterStyle; }
};

class COOStyleHeaderFooterProperties
    : public TPropertyElement<COOStyleHeaderFooterProperties, SHeaderFooterProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleHeaderFooterProperties)
public:
    COOStyleHeaderFooterProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleHeaderFooterProperties, SHeaderFooterProperties>>
    PropertyRows() noexcept;

    // PropertyRows: the ten rows of the header/footer record.
    // The page layout above the header or footer style.
    COOStyleElement* GetOwningStyle() const override;

    uint32_t m_backgroundColor = 0;
    SLengthValue m_margin = kUnsetLength;
    SLengthValue m_marginBottom = kUnsetLength;
    SLengthValue m_marginLeft = kUnsetLength;
    SLengthValue m_marginRight = kUnsetLength;
    SLengthValue m_marginTop = kUnsetLength;
    SLengthValue m_minHeight = kUnsetLength;
    SLengthValue m_padding = kUnsetLength;
    SLengthValue m_paddingBottom = kUnsetLength;
    SLengthValue m_paddingLeft = kUnsetLength;
    SLengthValue m_paddingRight = kUnsetLength;
    SLengthValue m_paddingTop = kUnsetLength;
    SBorderLineWidthAttributes m_borderLineWidths;
    SLengthValue m_height = kUnsetLength;
};
