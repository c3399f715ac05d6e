// Measuring all the text of a 2 MB document through the font cache (COPFont::MeasureText
// with advances, run by run, as the line flow does) beside FreeType's own advances summed
// directly: a per-glyph array of design-unit advances filled beforehand, the character map
// looked up for every character, the cumulative extents scaled to twips per position. The
// goal: the font cache keeps at least half the peer's throughput.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "layout/Fonts/FontCache.h"
#include "layout/Fonts/FreeTypeMeasurer.h"

namespace {

constexpr int32_t kEm = 240;  // 12 pt
constexpr size_t kRunLength = 64;  // characters measured per call (about a line)

// 2 MB of transcript-like text (ASCII words, a few accented letters and punctuation).
const std::u16string& Text() {
    static const std::u16string text = [] {
        const char16_t* words[] = {u"the",   u"witness", u"said",    u"that", u"Mr.", u"Müller", u"arrived", u"at",
                                   u"about", u"ten",     u"o'clock", u"café", u"and", u"Q.",     u"A.",      u"yes,"};
        std::mt19937 random(5);
        std::u16string t;
        t.reserve(2u << 20);
        while (t.size() < (2u << 20)) {
            t += words[random() % 16];
            t += u' ';
        }
        return t;
    }();
    return text;
}

void BM_FontCache(benchmark::State& state) {
    const std::u16string& text = Text();
    COPFontCache cache;
    COPFont* font = cache.FontByName(u"DejaVu Sans", kEm);
    std::vector<int32_t> advances(kRunLength);
    for (auto _ : state) {
        int64_t total = 0;
        for (size_t at = 0; at < text.size(); at += kRunLength) {
            const int32_t n = static_cast<int32_t>(std::min(kRunLength, text.size() - at));
            total += font->MeasureText(text.data() + at, n, nullptr, advances.data());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()) * 2);
}
BENCHMARK(BM_FontCache)->Unit(benchmark::kMillisecond);

void BM_FreeTypeDirect(benchmark::State& state) {
    const std::u16string& text = Text();
    // The same face the font cache found.
    const std::string file = CFreeTypeMeasurer::Instance()
                                 .Choose([] {
                                     SOPFontKey key;
                                     ClearFontKey(key);
                                     SetFontKeyFace(key, u"DejaVu Sans", 11);
                                     key.logFont.lfHeight = -kEm;
                                     return key.logFont;
                                 }())
                                 .file;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, file.c_str(), 0, &face) != 0) {
        state.SkipWithError("DejaVu Sans could not be loaded");
        return;
    }
    std::vector<int32_t> glyphAdvance(static_cast<size_t>(face->num_glyphs));
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        FT_Fixed a = 0;
        FT_Get_Advance(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE, &a);
        glyphAdvance[static_cast<size_t>(g)] = static_cast<int32_t>(a);
    }
    const int64_t upem = face->units_per_EM;
    std::vector<int32_t> advances(kRunLength);
    for (auto _ : state) {
        int64_t total = 0;
        for (size_t at = 0; at < text.size(); at += kRunLength) {
            const size_t n = std::min(kRunLength, text.size() - at);
            int64_t sum = 0;
            int64_t previous = 0;
            for (size_t i = 0; i < n; ++i) {
                sum += glyphAdvance[FT_Get_Char_Index(face, text[at + i])];
                const int64_t extent = (sum * kEm + upem / 2) / upem;
                advances[i] = static_cast<int32_t>(extent - previous);
                previous = extent;
            }
            total += previous;
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(advances.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()) * 2);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
