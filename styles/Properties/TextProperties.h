// "style:text-properties" (kind 8): character formatting, as typed attributes (the gateway
// builds its text styles with the setters) and as the text record of a resolved style,
// whose three font descriptions resolve font sizes along the parent styles (percentages
// and relative sizes apply to the nearest ancestor's resolved size).
#pragma once

#include <span>
#include <string_view>

#include "styles/Properties/PropertyKit.h"

class COOStyleTextProperties : public TPropertyElement<COOStyleTextProperties, STextProperties> {
    RUNTIME_CLASS_DECLARE(COOStyleTextProperties)
public:
    COOStyleTextProperties() { ResetDefaults(); }
    static std::span<const TPropertyRow<COOStyleTextProperties, STextProperties>> PropertyRows() noexcept;

    // PropertyRows: the 40 rows of the text record.
    uint32_t GetPropertyKind() const override { return kKindText; }

    // Font descriptions; false only for a null destination.
    bool GetFontInfo(const char16_t* name, SFontInfo* destination, bool inherit, bool clear, int32_t family);
    bool GetAsianFontInfo(const char16_t* name, SFontInfo* destination, bool inherit, bool clear, int32_t family);
    bool GetComplexFontInfo(const char16_t* name, SFontInfo* destination, bool inherit, bool clear, int32_t family);
    // The size of `out`: this element's own absolute size, or its percentage / relative
    // size applied to the nearest ancestor's resolved size (or to the size `out` holds when
    // no ancestor has one). The ancestor walk examines at most kMaxChainStyles styles in
    // all. False for a null out or an element without an owning style.
    bool GetFontSize(SFontInfo* out, bool inherit, bool clear, int32_t family);
    bool GetAsianFontSize(SFontInfo* out, bool inherit, bool clear, int32_t family);
    bool GetComplexFontSize(SFontInfo* out, bool inherit, bool clear, int32_t family);

    // "fo:font-size" from a length (typed field and text).
    bool SetFontSize(SLengthValue v) { return SetLengthAttributeValue(*this, u"fo:font-size", v, m_fontSize); }
    bool SetHyphenate(bool v) { return SetBoolAttributeValue(*this, u"fo:hyphenate", v, m_hyphenate); }
    bool SetBackgroundColor(const char16_t* t) {
        return SetColorAttribute(*this, u"fo:background-color", t, m_backgroundColor);
    }
    bool SetColor(const char16_t* t) { return SetColorAttribute(*this, u"fo:color", t, m_color); }
    bool SetFontStyle(const char16_t* t) { return SetTextAttribute(*this, u"fo:font-style", t); }
    bool SetFontWeight(const char16_t* t) { return SetTextAttribute(*this, u"fo:font-weight", t); }
    bool SetLetterSpacing(const char16_t* t) { return SetTextAttribute(*this, u"fo:letter-spacing", t); }
    bool SetFixedCharacterSize(const char16_t* t) { return SetTextAttribute(*this, u"vtx:fixed-character-size", t); }
    bool SetFontFamilyGeneric(const char16_t* t) { return SetTextAttribute(*this, u"style:font-family-generic", t); }
    bool SetFontName(const char16_t* t) { return SetTextAttribute(*this, u"style:font-name", t); }
    bool SetFontPitch(const char16_t* t) { return SetTextAttribute(*this, u"style:font-pitch", t); }
    bool SetScriptType(const char16_t* t) { return SetTextAttribute(*this, u"style:script-type", t); }
    bool SetTextLineThroughStyle(const char16_t* t) {
        return SetTextAttribute(*this, u"style:text-line-through-style", t);
    }
    bool SetTextUnderlineColor(const char16_t* t) {
        return SetColorAttribute(*this, u"style:text-underline-color", t, m_underlineColor);
    }
    bool SetTextUnderlineMode(const char16_t* t) { return SetTextAttribute(*this, u"style:text-underline-mode", t); }
    bool SetTextUnderlineStyle(const char16_t* t) { return SetTextAttribute(*this, u"style:text-underline-style", t); }
    bool SetTextUnderlineType(const char16_t* t) { return SetTextAttribute(*this, u"style:text-underline-type", t); }
    bool SetTextUnderlineWidth(const char16_t* t) { return SetTextAttribute(*this, u"style:text-underline-width", t); }

    uint32_t m_backgroundColor = 0;
    uint32_t m_color = 0;
    SLengthValue m_fontSize = kUnsetLength;
    bool m_hyphenate = false;
    int32_t m_hyphenationPushCharCount = 0;
    int32_t m_hyphenationRemainCharCount = 0;
    SLengthValue m_fontSizeAsian = kUnsetLength;
    SLengthValue m_fontSizeComplex = kUnsetLength;
    SLengthValue m_fontSizeRel = kUnsetLength;
    SLengthValue m_fontSizeRelAsian = kUnsetLength;
    SLengthValue m_fontSizeRelComplex = kUnsetLength;
    bool m_letterKerning = false;
    bool m_textBlinking = false;
    uint32_t m_lineThroughColor = 0;
    bool m_textOutline = false;
    int32_t m_textRotationAngle = 0;
    SLengthValue m_textScale = kUnsetLength;
    uint32_t m_underlineColor = 0;
    bool m_useWindowFontColor = false;

    // The attribute names of one script's font description.
    struct SFontNames {
        const char16_t *fontName, *fontFamily, *generic, *styleName, *pitch, *charset, *size, *sizeRel, *style, *weight;
    };

private:
    bool FillFontInfo(const SFontNames& names, SFontInfo* out, bool inherit, bool clear, int32_t family);
    bool ResolveFontSize(const SFontNames& names, SFontInfo* out, bool inherit, int32_t family);
};
