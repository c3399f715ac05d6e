// The paginator's fonts: see FontCache.h.
#include "layout/Fonts/FontCache.h"

#include <algorithm>
#include <cmath>

#include "XMLlib/Tree/XMLElementBase.h"
#include "layout/Fonts/FreeTypeMeasurer.h"
#include "styles/Resolve/StyleRecords.h"
#include "styles/ValueParsers/Twips.h"

namespace {

int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// True for the units that are absolute lengths (a percentage, a star share or no unit
// gives no length here).
bool IsAbsolute(const SLengthValue& length) {
    return (length.unit >= kLengthCm && length.unit <= kLengthMi) || length.unit == kLengthPx;
}

// A length in twips times `factor`, computed in double precision from the float and
// truncated toward zero (so 0.1in gives 144 twips and 144000 thousandths).
int32_t ScaledTwips(const SLengthValue& length, int32_t factor) {
    // The value and scale multiply in double precision, so a float that sits just above a whole
    // twip still truncates to it. A non-finite result gives 0, and the clamp before the int64 cast
    // keeps that conversion in range.
    if (!IsAbsolute(length)) return 0;
    const STwipsRatio ratio = kTwipsPerUnit[length.unit];
    const double v = static_cast<double>(length.value) * factor * static_cast<double>(ratio.numerator) /
                     static_cast<double>(ratio.denominator);
    if (!std::isfinite(v)) return 0;
    return Saturate(static_cast<int64_t>(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// The face a font-face declaration of `name` names: its svg:font-family (without one pair
// of surrounding quotes), else its style:name; `name` itself when there is none.
std::u16string DeclaredFace(CXMLElementBase* decls, const char16_t* name) {
    // The first declaration whose style:name equals `name` decides. Quotes are stripped only when
    // both ends carry the same quote character, so "'Foo Bar'" gives Foo Bar. A family that is
    // empty after stripping falls back to the style:name.
    if (decls) {
        for (int32_t i = 0; i < decls->GetChildCount(); ++i) {
            CXMLElementBase* face = decls->GetChild(static_cast<uint32_t>(i));
            const char16_t* faceName = nullptr;
            if (!face || !face->GetAttribute(u"style:name", &faceName) || !faceName) continue;
            if (std::u16string_view(faceName) != name) continue;
            const char16_t* family = nullptr;
            if (face->GetAttribute(u"svg:font-family", &family) && family && *family) {
                std::u16string text(family);
                if (text.size() >= 2 && (text.front() == u'\'' || text.front() == u'"') && text.back() == text.front())
                    text = text.substr(1, text.size() - 2);
                if (!text.empty()) return text;
            }
            return faceName;
        }
    }
    return name;
}

}  // namespace

// ---- COPFont ----

COPFont::COPFont(const SOPFontKey& key, COPFontCache& cache, std::unique_ptr<IOPFontHandle> handle)
    : m_key(key), m_cache(&cache), m_handle(std::move(handle)) {}

// Null when the measurer makes no handle. A new font becomes the cache's current font at once.
std::unique_ptr<COPFont> COPFont::Create(const SOPFontKey& key, COPFontCache& cache) {
    std::unique_ptr<IOPFontHandle> handle = cache.GetMeasurer().CreateFont(key.logFont);
    if (!handle) return nullptr;
    std::unique_ptr<COPFont> font(new COPFont(key, cache, std::move(handle)));
    cache.Select(font.get());
    return font;
}

// Selects this font in the cache first when another is current. `height` is filled even when
// nothing is measured.
int32_t COPFont::MeasureText(const char16_t* text, int32_t count, int32_t* height, int32_t* advances) {
    if (m_cache->GetCurrentFont() != this) m_cache->Select(this);
    if (height) *height = GetMetrics().height;
    if (count <= 0 || !text) return 0;
    const int64_t n = count;
    const int64_t fixed = m_key.fixedWidthMilli;
    const int64_t spacing = m_key.letterSpacingMilli;

    // With a fixed width, each advance is the difference of truncated running totals, so the
    // advances add up exactly to the returned width. For 1500 thousandths and two characters the
    // advances are 1 and 2, and the width is 3.
    if (fixed != 0 && !advances) return Saturate(n * fixed / 1000);
    if (fixed != 0) {
        for (int64_t i = 0; i < n; ++i) advances[i] = Saturate((i + 1) * fixed / 1000 - i * fixed / 1000);
        return Saturate(n * fixed / 1000);
    }
    // A negative extent from the handle counts as a failed measure and gives 0.
    if (!advances) {
        const int64_t width = m_handle->GetExtents(text, count, nullptr);
        if (width < 0) return 0;
        return Saturate(width + n * spacing / 1000);
    }
    // The extents buffer only grows and is reused by later calls. Letter spacing is spread over
    // the advances by the same running-total rule as the fixed width.
    if (m_extents.size() < static_cast<size_t>(count)) m_extents.resize(static_cast<size_t>(count));
    const int64_t width = m_handle->GetExtents(text, count, m_extents.data());
    if (width < 0) return 0;
    int64_t previous = 0;
    for (int64_t i = 0; i < n; ++i) {
        advances[i] = Saturate(m_extents[i] - previous + ((i + 1) * spacing / 1000 - i * spacing / 1000));
        previous = m_extents[i];
    }
    return Saturate(width + n * spacing / 1000);
}

// ---- COPFontCache ----

COPFontCache::COPFontCache(IOPTextMeasurer* measurer) : m_measurer(measurer) {}

// The current-font pointer is cleared before the fonts it may point at are freed.
COPFontCache::~COPFontCache() {
    m_current = nullptr;
    m_fonts.clear();
}

// Without a measurer given at construction, the FreeType measurer's single instance is taken on
// first use.
IOPTextMeasurer& COPFontCache::GetMeasurer() {
    if (!m_measurer) m_measurer = &CFreeTypeMeasurer::Instance();
    return *m_measurer;
}

// Fonts are bucketed by the key's CRC, and SameFontKey tells apart keys whose CRCs collide. Each
// font is owned through a unique_ptr, so the returned pointer outlives later growth of the bucket.
COPFont* COPFontCache::GetFont(const SOPFontKey& key) {
    std::vector<std::unique_ptr<COPFont>>& bucket = m_fonts[FontKeyCrc(key)];
    for (const std::unique_ptr<COPFont>& font : bucket)
        if (SameFontKey(font->GetKey(), key)) return font.get();
    std::unique_ptr<COPFont> font = COPFont::Create(key, *this);
    if (!font) return nullptr;
    bucket.push_back(std::move(font));
    ++m_count;
    return bucket.back().get();
}

// The key is cleared first, so a false return can leave it partly filled; callers drop it then.
// scriptType 1 takes the Asian font, 2 the complex font, any other value the western font.
bool COPFontCache::KeyFromStyle(const SResolvedStyle* style, CXMLElementBase* fontFaceDecls, SOPFontKey& key) {
    ClearFontKey(key);
    const STextProperties* text = style ? style->Text() : nullptr;
    if (!text) return false;
    const SFontInfo& info =
        text->scriptType == 1 ? text->asianFont : (text->scriptType == 2 ? text->complexFont : text->westernFont);

    if (!text->letterSpacing.normal) {
        key.letterSpacing = ScaledTwips(text->letterSpacing.spacing, 1);
        key.letterSpacingMilli = ScaledTwips(text->letterSpacing.spacing, 1000);
    }
    if (!text->fixedCharacterSize.normal) {
        key.fixedWidth = ScaledTwips(text->fixedCharacterSize.spacing, 1);
        key.fixedWidthMilli = ScaledTwips(text->fixedCharacterSize.spacing, 1000);
    }

    std::u16string face;
    // A font name is resolved through the font-face declarations. Otherwise the family is used,
    // with the style added to the face name.
    if (info.fontName.Get() && *info.fontName.Get()) {
        face = DeclaredFace(fontFaceDecls, info.fontName.Get());
    } else if (info.fontFamily.Get() && *info.fontFamily.Get()) {
        face = info.fontFamily.Get();
        if (info.fontStyle == 1) face += u" Italic";
        if (info.fontStyle == 2) face += u"Oblique";
    }
    if (face.empty()) face = u"Courier New";
    SetFontKeyFace(key, face.c_str(), face.size());

    // The pitch fills the low nibble and the generic family the high nibble.
    key.logFont.lfPitchAndFamily = static_cast<uint8_t>((info.pitch & 0x0F) | (info.genericFamily & 0xF0));
    key.logFont.lfCharSet = kDefaultCharset;
    key.logFont.lfItalic = info.fontStyle == 1 || info.fontStyle == 2 ? 1 : 0;

    // A size without an absolute unit gives no font. A percentage text-position scale shrinks the
    // height: 240 twips at 58% becomes 139.
    if (!IsAbsolute(info.size)) return false;
    int64_t height = LengthToTwips(info.size);
    if (text->textPosition.scaled && text->textPosition.scale.unit == kLengthPercent)
        height = static_cast<int64_t>(static_cast<double>(height) * text->textPosition.scale.value / 100.0);
    if (height <= 0) return false;
    // The height is negative as a character height, clamped to the int32 range.
    key.logFont.lfHeight = -Saturate(height);
    key.logFont.lfWeight = info.fontWeight;
    key.textScale = text->textScale.value;
    return true;
}

COPFont* COPFontCache::FontFromStyle(const SResolvedStyle* style, CXMLElementBase* fontFaceDecls) {
    SOPFontKey key;
    if (!KeyFromStyle(style, fontFaceDecls, key)) return nullptr;
    return GetFont(key);
}

// Only the face, height and charset are set; every other key field stays cleared.
COPFont* COPFontCache::FontByName(std::u16string_view face, int32_t twips) {
    SOPFontKey key;
    ClearFontKey(key);
    SetFontKeyFace(key, face.data(), face.size());
    key.logFont.lfHeight = -twips;
    key.logFont.lfCharSet = kDefaultCharset;
    return GetFont(key);
}
