// COOStyleTextProperties: typed attributes, the text record table, font descriptions and
// font-size resolution.
#include "styles/Properties/TextProperties.h"

#include <array>

#include "styles/Elements/StyleElement.h"
#include "styles/Resolve/LengthArithmetic.h"
#include "styles/ValueParsers/KeywordParsers.h"

RUNTIME_CLASS_IMPLEMENT(COOStyleTextProperties, COOStylePropertiesElement)

namespace {
using T = COOStyleTextProperties;
using Row = TAttributeRow<T>;
constexpr Row kRows[] = {
    Row::Color(u"fo:background-color", &T::m_backgroundColor),
    Row::Color(u"fo:color", &T::m_color),
    Row::Length(u"fo:font-size", &T::m_fontSize),
    Row::Bool(u"fo:hyphenate", &T::m_hyphenate),
    Row::Int(u"fo:hyphenation-push-char-count", &T::m_hyphenationPushCharCount),
    Row::Int(u"fo:hyphenation-remain-char-count", &T::m_hyphenationRemainCharCount),
    Row::Length(u"style:font-size-asian", &T::m_fontSizeAsian),
    Row::Length(u"style:font-size-complex", &T::m_fontSizeComplex),
    Row::Length(u"style:font-size-rel", &T::m_fontSizeRel),
    Row::Length(u"style:font-size-rel-asian", &T::m_fontSizeRelAsian),
    Row::Length(u"style:font-size-rel-complex", &T::m_fontSizeRelComplex),
    Row::Bool(u"style:letter-kerning", &T::m_letterKerning),
    Row::Bool(u"style:text-blinking", &T::m_textBlinking),
    Row::Color(u"style:text-line-through-color", &T::m_lineThroughColor),
    Row::Bool(u"style:text-outline", &T::m_textOutline),
    Row::Int(u"style:text-rotation-angle", &T::m_textRotationAngle),
    Row::Length(u"style:text-scale", &T::m_textScale),
    Row::Color(u"style:text-underline-color", &T::m_underlineColor),
    Row::Bool(u"style:use-window-font-color", &T::m_useWindowFontColor),
    Row::Text(u"fo:country"),
    Row::Text(u"fo:font-family"),
    Row::Text(u"fo:font-style"),
    Row::Text(u"fo:font-variant"),
    Row::Text(u"fo:font-weight"),
    Row::Text(u"fo:language"),
    Row::Text(u"fo:letter-spacing"),
    Row::Text(u"vtx:fixed-character-size"),
    Row::Text(u"fo:text-shadow"),
    Row::Text(u"fo:text-transform"),
    Row::Text(u"style:country-asian"),
    Row::Text(u"style:country-complex"),
    Row::Text(u"style:font-charset"),
    Row::Text(u"style:font-family-asian"),
    Row::Text(u"style:font-family-complex"),
    Row::Text(u"style:font-family-generic"),
    Row::Text(u"style:font-family-generic-asian"),
    Row::Text(u"style:font-family-generic-complex"),
    Row::Text(u"style:font-name"),
    Row::Text(u"style:font-name-asian"),
    Row::Text(u"style:font-name-complex"),
    Row::Text(u"style:font-pitch"),
    Row::Text(u"style:font-pitch-asian"),
    Row::Text(u"style:font-pitch-complex"),
    Row::Text(u"style:font-relief"),
    Row::Text(u"style:font-style-asian"),
    Row::Text(u"style:font-style-complex"),
    Row::Text(u"style:font-style-name"),
    Row::Text(u"style:font-style-name-asian"),
    Row::Text(u"style:font-style-name-complex"),
    Row::Text(u"style:font-weight-asian"),
    Row::Text(u"style:font-weight-complex"),
    Row::Text(u"style:language-asian"),
    Row::Text(u"style:language-complex"),
    Row::Text(u"style:script-type"),
    Row::Text(u"style:text-combine"),
    Row::Text(u"style:text-combine-end-char"),
    Row::Text(u"style:text-combine-start-char"),
    Row::Text(u"style:text-emphasize"),
    Row::Text(u"style:text-line-through-mode"),
    Row::Text(u"style:text-line-through-style"),
    Row::Text(u"style:text-line-through-text"),
    Row::Text(u"style:text-line-through-text-style"),
    Row::Text(u"style:text-line-through-type"),
    Row::Text(u"style:text-line-through-width"),
    Row::Text(u"style:text-position"),
    Row::Text(u"style:text-rotation-scale"),
    Row::Text(u"style:text-underline-mode"),
    Row::Text(u"style:text-underline-style"),
    Row::Text(u"style:text-underline-type"),
    Row::Text(u"style:text-underline-width"),
    Row::Text(u"text:condition"),
    Row::Text(u"text:display"),
};
static_assert(sizeof kRows / sizeof kRows[0] == 72, "19 typed and 53 text-only attributes");

constexpr T::SFontNames kWestern{u"style:font-name",       u"fo:font-family",      u"style:font-family-generic",
                                 u"style:font-style-name", u"style:font-pitch",    u"style:font-charset",
                                 u"fo:font-size",          u"style:font-size-rel", u"fo:font-style",
                                 u"fo:font-weight"};
constexpr T::SFontNames kAsian{u"style:font-name-asian",           u"style:font-family-asian",
                               u"style:font-family-generic-asian", u"style:font-style-name-asian",
                               u"style:font-pitch-asian",          u"style:font-charset-asian",
                               u"style:font-size-asian",           u"style:font-size-rel-asian",
                               u"style:font-style-asian",          u"style:font-weight-asian"};
constexpr T::SFontNames kComplex{u"style:font-name-complex",           u"style:font-family-complex",
                                 u"style:font-family-generic-complex", u"style:font-style-name-complex",
                                 u"style:font-pitch-complex",          u"style:font-charset-complex",
                                 u"style:font-size-complex",           u"style:font-size-rel-complex",
                                 u"style:font-style-complex",          u"style:font-weight-complex"};
}  // namespace

