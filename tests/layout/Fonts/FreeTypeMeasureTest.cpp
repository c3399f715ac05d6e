// Measurement on FreeType and fontconfig against FreeType's own advances read straight
// from the font files: DejaVu Sans, Liberation Serif and a fixed-width face, where 0.1in per
// character at 12 pt gives 144 twips. Also the fallbacks for faces that are not installed,
// and that a face name is never parsed as a fontconfig name.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdio>
#include <string>
#include <vector>

#include "layout/Fonts/FontCache.h"
#include "layout/Fonts/FreeTypeMeasurer.h"
#include "platform/text_codec.h"

namespace {

// The reference advances are read from these files; tests that need them skip when a file is
// absent.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kLiberationSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
constexpr const char* kLiberationMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";

bool FileExists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The cumulative extents FreeType's advances give, rounded per position, computed here
// from the font file alone.
std::vector<int64_t> ReferenceExtents(const char* file, const std::u16string& text, int64_t em) {
    // The result stays empty if FreeType or the face cannot be loaded, which the caller's size
    // assertion catches.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<int64_t> out;
    if (FT_Init_FreeType(&library) != 0) return out;
    if (FT_New_Face(library, file, 0, &face) == 0) {
        int64_t sum = 0;
        for (char16_t c : text) {
            FT_Fixed advance = 0;
            // FT_LOAD_NO_SCALE gives advances in font units. The running sum stays in units and is
            // rounded half up at each position. For example, with units_per_EM 1000, a sum of 600
            // at em 240 gives (144000 + 500) / 1000 = 144. Rounding the running sum keeps the last
            // value equal to the rounded total.
            FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &advance);
            sum += advance;
            out.push_back((sum * em + face->units_per_EM / 2) / face->units_per_EM);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

// Builds through a font key so the face name is cut and terminated the same way as in the cache's
// keys.
SOPLogFont LogFont(std::u16string_view face, int32_t twips, uint8_t pitchAndFamily = 0) {
    SOPFontKey key;
    ClearFontKey(key);
    SetFontKeyFace(key, face.data(), face.size());
    key.logFont.lfHeight = -twips;
    key.logFont.lfCharSet = kDefaultCharset;
    key.logFont.lfPitchAndFamily = pitchAndFamily;
    return key.logFont;
}

struct SFaceCase {
    const char* face;
    const char* file;
    int32_t twips;
};

class FreeTypeExtents : public ::testing::TestWithParam<SFaceCase> {};

// c.twips serves as the em for the reference, matching the height FontByName puts in the key. Each
// expected advance is the difference between consecutive reference positions.
TEST_P(FreeTypeExtents, MatchFreeTypesOwnAdvances) {
    SCOPED_TRACE(GetParam().face);
    const SFaceCase& c = GetParam();
    if (!FileExists(c.file)) GTEST_SKIP() << c.file << " is not installed (scripts/setup-deps.sh installs it)";
    const std::u16string text = u"The quick brown fox, jumping over 13 lazy dogs; WAVE! Ilj";
    COPFontCache cache;
    COPFont* font = cache.FontByName(nimbrel::platform::Utf8ToUtf16(c.face), c.twips);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(nimbrel::platform::Utf16ToUtf8(font->GetFamilyName()), c.face);
    const std::vector<int64_t> expected = ReferenceExtents(c.file, text, c.twips);
    ASSERT_EQ(expected.size(), text.size());
    std::vector<int32_t> advances(text.size());
    int32_t height = 0;
    const int32_t width = font->MeasureText(text.data(), static_cast<int32_t>(text.size()), &height, advances.data());
    EXPECT_EQ(width, expected.back());
    int64_t previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(advances[i], expected[i] - previous) << "at " << i;
        previous = expected[i];
    }
    // Without advances the width is the same.
    EXPECT_EQ(font->MeasureText(text.data(), static_cast<int32_t>(text.size()), nullptr, nullptr), width);
    // Metrics are those of the face at that size: a line is taller than the em.
    EXPECT_EQ(height, font->GetAscent() + font->GetDescent());
    // The line height must lie strictly between the em and twice the em.
    EXPECT_GT(height, c.twips);
    EXPECT_LT(height, 2 * c.twips);
}

INSTANTIATE_TEST_SUITE_P(Faces, FreeTypeExtents,
                         ::testing::Values(SFaceCase{"DejaVu Sans", kDejaVuSans, 240},
                                           SFaceCase{"DejaVu Sans", kDejaVuSans, 200},
                                           SFaceCase{"Liberation Serif", kLiberationSerif, 240},
                                           SFaceCase{"Liberation Serif", kLiberationSerif, 333},
                                           SFaceCase{"Liberation Mono", kLiberationMono, 240}));

// 0.1 in is 144 twips, so six characters must measure 864 whatever the glyphs.
TEST(FreeTypeMeasure, FixedWidthFaceAtTwelvePointIsTenCharactersPerInch) {
    if (!FileExists(kLiberationMono)) GTEST_SKIP() << "Liberation Mono is not installed";
    COPFontCache cache;
    // "Courier New" is not installed; the configuration's metric alias stands in for it.
    for (const char16_t* face : {u"Liberation Mono", u"Courier New"}) {
        COPFont* font = cache.FontByName(face, 240);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->GetFamilyName(), u"Liberation Mono");
        const std::u16string text = u"iWmW.,";
        std::vector<int32_t> advances(text.size());
        EXPECT_EQ(font->MeasureText(text.data(), 6, nullptr, advances.data()), 6 * 144);
        for (int32_t a : advances) EXPECT_EQ(a, 144);
    }
}

// 11 is the length of "DejaVu Sans". With the fixed width set, each of the five characters
// advances 144 whether or not that face is installed, for 720 in all.
TEST(FreeTypeMeasure, FixedCharacterSizeOnAProportionalFace) {
    COPFontCache cache;
    SOPFontKey key;
    ClearFontKey(key);
    SetFontKeyFace(key, u"DejaVu Sans", 11);
    key.logFont.lfHeight = -240;
    key.fixedWidth = 144;
    key.fixedWidthMilli = 144000;
    COPFont* font = cache.GetFont(key);
    ASSERT_NE(font, nullptr);
    int32_t advances[5] = {};
    EXPECT_EQ(font->MeasureText(u"iiWWm", 5, nullptr, advances), 720);
    for (int32_t a : advances) EXPECT_EQ(a, 144);
}

// Letter spacing adds 20 twips per character: 60 over the glyph width of three characters. Each
// advance is its glyph's reference difference plus 20.
TEST(FreeTypeMeasure, LetterSpacingOfOnePointAddsTwentyTwipsPerCharacter) {
    if (!FileExists(kDejaVuSans)) GTEST_SKIP() << "DejaVu Sans is not installed";
    COPFontCache cache;
    SOPFontKey key;
    ClearFontKey(key);
    SetFontKeyFace(key, u"DejaVu Sans", 11);
    key.logFont.lfHeight = -240;
    key.letterSpacing = 20;
    key.letterSpacingMilli = 20000;
    COPFont* spaced = cache.GetFont(key);
    COPFont* plain = cache.FontByName(u"DejaVu Sans", 240);
    ASSERT_NE(spaced, plain);
    const int32_t glyphs = plain->MeasureText(u"abc", 3, nullptr, nullptr);
    EXPECT_EQ(spaced->MeasureText(u"abc", 3, nullptr, nullptr), glyphs + 60);
    const std::vector<int64_t> expected = ReferenceExtents(kDejaVuSans, u"abc", 240);
    int32_t advances[3] = {};
    EXPECT_EQ(spaced->MeasureText(u"abc", 3, nullptr, advances), expected.back() + 60);
    EXPECT_EQ(advances[0], expected[0] + 20);
    EXPECT_EQ(advances[2], expected[2] - expected[1] + 20);
}

struct SFallbackCase {
    const char* name;
    const char16_t* face;
    uint8_t pitchAndFamily;
    const char16_t* expectedFamily;
};

class FreeTypeFallback : public ::testing::TestWithParam<SFallbackCase> {};

// Choose reports a fallback and the family it picked for the missing face. The same log font, sent
// through the cache, must still yield a font that measures a positive width.
TEST_P(FreeTypeFallback, MissingFacesFallBackAndStillMeasure) {
    SCOPED_TRACE(GetParam().name);
    const SFallbackCase& c = GetParam();
    CFreeTypeMeasurer& measurer = CFreeTypeMeasurer::Instance();
    const CFreeTypeMeasurer::SFaceChoice choice = measurer.Choose(LogFont(c.face, 240, c.pitchAndFamily));
    EXPECT_TRUE(choice.fallback);
    EXPECT_EQ(choice.family, c.expectedFamily);
    COPFontCache cache;
    SOPFontKey key;
    ClearFontKey(key);
    key.logFont = LogFont(c.face, 240, c.pitchAndFamily);
    COPFont* font = cache.GetFont(key);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->MeasureText(u"measured", 8, nullptr, nullptr), 0);
}

