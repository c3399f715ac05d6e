// COOStyleTextProperties: the row table (typed attributes and the text record), font
// descriptions and font-size resolution.
#include "styles/Properties/TextProperties.h"

#include <array>

#include "styles/Elements/StyleElement.h"
#include "styles/Resolve/LengthArithmetic.h"
#include "styles/ValueParsers/KeywordParsers.h"

// Registers the class as a child of COOStylePropertiesElement in the runtime class system.
RUNTIME_CLASS_IMPLEMENT(COOStyleTextProperties, COOStylePropertiesElement)

namespace {
using T = COOStyleTextProperties;
using R = STextProperties;
using E = COOStylePropertiesElement;
using Row = TPropertyRow<T, STextProperties>;
// Rows of the text record. The three font-info Label rows use this class's own getters, which
// ignore the row name and read the ten attributes of one SFontNames set. The plain Text rows for
// font names, families, styles and weights below therefore only name their attributes, and their
// values reach the record through those getters. Font sizes have typed length fields for every
// script but no record link of their own.
constexpr Row kRows[] = {
    Row::Text(u"fo:font-variant").Get<&R::fontVariant, &E::GetFontVariant>(),
    Row::Text(u"fo:text-transform").Get<&R::textTransform, &E::GetTextTransform>(),
    Row::Color(u"fo:color", &T::m_color).Get<&R::color, &E::GetColor>(),
    Row::Bool(u"style:use-window-font-color", &T::m_useWindowFontColor).Get<&R::useWindowFontColor, &E::GetBoolean>(),
    Row::Bool(u"style:text-outline", &T::m_textOutline).Get<&R::textOutline, &E::GetBoolean>(),
    Row::Text(u"style:text-line-through-type").Get<&R::lineThroughType, &E::GetLineType>(),
    Row::Text(u"style:text-line-through-style").Get<&R::lineThroughStyle, &E::GetLineStyle>(),
    Row::Text(u"style:text-line-through-width").Get<&R::lineThroughWidth, &E::GetLineWidth>(),
    Row::Color(u"style:text-line-through-color", &T::m_lineThroughColor).Get<&R::lineThroughColor, &E::GetColor>(),
    Row::Text(u"style:text-line-through-text").Get<&R::lineThroughText, &E::GetString>(),
    Row::Text(u"style:text-line-through-text-style").Get<&R::lineThroughTextStyle, &E::GetString>(),
    Row::Text(u"style:text-position").Get<&R::textPosition, &E::GetTextPosition>(),
    Row::Text(u"style:script-type").Get<&R::scriptType, &E::GetScriptType>(),
    Row::Label(u"NormalFontInfo").Get<&R::westernFont, &T::GetFontInfo>(),
    Row::Label(u"AsianFontInfo").Get<&R::asianFont, &T::GetAsianFontInfo>(),
    Row::Label(u"ComplexFontInfo").Get<&R::complexFont, &T::GetComplexFontInfo>(),
    Row::Text(u"fo:letter-spacing").Get<&R::letterSpacing, &E::GetLetterSpacing>(),
    Row::Text(u"vtx:fixed-character-size").Get<&R::fixedCharacterSize, &E::GetLetterSpacing>(),
    Row::Text(u"style:font-relief").Get<&R::fontRelief, &E::GetFontRelief>(),
    Row::Text(u"fo:text-shadow").Get<&R::shadow, &E::GetString>(),
    Row::Text(u"style:text-underline-type").Get<&R::underlineType, &E::GetLineType>(),
    Row::Text(u"style:text-underline-style").Get<&R::underlineStyle, &E::GetLineStyle>(),
    Row::Text(u"style:text-underline-width").Get<&R::underlineWidth, &E::GetLineWidth>(),
    Row::Color(u"style:text-underline-color", &T::m_underlineColor).Get<&R::underlineColor, &E::GetColor>(),
    Row::Text(u"style:text-underline-mode").Get<&R::underlineMode, &E::GetLineMode>(),
    Row::Text(u"style:text-line-through-mode").Get<&R::lineThroughMode, &E::GetLineMode>(),
    Row::Bool(u"style:letter-kerning", &T::m_letterKerning).Get<&R::letterKerning, &E::GetBoolean>(),
    Row::Bool(u"style:text-blinking", &T::m_textBlinking).Get<&R::textBlinking, &E::GetBoolean>(),
    Row::Color(u"fo:background-color", &T::m_backgroundColor).Get<&R::backgroundColor, &E::GetColor>(),
    Row::Text(u"style:text-combine").Get<&R::textCombine, &E::GetTextCombine>(),
    Row::Text(u"style:text-combine-start-char").Get<&R::combineStartChar, &E::GetString>(),
    Row::Text(u"style:text-combine-end-char").Get<&R::combineEndChar, &E::GetString>(),
    Row::Text(u"style:text-emphasize").Get<&R::emphasis, &E::GetTextEmphasize>(),
    Row::Length(u"style:text-scale", &T::m_textScale).Get<&R::textScale, &E::GetLength>(),
    Row::Int(u"style:text-rotation-angle", &T::m_textRotationAngle).Get<&R::textRotationAngle, &E::GetInteger>(),
    Row::Text(u"style:text-rotation-scale").Get<&R::textRotationScale, &E::GetTextRotationScale>(),
    Row::Bool(u"fo:hyphenate", &T::m_hyphenate).Get<&R::hyphenate, &E::GetBoolean>(),
    Row::Int(u"fo:hyphenation-remain-char-count", &T::m_hyphenationRemainCharCount)
        .Get<&R::hyphenationRemainCharCount, &E::GetInteger>(),
    Row::Int(u"fo:hyphenation-push-char-count", &T::m_hyphenationPushCharCount)
        .Get<&R::hyphenationPushCharCount, &E::GetInteger>(),
    Row::Label(u"DisplayText").Get<&R::display, &E::GetTextDisplay>(),
    Row::Length(u"fo:font-size", &T::m_fontSize),
    Row::Length(u"style:font-size-asian", &T::m_fontSizeAsian),
    Row::Length(u"style:font-size-complex", &T::m_fontSizeComplex),
    Row::Length(u"style:font-size-rel", &T::m_fontSizeRel),
    Row::Length(u"style:font-size-rel-asian", &T::m_fontSizeRelAsian),
    Row::Length(u"style:font-size-rel-complex", &T::m_fontSizeRelComplex),
    Row::Text(u"fo:country"),
    Row::Text(u"fo:font-family"),
    Row::Text(u"fo:font-style"),
    Row::Text(u"fo:font-weight"),
    Row::Text(u"fo:language"),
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
    Row::Text(u"style:font-style-asian"),
    Row::Text(u"style:font-style-complex"),
    Row::Text(u"style:font-style-name"),
    Row::Text(u"style:font-style-name-asian"),
    Row::Text(u"style:font-style-name-complex"),
    Row::Text(u"style:font-weight-asian"),
    Row::Text(u"style:font-weight-complex"),
    Row::Text(u"style:language-asian"),
    Row::Text(u"style:language-complex"),
    Row::Text(u"text:condition"),
    Row::Text(u"text:display"),
};
static_assert(RowsAreSound(kRows));

// Attribute names of the Western font description, in SFontNames member order: name, family,
// generic family, style name, pitch, charset, size, relative size, style, weight. Four of them
// carry the fo: prefix.
constexpr T::SFontNames kWestern{u"style:font-name",       u"fo:font-family",      u"style:font-family-generic",
                                 u"style:font-style-name", u"style:font-pitch",    u"style:font-charset",
                                 u"fo:font-size",          u"style:font-size-rel", u"fo:font-style",
                                 u"fo:font-weight"};
// Same order with an -asian suffix; kComplex below uses -complex, so a single ResolveFontSize or
// FillFontInfo serves all three scripts.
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

std::span<const Row> T::PropertyRows() noexcept {
    return kRows;
}

// ---- font sizes ----

bool T::ResolveFontSize(const SFontNames& names, SFontInfo* out, bool inherit, int32_t family) {
    // A null out fails before the owning style is looked up, so nothing is touched.
    if (!out) return false;
    COOStyleElement* owning = GetOwningStyle();
    if (!owning) return false;
    // A family of -1 means the owning style's family. Any value still negative after that ends the
    // call with false and leaves out unchanged.
    if (family == -1) family = owning->GetFamilyId();
    if (family < 0) return false;

    // The elements whose sizes combine, nearest first: this one, then (while each has only
    // a percentage, a relative size or nothing) the nearest same-named element up the
    // chain. One budget of styles bounds the whole walk, so a cycle of parents ends.
    std::array<CXMLAttributesElement*, kMaxChainStyles> chain{};
    // chain.size() equals kMaxChainStyles, so the array caps the number of gathered elements as
    // well as the budget.
    size_t count = 0;
    int32_t budget = kMaxChainStyles;
    CXMLAttributesElement* current = this;
    COOStyleElement* style = owning;
    while (count < chain.size()) {
        // Each element is stored before its own size is checked. This way the element whose
        // absolute size stops the walk is part of the chain and becomes the base the nearer
        // elements apply to.
        chain[count++] = current;
        SLengthValue own = kUnsetLength;
        const char16_t* sizeText = current->FindAttributeText(names.size);
        if (sizeText) {
            ParseLength(sizeText, &own);
            if (own.unit != kLengthPercent) break;  // absolute: the ancestors do not matter
        }
        // Without inherit only this element is used; a null style or a spent budget ends the walk
        // with what has been gathered so far.
        if (!inherit || !style || budget <= 0) break;
        COOStyleElement* holder = nullptr;
        // Looks from style for the nearest element with the same name as current. holder receives
        // the style where it was found, and that style becomes the starting point of the next
        // step.
        CXMLAttributesElement* next =
            style->FindChildInChainBudget(current->GetName(), family, true, nullptr, &holder, nullptr, true, budget);
        // No such ancestor means the size out already holds becomes the base for the farthest
        // gathered element.
        if (!next) break;
        current = next;
        style = holder;
    }

    // Apply from the farthest to the nearest.
    for (size_t i = count; i-- > 0;) {
        // Worked trace: this element has fo:font-size 150% and its parent has 12pt. The walk
        // stores this element, sees a percentage and goes on, then stores the parent and stops at
        // its absolute size, so count is 2. Applying from the far end sets out->size to 12pt, then
        // scales it by 150%.
        CXMLAttributesElement* element = chain[i];
        if (const char16_t* sizeText = element->FindAttributeText(names.size)) {
            SLengthValue size = kUnsetLength;
            ParseLength(sizeText, &size);
            // A percentage scales the running size and an absolute size replaces it. A size
            // attribute wins over a relative one on the same element, which is read only when no
            // size attribute exists.
            if (size.unit == kLengthPercent)
                ScaleLength(out->size, size);
            else
                out->size = size;
        } else if (const char16_t* relText = element->FindAttributeText(names.sizeRel)) {
            SLengthValue rel = kUnsetLength;
            ParseLength(relText, &rel);
            // A relative size is added to the running size. With a parent of 10pt and only a
            // relative size of 2pt on this element, the walk passes this element and stops at the
            // parent; out->size becomes 10pt and then gets 2pt added.
            AddLength(out->size, rel);
        }
    }
    // Also true when no gathered element had any size, leaving out->size as it came in.
    return true;
}

// The unnamed clear argument is ignored because size resolution never clears, and family is passed
// on as given, so -1 still means the owning style's family.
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
    // Each getter receives inherit, clear and family unchanged. Their results are ignored, so one
    // failing field does not stop the others.
    GetString(names.fontName, &out->fontName, inherit, clear, family);
    GetString(names.fontFamily, &out->fontFamily, inherit, clear, family);
    GetFontFamilyGeneric(names.generic, &out->genericFamily, inherit, clear, family);
    GetString(names.styleName, &out->fontStyleName, inherit, clear, family);
    GetFontPitch(names.pitch, &out->pitch, inherit, clear, family);
    GetString(names.charset, &out->charset, inherit, clear, family);
    // The size comes from the shared chain resolver; its false result for a missing owning style
    // or a negative family is ignored here as well.
    ResolveFontSize(names, out, inherit, family);
    // Only with clear set does a size of exactly 0 fall back to 12pt; otherwise a zero size is
    // left as resolved.
    if (out->size.value == 0.0f && clear) out->size = SLengthValue{12.0f, kLengthPt};
    // Language and country are always reset to 0 whatever inherit or clear say; this method reads
    // no language or country attribute.
    out->language = 0;
    out->country = 0;
    GetFontStyle(names.style, &out->fontStyle, inherit, clear, family);
    GetFontWeight(names.weight, &out->fontWeight, inherit, clear, family);
    return true;
}

// The row's name argument is ignored; the script is fixed by the SFontNames set each wrapper
// passes.
bool T::GetFontInfo(const char16_t*, SFontInfo* d, bool inherit, bool clear, int32_t family) {
    return FillFontInfo(kWestern, d, inherit, clear, family);
}
bool T::GetAsianFontInfo(const char16_t*, SFontInfo* d, bool inherit, bool clear, int32_t family) {
    return FillFontInfo(kAsian, d, inherit, clear, family);
}
bool T::GetComplexFontInfo(const char16_t*, SFontInfo* d, bool inherit, bool clear, int32_t family) {
    return FillFontInfo(kComplex, d, inherit, clear, family);
}