std::span<const TAttributeRow<T>> T::AttributeRows() noexcept {
    return kRows;
}

// ---- font sizes ----

bool T::ResolveFontSize(const SFontNames& names, SFontInfo* out, bool inherit, int32_t family) {
    if (!out) return false;
    COOStyleElement* owning = GetOwningStyle();
    if (!owning) return false;
    if (family == -1) family = owning->GetFamilyId();
    if (family < 0) return false;

    // The elements whose sizes combine, nearest first: this one, then (while each has only
    // a percentage, a relative size or nothing) the nearest same-named element up the
    // chain. One budget of styles bounds the whole walk, so a cycle of parents ends.
    std::array<CXMLAttributesElement*, kMaxChainStyles> chain{};
    size_t count = 0;
    int32_t budget = kMaxChainStyles;
    CXMLAttributesElement* current = this;
    COOStyleElement* style = owning;
    while (count < chain.size()) {
        chain[count++] = current;
        SLengthValue own = kUnsetLength;
        const char16_t* sizeText = current->FindAttributeText(names.size);
        if (sizeText) {
            ParseLength(sizeText, &own);
            if (own.unit != kLengthPercent) break;  // absolute: the ancestors do not matter
        }
        if (!inherit || !style || budget <= 0) break;
        COOStyleElement* holder = nullptr;
        CXMLAttributesElement* next =
            style->FindChildInChainBudget(current->GetName(), family, true, nullptr, &holder, nullptr, true, budget);
        if (!next) break;
        current = next;
        style = holder;
    }

    // Apply from the farthest to the nearest.
    for (size_t i = count; i-- > 0;) {
        CXMLAttributesElement* element = chain[i];
        if (const char16_t* sizeText = element->FindAttributeText(names.size)) {
            SLengthValue size = kUnsetLength;
            ParseLength(sizeText, &size);
            if (size.unit == kLengthPercent)
                ScaleLength(out->size, size);
            else
                out->size = size;
        } else if (const char16_t* relText = element->FindAttributeText(names.sizeRel)) {
            SLengthValue rel = kUnsetLength;
            ParseLength(relText, &rel);
            AddLength(out->size, rel);
        }
    }
    return true;
}

bool T::GetFontSize(SFontInfo* out, bool inherit, bool, int32_t family) {
    return ResolveFontSize(kWestern, out, inherit, family);
}
bool T::GetAsianFontSize(SFontInfo* out, bool inherit, bool, int32_t family) {
    return ResolveFontSize(kAsian, out, inherit, family);
}
bool T::GetComplexFontSize(SFontInfo* out, bool inherit, bool, int32_t family) {
    return ResolveFontSize(kComplex, out, inherit, family);
}

// ---- font descriptions ----

bool T::FillFontInfo(const SFontNames& names, SFontInfo* out, bool inherit, bool clear, int32_t family) {
    if (!out) return false;
    GetString(names.fontName, &out->fontName, inherit, clear, family);
    GetString(names.fontFamily, &out->fontFamily, inherit, clear, family);
    GetKeyword(names.generic, &out->genericFamily, &ParseFontFamilyGeneric, inherit, clear, family);
    GetString(names.styleName, &out->fontStyleName, inherit, clear, family);
    GetKeyword(names.pitch, &out->pitch, &ParseFontPitch, inherit, clear, family);
    GetString(names.charset, &out->charset, inherit, clear, family);
    ResolveFontSize(names, out, inherit, family);
    if (out->size.value == 0.0f && clear) out->size = SLengthValue{12.0f, kLengthPt};
    out->language = 0;
    out->country = 0;
    GetKeyword(names.style, &out->fontStyle, &ParseFontStyle, inherit, clear, family);
    GetKeyword(names.weight, &out->fontWeight, &ParseFontWeight, inherit, clear, family);
    return true;
}