// The pitch and family bits choose the fallback: swiss or no bits give a sans face, roman gives a
// serif face, and fixed pitch or modern gives a monospaced face.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeTypeFallback,
    ::testing::Values(SFallbackCase{"UnknownSans", u"No Such Face Anywhere", kFamilySwiss, u"DejaVu Sans"},
                      SFallbackCase{"UnknownRoman", u"No Such Face Anywhere", kFamilyRoman, u"DejaVu Serif"},
                      SFallbackCase{"UnknownFixedPitch", u"No Such Face", kPitchFixed, u"DejaVu Sans Mono"},
                      SFallbackCase{"UnknownModern", u"No Such Face", kFamilyModern, u"DejaVu Sans Mono"},
                      SFallbackCase{"NoBitsAtAll", u"No Such Face", 0, u"DejaVu Sans"},
                      SFallbackCase{"EmptyName", u"", 0, u"DejaVu Sans"},
                      // Fontconfig's name syntax in a face name is not interpreted: it is a
                      // family that does not exist.
                      SFallbackCase{"NameSyntaxIsNotParsed", u"Liberation Mono:weight=200", 0, u"DejaVu Sans"},
                      SFallbackCase{"FamilyListIsNotSplit", u"Nothing,Liberation Mono", 0, u"DejaVu Sans"}));

