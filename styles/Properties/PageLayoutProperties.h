// "style:page-layout-properties" (kind 1): the page size, margins, paddings, borders and
// grid of a page layout, as typed attributes (the gateway builds its page layout with the
// typed setters and reads them back) and as the page-layout record of a resolved style.
#pragma once

#include <span>

#include "styles/Properties/PropertyKit.h"

class COOStylePageLayoutProperties : public TPropertyElement<COOStylePageLayoutProperties, SPageLayoutProperties> {
    RUNTIME_CLASS_DECLARE(COOStylePageLayoutProperties)
public:
    COOStylePageLayoutProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStylePageLayoutProperties, SPageLayoutProperties>> PropertyRows() noexcept;

    // PropertyRows: the 30 rows of the page-layout record.
    uint32_t GetPropertyKind() const override { return kKindPageLayout; }

    // Typed setters from a length: the field takes the value exactly and the attribute
    // its text (shortest text that reads back to the same value).
    bool SetPageWidth(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:page-width", v, m_pageWidth); }
    bool SetPageHeight(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:page-height", v, m_pageHeight); }
    bool SetMarginLeft(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:margin-left", v, m_marginLeft); }
    bool SetMarginRight(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:margin-right", v, m_marginRight); }
    bool SetMarginTop(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:margin-top", v, m_marginTop); }
    bool SetMarginBottom(SLengthValue v) {
        return SetLengthAttributeValue(*this, u"fo:margin-bottom", v, m_marginBottom);
    }
    bool SetPaddingLeft(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:padding-left", v, m_paddingLeft); }
    bool SetPaddingRight(SLengthValue v) {
        return SetLengthAttributeValue(*this, u"fo:padding-right", v, m_paddingRight);
    }
    // Text setters the gateway uses.
    bool SetPrintOrientation(const char16_t* t) { return SetTextAttribute(*this, u"style:print-orientation", t); }
    bool SetNumFormat(const char16_t* t) { return SetTextAttribute(*this, u"style:num-format", t); }
    bool SetNumPrefix(const char16_t* t) { return SetTextAttribute(*this, u"style:num-prefix", t); }
    bool SetNumSuffix(const char16_t* t) { return SetTextAttribute(*this, u"style:num-suffix", t); }
    bool SetBorderTop(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-top", t); }
    bool SetBorderBottom(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-bottom", t); }
    bool SetBorderLeft(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-left", t); }
    bool SetBorderRight(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-right", t); }
    bool SetWritingMode(const char16_t* t) { return SetTextAttribute(*this, u"style:writing-mode", t); }
    bool SetBackgroundColor(const char16_t* t) {
        return SetColorAttribute(*this, u"fo:background-color", t, m_backgroundColor);
    }

    // Row 17: "continue" gives 0, any other text its leading integer; absent and clearing 0.
    bool GetFirstPageNumber(const char16_t* name, int32_t* destination, bool inherit, bool clear, int32_t family);

    uint32_t m_backgroundColor = 0;
    SLengthValue m_margin = kUnsetLength;
    SLengthValue m_marginBottom = kUnsetLength;
    SLengthValue m_marginLeft = kUnsetLength;
    SLengthValue m_marginRight = kUnsetLength;
    SLengthValue m_marginTop = kUnsetLength;
    SLengthValue m_padding = kUnsetLength;
    SLengthValue m_paddingBottom = kUnsetLength;
    SLengthValue m_paddingLeft = kUnsetLength;
    SLengthValue m_paddingRight = kUnsetLength;
    SLengthValue m_paddingTop = kUnsetLength;
    SLengthValue m_pageHeight = kUnsetLength;
    SLengthValue m_pageWidth = kUnsetLength;
    SBorderLineWidthAttributes m_borderLineWidths;
    SLengthValue m_footnoteMaxHeight = kUnsetLength;
    SLengthValue m_layoutGridBaseHeight = kUnsetLength;
    uint32_t m_layoutGridColor = 0;
    bool m_layoutGridDisplay = false;
    int32_t m_layoutGridLines = 0;
    bool m_layoutGridPrint = false;
    bool m_layoutGridRubyBelow = false;
    SLengthValue m_layoutGridRubyHeight = kUnsetLength;
    bool m_numLetterSync = false;
    SLengthValue m_scaleTo = kUnsetLength;
    int32_t m_scaleToPages = 0;
};
