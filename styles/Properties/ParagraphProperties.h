// "style:paragraph-properties" (kind 16): line height and spacing, alignment, keeps, tab
// stops, margins, indent, breaks, borders ... as typed attributes (the gateway builds its
// paragraph styles with the setters) and as the paragraph record of a resolved style.
#pragma once

#include <span>

#include "styles/Properties/PropertyKit.h"

// The class passes itself to TPropertyElement, whose Self() cast lets the shared SetAttribute,
// ResetDefaults and FillPropertyRecord reach the fields below through the member pointers in
// kRows. FillPropertyRecord casts the incoming record to SParagraphProperties, so the caller must
// pass a record of that type.
class COOStyleParagraphProperties : public TPropertyElement<COOStyleParagraphProperties, SParagraphProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleParagraphProperties)
public:
    // ResetDefaults walks the rows, resetting each typed field and the border-line-width group.
    // Called here, it runs TPropertyElement's version, since this class does not override it.
    COOStyleParagraphProperties() { ResetDefaults(); }
    // It is defined over kRows in the .cpp, and it must stay public and static because
    // TPropertyElement calls Derived::PropertyRows().
    static std::span<const TPropertyRow<COOStyleParagraphProperties, SParagraphProperties>> PropertyRows() noexcept;

    // PropertyRows: the 39 rows of the paragraph record.
    uint32_t GetPropertyKind() const override { return kKindParagraph; }

    // "fo:line-height" from a length (text only: there is no typed field).
    bool SetLineHeight(SLengthValue value);
    // Setters for Text rows keep only the text; the record getter parses it when a record is
    // filled.
    bool SetTextAlign(const char16_t* t) { return SetTextAttribute(*this, u"fo:text-align", t); }
    bool SetTextAlignLast(const char16_t* t) { return SetTextAttribute(*this, u"fo:text-align-last", t); }
    // Unlike the text setters, this one also parses the text into m_textIndent, the field that the
    // fo:text-indent row reads by member pointer.
    bool SetTextIndent(const char16_t* t) { return SetLengthAttribute(*this, u"fo:text-indent", t, m_textIndent); }
    // This parses the text into m_fontIndependentLineSpacing as well as storing it, so the Bool
    // row's field matches the attribute.
    bool SetFontIndependentLineSpacing(const char16_t* t) {
        return SetBoolAttribute(*this, u"style:font-independent-line-spacing", t, m_fontIndependentLineSpacing);
    }
    bool SetLineBreak(const char16_t* t) { return SetTextAttribute(*this, u"style:line-break", t); }
    bool SetRegisterTrue(const char16_t* t) {
        return SetBoolAttribute(*this, u"style:register-true", t, m_registerTrue);
    }
    bool SetVerticalAlign(const char16_t* t) { return SetTextAttribute(*this, u"style:vertical-align", t); }
    // The colour text is parsed into m_backgroundColor, the field named by the fo:background-color
    // Color row.
    bool SetBackgroundColor(const char16_t* t) {
        return SetColorAttribute(*this, u"fo:background-color", t, m_backgroundColor);
    }
    bool SetBreakBefore(const char16_t* t) { return SetTextAttribute(*this, u"fo:break-before", t); }
    bool SetWritingMode(const char16_t* t) { return SetTextAttribute(*this, u"style:writing-mode", t); }
    bool SetBorderTop(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-top", t); }
    bool SetBorderBottom(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-bottom", t); }
    bool SetBorderLeft(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-left", t); }
    bool SetBorderRight(const char16_t* t) { return SetTextAttribute(*this, u"fo:border-right", t); }

    // Row 14: "no-limit" gives -1, another text its leading integer; absent and clearing -1.
    bool GetHyphenationLadderCount(const char16_t* name, int32_t* destination, bool inherit, bool clear,
                                   int32_t family);

    // Each field is the element side of a row in kRows, and ResetDefaults resets it through that
    // row. Lengths hold kUnsetLength until an attribute is parsed into them.
    uint32_t m_backgroundColor = 0;
    SLengthValue m_margin = kUnsetLength;
    SLengthValue m_marginBottom = kUnsetLength;
    SLengthValue m_marginLeft = kUnsetLength;
    SLengthValue m_marginRight = kUnsetLength;
    SLengthValue m_marginTop = kUnsetLength;
    int32_t m_orphans = 0;
    SLengthValue m_padding = kUnsetLength;
    SLengthValue m_paddingBottom = kUnsetLength;
    SLengthValue m_paddingLeft = kUnsetLength;
    SLengthValue m_paddingRight = kUnsetLength;
    SLengthValue m_paddingTop = kUnsetLength;
    SLengthValue m_textIndent = kUnsetLength;
    int32_t m_widows = 0;
    bool m_autoTextIndent = false;
    SLengthValue m_backgroundTransparency = kUnsetLength;
    // HasBorderLineWidths requires a member of exactly this name and type. Without it,
    // SetAttribute would keep the five group attributes as plain text and ResetDefaults would
    // leave them alone, with no compile error.
    SBorderLineWidthAttributes m_borderLineWidths;
    bool m_fontIndependentLineSpacing = false;
    bool m_justifySingleWord = false;
    // These are kept only on the element: their rows have no record side of their own.
    SLengthValue m_lineHeightAtLeast = kUnsetLength;
    SLengthValue m_lineSpacing = kUnsetLength;
    int32_t m_pageNumber = 0;
    bool m_registerTrue = false;
    bool m_snapToLayoutGrid = false;
    SLengthValue m_tabStopDistance = kUnsetLength;
    bool m_writingModeAutomatic = false;
    int32_t m_lineNumber = 0;
    bool m_numberLines = false;
};
