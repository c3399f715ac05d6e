// Text measurement on FreeType and fontconfig: see FreeTypeMeasurer.h.
#include "layout/Fonts/FreeTypeMeasurer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text_codec.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Fontconfig keeps a few allocations of its own for the life of the process (its caches
// of configuration and matching); they are none of ours, so the leak checker is told to
// ignore what fontconfig allocates on our calls.
#define NIMBREL_FONTCONFIG_SCOPE __lsan::ScopedDisabler lsanScope
#else
#define NIMBREL_FONTCONFIG_SCOPE
#endif

using nimbrel::platform::Utf16ToUtf8;
using nimbrel::platform::Utf8ToUtf16;

namespace {

constexpr uint32_t kPageBits = 8;
constexpr uint32_t kPageSize = 1u << kPageBits;
// Enough pages for every code point below 0x110000: 0x110000 >> 8 gives 4352 pages of 256 code
// points each.
constexpr uint32_t kPageCount = 0x110000u >> kPageBits;
constexpr uint32_t kReplacement = 0xFFFD;

// Only ASCII letters are folded; every other byte must match exactly, so family names compare
// case-insensitively only in their ASCII part.
bool SameAsciiNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool EndsWith(const std::u16string& text, std::u16string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// x × numerator / denominator for x >= 0, rounded to nearest, without 64-bit overflow.
int64_t ScaleRounded(int64_t x, int64_t numerator, int64_t denominator) {
    // Splitting x into whole multiples and a remainder keeps the products small: for x = 1000,
    // numerator 240 and denominator 2048, whole is 0 and (240000 + 1024) / 2048 gives 117, the
    // nearest to 117.19.
    const int64_t whole = x / denominator;
    const int64_t rest = x % denominator;
    return whole * numerator + (rest * numerator + denominator / 2) / denominator;
}

// The families of a pattern, in order.
std::vector<std::string> Families(FcPattern* pattern) {
    std::vector<std::string> out;
    FcChar8* value = nullptr;
    // Reads the FC_FAMILY values by index until fontconfig reports no further one.
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        out.emplace_back(reinterpret_cast<const char*>(value));
    return out;
}

// The generic name of a record's pitch-and-family bits, or null.
const char* GenericName(uint8_t pitchAndFamily) {
    // The family bits decide first; only a record with no known family falls back to its pitch,
    // where fixed pitch still means monospace.
    switch (pitchAndFamily & 0xF0) {
        case kFamilyRoman: return "serif";
        case kFamilySwiss: return "sans-serif";
        case kFamilyModern: return "monospace";
        case kFamilyScript: return "cursive";
        case kFamilyDecorative: return "fantasy";
        default: return (pitchAndFamily & 0x03) == kPitchFixed ? "monospace" : nullptr;
    }
}

}  // namespace

// ---- faces ----

struct CFreeTypeMeasurer::SFace {
    std::string file;
    int index = 0;
    std::u16string family;
    FT_Face face = nullptr;
    bool tried = false;  // a load was attempted
    int32_t unitsPerEm = 0;
    int32_t ascent = 0;  // design units
    int32_t descent = 0;  // design units, positive
    int32_t lineGap = 0;
    int32_t averageWidth = 0;
    int32_t maxAdvance = 0;
    std::vector<std::unique_ptr<int32_t[]>> pages;  // advances by code point, design units

    bool Load(FT_Library library) {
        // One load attempt per face: after a failure every later call returns false without
        // reopening the file.
        if (tried) return face != nullptr;
        tried = true;
        if (FT_New_Face(library, file.c_str(), index, &face) != 0) {
            face = nullptr;
            return false;
        }
        if (face->units_per_EM == 0) {  // a bitmap-only face has no design units
            FT_Done_Face(face);
            face = nullptr;
            return false;
        }
        unitsPerEm = face->units_per_EM;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // The metrics a desktop measures with: the Windows ascent and descent of the OS/2
        // table where the font has them, else the face's own.
        if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
            ascent = os2->usWinAscent;
            descent = os2->usWinDescent;
            // Only this branch reads an average width; the other leaves zero for the fallback
            // below.
            averageWidth = os2->xAvgCharWidth;
        } else {
            ascent = face->ascender;
            descent = -face->descender;
        }
        const int32_t hheaHeight = face->ascender - face->descender;
        // The expression reduces to the face's line height minus the chosen ascent plus descent,
        // never below zero: a height of 2400 with ascent 1854 and descent 434 leaves a gap of 112.
        lineGap = std::max(0, face->height - hheaHeight - ((ascent + descent) - hheaHeight));
        maxAdvance = face->max_advance_width;
        if (averageWidth <= 0) averageWidth = maxAdvance / 2;
        // Only the table of null page pointers is made here; Advance fills each page when it is
        // first touched.
        pages.resize(kPageCount);
        return true;
    }

