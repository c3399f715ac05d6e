// COPFontCache and COPFont: the paginator's fonts, made once per distinct description.
//
// A font is keyed by its 112-byte description (FontKey.h) and found by the description's
// CRC-32; on a hash hit the full description is compared too, so two descriptions whose
// CRCs collide get two fonts. Fonts are never evicted while the cache lives.
//
// A font is derived from a resolved text style (FontFromStyle): the script's font
// description, letter spacing and fixed character width, the face name (style:font-name,
// else fo:font-family with " Italic" or "Oblique" for the font style, else "Courier New"),
// pitch and generic family, height and weight. Measuring (COPFont::MeasureText) adds the
// fixed width or the letter spacing to what the text measurer gives.
//
// The cache keeps a "current font", the one the last measurement used (GetCurrentFont);
// the layout clears it at the end of every page (ResetSelection).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layout/Fonts/FontKey.h"
#include "layout/Fonts/TextMeasurer.h"

class COPFontCache;
class CXMLElementBase;
struct SResolvedStyle;

class COPFont {
public:
    // Makes the platform font of `key` through the cache's measurer and selects it.
    static std::unique_ptr<COPFont> Create(const SOPFontKey& key, COPFontCache& cache);

    // Measures `count` code units. `height` (may be null) receives the font's height;
    // `advances` (may be null; else `count` entries) the advance of each unit in twips.
    // Returns the width in twips (saturated at the 32-bit limit), 0 for no text or when
    // the text cannot be measured. All sums are 64-bit; divisions truncate toward zero.
    int32_t MeasureText(const char16_t* text, int32_t count, int32_t* height, int32_t* advances);

    const SOPFontKey& GetKey() const noexcept { return m_key; }
    const SOPTextMetrics& GetMetrics() const noexcept { return m_handle->GetMetrics(); }
    int32_t GetHeight() const noexcept { return GetMetrics().height; }
    int32_t GetAscent() const noexcept { return GetMetrics().ascent; }
    int32_t GetDescent() const noexcept { return GetMetrics().descent; }
    // The family the font really uses.
    std::u16string GetFamilyName() const { return m_handle->GetFamilyName(); }
    COPFontCache* GetCache() const noexcept { return m_cache; }

private:
    COPFont(const SOPFontKey& key, COPFontCache& cache, std::unique_ptr<IOPFontHandle> handle);

    SOPFontKey m_key;
    COPFontCache* m_cache;
    std::unique_ptr<IOPFontHandle> m_handle;
    std::vector<int64_t> m_extents;  // scratch for cumulative extents
};

class COPFontCache {
public:
    // `measurer` (not owned; must outlive the cache): null takes the process's FreeType
    // measurer, made on the first font.
    explicit COPFontCache(IOPTextMeasurer* measurer = nullptr);
    ~COPFontCache();
    COPFontCache(const COPFontCache&) = delete;
    COPFontCache& operator=(const COPFontCache&) = delete;

    // The font of `key`, made on a miss; null only when no font can be made.
    COPFont* GetFont(const SOPFontKey& key);
    // The font of a resolved style (see the top); null without a style or text properties,
    // or for a font size that is a percentage or has no unit. `fontFaceDecls` (may be null)
    // is the document's office:font-face-decls.
    COPFont* FontFromStyle(const SResolvedStyle* style, CXMLElementBase* fontFaceDecls);
    // A font of only a face and a height in twips.
    COPFont* FontByName(std::u16string_view face, int32_t twips);

    // The key FontFromStyle would use; false when the style gives no font.
    static bool KeyFromStyle(const SResolvedStyle* style, CXMLElementBase* fontFaceDecls, SOPFontKey& key);

    // The font the last measurement used (null after ResetSelection).
    COPFont* GetCurrentFont() const noexcept { return m_current; }
    void Select(COPFont* font) noexcept { m_current = font; }
    // At the end of a page: no font is current, so the next measurement selects its own.
    void ResetSelection() noexcept { m_current = nullptr; }

    size_t GetFontCount() const noexcept { return m_count; }
    IOPTextMeasurer& GetMeasurer();

private:
    IOPTextMeasurer* m_measurer;
    std::map<uint32_t, std::vector<std::unique_ptr<COPFont>>> m_fonts;
    size_t m_count = 0;
    COPFont* m_current = nullptr;
};