// The style suffix is removed from the family, and the choice moves to a slanted file. The test
// checks only whether the file name contains the other style word.
TEST(FreeTypeMeasure, ItalicAndObliqueSuffixesBecomeTheSlant) {
    CFreeTypeMeasurer& measurer = CFreeTypeMeasurer::Instance();
    const auto italic = measurer.Choose(LogFont(u"DejaVu Sans Italic", 240));
    EXPECT_FALSE(italic.fallback);
    EXPECT_EQ(italic.family, u"DejaVu Sans");
    EXPECT_NE(italic.file.find("Oblique"), std::string::npos) << italic.file;
    const auto oblique = measurer.Choose(LogFont(u"DejaVu SerifOblique", 240));
    EXPECT_FALSE(oblique.fallback);
    EXPECT_EQ(oblique.family, u"DejaVu Serif");
    EXPECT_NE(oblique.file.find("Italic"), std::string::npos) << oblique.file;
    const auto upright = measurer.Choose(LogFont(u"DejaVu Sans", 240));
    EXPECT_EQ(upright.file.find("Oblique"), std::string::npos) << upright.file;
}

TEST(FreeTypeMeasure, SurrogatePairsAndLoneSurrogates) {
    COPFontCache cache;
    COPFont* font = cache.FontByName(u"DejaVu Sans", 240);
    ASSERT_NE(font, nullptr);
    // A surrogate pair, then a lone low surrogate at index 4. The advances must still add up to
    // the width. A zero count or null text measures 0.
    const char16_t text[] = {u'a', 0xD83D, 0xDE00, u'b', 0xDC00, u'c'};
    int32_t advances[6] = {};
    const int32_t width = font->MeasureText(text, 6, nullptr, advances);
    EXPECT_EQ(advances[2], 0);  // the second unit of a pair
    int64_t sum = 0;
    for (int32_t a : advances) sum += a;
    EXPECT_EQ(sum, width);
    EXPECT_EQ(font->MeasureText(text, 0, nullptr, nullptr), 0);
    EXPECT_EQ(font->MeasureText(nullptr, 4, nullptr, nullptr), 0);
}

}  // namespace