    int32_t Advance(uint32_t cp) {
        // Code points past Unicode and lone surrogates are measured as U+FFFD.
        if (cp >= 0x110000u || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        std::unique_ptr<int32_t[]>& page = pages[cp >> kPageBits];
        if (!page) {
            // A missing page is filled in full in one pass, so every later lookup in it is one
            // index.
            page = std::make_unique<int32_t[]>(kPageSize);
            const uint32_t base = cp & ~(kPageSize - 1);
            for (uint32_t i = 0; i < kPageSize; ++i) {
                const uint32_t c = base + i;
                FT_Fixed advance = 0;
                if (c >= 0xD800 && c <= 0xDFFF) {
                    page[i] = 0;
                    continue;
                }
                // A character the face lacks maps to glyph 0 and gets that glyph's advance; a
                // failed advance query gives zero.
                const FT_UInt glyph = FT_Get_Char_Index(face, c);
                if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
                page[i] = static_cast<int32_t>(advance);
            }
        }
        return page[cp & (kPageSize - 1)];
    }
};

namespace {

// A font handle over a shared face: it holds the size in twips and metrics scaled once at
// construction, while the face and its advance pages belong to the measurer.
class CFreeTypeFont final : public IOPFontHandle {
public:
    // `face` null: built-in proportions.
    CFreeTypeFont(CFreeTypeMeasurer::SFace* face, const SOPLogFont& logFont, std::u16string family)
        : m_face(face), m_family(std::move(family)) {
        // The em is the absolute height, so a positive lfHeight is taken the same as a negative
        // one; zero becomes 240 twips.
        const int64_t h = logFont.lfHeight;
        m_em = h < 0 ? -h : h;
        if (m_em == 0) m_em = 240;  // the default size, 12 pt
        if (m_face) {
            m_upem = m_face->unitsPerEm;
        } else {
            // Built-in proportions in thousandths of an em.
            m_upem = 1000;
        }
        const int32_t ascent = m_face ? m_face->ascent : 800;
        const int32_t descent = m_face ? m_face->descent : 200;
        m_metrics.ascent = Scale(ascent);
        m_metrics.descent = Scale(descent);
        m_metrics.height = m_metrics.ascent + m_metrics.descent;
        // Leading above the em inside the font's height; zero when ascent plus descent does not
        // exceed the em.
        m_metrics.internalLeading = std::max<int32_t>(0, m_metrics.height - static_cast<int32_t>(m_em));
        m_metrics.externalLeading = m_face ? Scale(m_face->lineGap) : 0;
        m_metrics.averageCharWidth = Scale(m_face ? m_face->averageWidth : 500);
        m_metrics.maxCharWidth = Scale(m_face ? m_face->maxAdvance : 500);
        m_metrics.weight = logFont.lfWeight ? logFont.lfWeight : 400;
        m_metrics.italic = logFont.lfItalic != 0;
        m_metrics.pitchAndFamily = logFont.lfPitchAndFamily;
    }

    const SOPTextMetrics& GetMetrics() const noexcept override { return m_metrics; }
    std::u16string GetFamilyName() const override { return m_family; }

    int64_t GetExtents(const char16_t* text, int32_t count, int64_t* cumulative) override {
        // A non-positive count returns 0 before the text is checked, so only a null text with
        // units to measure gives -1.
        if (count <= 0) return 0;
        if (!text) return -1;
        int64_t units = 0;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t cp = text[i];
            bool pair = false;
            // A high surrogate followed by a low one is decoded to one code point: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                pair = true;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = kReplacement;
            }
            // Without a face every code point is half an em.
            units += m_face ? m_face->Advance(cp) : 500;
            // Each position is scaled from the running sum in design units, so rounding errors
            // never add up along the run: three advances of 500 at em 240 and 1000 units per em
            // give 120, 240 and 360.
            if (cumulative) cumulative[i] = ScaleRounded(units, m_em, m_upem);
            if (pair) {
                ++i;  // the second unit of the pair adds nothing
                // Repeating the previous extent keeps one entry per code unit.
                if (cumulative) cumulative[i] = cumulative[i - 1];
            }
        }
        return ScaleRounded(units, m_em, m_upem);
    }

private:
    int32_t Scale(int32_t designUnits) const {
        // Negative design units are scaled by magnitude and negated, so rounding is symmetric
        // around zero; the result is clamped into 32 bits.
        const int64_t v = designUnits < 0 ? -ScaleRounded(-static_cast<int64_t>(designUnits), m_em, m_upem)
                                          : ScaleRounded(designUnits, m_em, m_upem);
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }

    CFreeTypeMeasurer::SFace* m_face;
    std::u16string m_family;
    int64_t m_em = 240;
    int64_t m_upem = 1000;
    SOPTextMetrics m_metrics;
};

}  // namespace

// ---- the measurer ----

CFreeTypeMeasurer& CFreeTypeMeasurer::Instance() {
    // Never destroyed: fonts made from it may outlive static destruction order.
    static CFreeTypeMeasurer* instance = new CFreeTypeMeasurer();
    return *instance;
}