bool T::GetFontInfo(const char16_t*, void* d, bool inherit, bool clear, int32_t family) {
    return FillFontInfo(kWestern, static_cast<SFontInfo*>(d), inherit, clear, family);
}
bool T::GetAsianFontInfo(const char16_t*, void* d, bool inherit, bool clear, int32_t family) {
    return FillFontInfo(kAsian, static_cast<SFontInfo*>(d), inherit, clear, family);
}
bool T::GetComplexFontInfo(const char16_t*, void* d, bool inherit, bool clear, int32_t family) {
    return FillFontInfo(kComplex, static_cast<SFontInfo*>(d), inherit, clear, family);
}

// ---- the record table ----

bool T::FillPropertyRecord(SPropertyRecord* record, bool inherit, bool clear, int32_t family) {
    if (!record) return false;
    auto& r = static_cast<STextProperties&>(*record);
    CPropertyTable t(inherit, clear, family);
    t.Keyword(u"fo:font-variant", &r.fontVariant, &ParseFontVariant);
    t.Keyword(u"fo:text-transform", &r.textTransform, &ParseTextTransform);
    t.Color(u"fo:color", &r.color);
    t.Boolean(u"style:use-window-font-color", &r.useWindowFontColor);
    t.Boolean(u"style:text-outline", &r.textOutline);
    t.Keyword(u"style:text-line-through-type", &r.lineThroughType, &ParseLeaderType);
    t.Keyword(u"style:text-line-through-style", &r.lineThroughStyle, &ParseLineStyle);
    t.Keyword(u"style:text-line-through-width", &r.lineThroughWidth, &ParseLineWidth);
    t.Color(u"style:text-line-through-color", &r.lineThroughColor);
    t.String(u"style:text-line-through-text", &r.lineThroughText);
    t.String(u"style:text-line-through-text-style", &r.lineThroughTextStyle);
    t.TextPosition(u"style:text-position", &r.textPosition);
    t.Keyword(u"style:script-type", &r.scriptType, &ParseScriptType);
    t.Custom(u"NormalFontInfo", &r.westernFont, &T::GetFontInfo);
    t.Custom(u"AsianFontInfo", &r.asianFont, &T::GetAsianFontInfo);
    t.Custom(u"ComplexFontInfo", &r.complexFont, &T::GetComplexFontInfo);
    t.LetterSpacing(u"fo:letter-spacing", &r.letterSpacing);
    t.LetterSpacing(u"vtx:fixed-character-size", &r.fixedCharacterSize);
    t.Keyword(u"style:font-relief", &r.fontRelief, &ParseFontRelief);
    t.String(u"fo:text-shadow", &r.shadow);
    t.Keyword(u"style:text-underline-type", &r.underlineType, &ParseLeaderType);
    t.Keyword(u"style:text-underline-style", &r.underlineStyle, &ParseLineStyle);
    t.Keyword(u"style:text-underline-width", &r.underlineWidth, &ParseLineWidth);
    t.Color(u"style:text-underline-color", &r.underlineColor);
    t.Keyword(u"style:text-underline-mode", &r.underlineMode, &ParseLineMode);
    t.Keyword(u"style:text-line-through-mode", &r.lineThroughMode, &ParseLineMode);
    t.Boolean(u"style:letter-kerning", &r.letterKerning);
    t.Boolean(u"style:text-blinking", &r.textBlinking);
    t.Color(u"fo:background-color", &r.backgroundColor);
    t.Keyword(u"style:text-combine", &r.textCombine, &ParseTextCombine);
    t.String(u"style:text-combine-start-char", &r.combineStartChar);
    t.String(u"style:text-combine-end-char", &r.combineEndChar);
    t.TextEmphasize(u"style:text-emphasize", &r.emphasis);
    t.Length(u"style:text-scale", &r.textScale);
    t.Integer(u"style:text-rotation-angle", &r.textRotationAngle);
    t.Keyword(u"style:text-rotation-scale", &r.textRotationScale, &ParseTextRotationScale);
    t.Boolean(u"fo:hyphenate", &r.hyphenate);
    t.Integer(u"fo:hyphenation-remain-char-count", &r.hyphenationRemainCharCount);
    t.Integer(u"fo:hyphenation-push-char-count", &r.hyphenationPushCharCount);
    t.TextDisplay(u"DisplayText", &r.display);
    return ApplyPropertyTable(t.Rows(), t.Count());
}