CFreeTypeMeasurer::CFreeTypeMeasurer() {
    FT_Library library = nullptr;
    // When FreeType fails to start, m_library stays null and GetFace returns null for every
    // choice, so every font gets built-in proportions.
    if (FT_Init_FreeType(&library) == 0) m_library = library;
    NIMBREL_FONTCONFIG_SCOPE;
    // A null configuration makes Choose return at once with an empty file.
    m_config = FcInitLoadConfigAndFonts();
}

CFreeTypeMeasurer::SFaceChoice CFreeTypeMeasurer::Choose(const SOPLogFont& logFont) {
    SFaceChoice choice;
    size_t length = 0;
    while (length < SOPLogFont::kFaceChars && logFont.lfFaceName[length]) ++length;
    std::u16string face(logFont.lfFaceName, length);
    int slant = FC_SLANT_ROMAN;
    // Both suffixes are seven characters long; after Oblique any spaces before it are trimmed too,
    // so a name ending in " Oblique" loses the space as well.
    if (EndsWith(face, u" Italic")) {
        face.resize(face.size() - 7);
        slant = FC_SLANT_ITALIC;
    } else if (EndsWith(face, u"Oblique")) {
        face.resize(face.size() - 7);
        while (!face.empty() && face.back() == u' ') face.pop_back();
        slant = FC_SLANT_OBLIQUE;
    }
    // The italic flag adds italic only when the name gave no slant, so a name's Oblique stays
    // oblique.
    if (logFont.lfItalic && slant == FC_SLANT_ROMAN) slant = FC_SLANT_ITALIC;
    choice.slant = slant;
    auto* config = static_cast<FcConfig*>(m_config);
    if (!config) return choice;

    // Matches a pattern of one family (or none); true with the choice filled when the
    // match is acceptable (`strict`: the family or one of its configured aliases).
    auto match = [&](const std::string& family, bool strict) -> bool {
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return false;
        if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_SLANT, slant);
        // Weight is added only when given, clamped to 1..1000 and converted from the OpenType
        // scale.
        if (logFont.lfWeight > 0)
            FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(logFont.lfWeight, 1, 1000)));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        bool ok = false;
        // Configuration substitution appends alias families with their bindings before the
        // defaults fill the remaining fields; the strict check below reads those bindings from
        // this pattern.
        if (FcConfigSubstitute(config, pattern, FcMatchPattern)) {
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            FcPattern* found = FcFontMatch(config, pattern, &result);
            FcChar8* file = nullptr;
            if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
                const std::vector<std::string> matched = Families(found);
                ok = !matched.empty();
                if (ok && strict) {
                    // Accept the family asked for, or a family the configuration put in
                    // its place with a strong or "same" binding (a metric alias). The
                    // generic defaults a configuration adds behind every family are weak.
                    ok = false;
                    FcValue value;
                    FcValueBinding binding;
                    for (int i = 0;
                         !ok && FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch;
                         ++i) {
                        // Only string families bound strong or same count, and each is compared
                        // with every family of the match.
                        if (value.type != FcTypeString || binding == FcValueBindingWeak) continue;
                        const std::string asked(reinterpret_cast<const char*>(value.u.s));
                        for (const std::string& m : matched)
                            if (SameAsciiNoCase(asked, m)) ok = true;
                    }
                }
                if (ok) {
                    int index = 0;
                    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
                    choice.file = reinterpret_cast<const char*>(file);
                    choice.index = index;
                    choice.family = Utf8ToUtf16(matched.front());
                }
            }
            if (found) FcPatternDestroy(found);
        }
        FcPatternDestroy(pattern);
        return ok;
    };

    // The lock is taken before the lambda is first called, so every fontconfig call in it runs
    // under the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string family = Utf16ToUtf8(face);
    // An empty face name skips the strict attempt and goes straight to the fallbacks.
    if (!family.empty() && match(family, true)) return choice;
    // Set before the generic attempts, it stays set even when every attempt fails.
    choice.fallback = true;
    if (const char* generic = GenericName(logFont.lfPitchAndFamily); generic && match(generic, false)) return choice;
    if (match("sans-serif", false)) return choice;
    return choice;  // no font at all: built-in proportions
}

CFreeTypeMeasurer::SFace* CFreeTypeMeasurer::GetFace(const SFaceChoice& choice) {
    if (choice.file.empty() || !m_library) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Faces are shared by file and face index; an entry made here stays even when its load fails,
    // and Load's tried flag then returns null at once.
    std::unique_ptr<SFace>& face = m_faces[{choice.file, choice.index}];
    if (!face) {
        face = std::make_unique<SFace>();
        face->file = choice.file;
        face->index = choice.index;
        face->family = choice.family;
    }
    return face->Load(static_cast<FT_Library>(m_library)) ? face.get() : nullptr;
}

std::unique_ptr<IOPFontHandle> CFreeTypeMeasurer::CreateFont(const SOPLogFont& logFont) {
    const SFaceChoice choice = Choose(logFont);
    SFace* face = GetFace(choice);
    // A handle is always made; without a face its family reads "(built-in)".
    return std::make_unique<CFreeTypeFont>(face, logFont, face ? choice.family : std::u16string(u"(built-in)"));
}
