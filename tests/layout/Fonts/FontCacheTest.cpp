// The font cache and the arithmetic above the measurer, with a fake measurer whose every
// character is 100 twips wide at 240 twips: fixed widths, letter spacing, 64-bit sums,
// keys from resolved styles, and fonts whose descriptions collide in CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VLLib/Source/Crc32/Crc32.h"
#include "layout/Fonts/FontCache.h"
#include "styles/Resolve/StyleRecords.h"

namespace {

// Every size comes from the absolute value of lfHeight, so -240 and 240 give the same em. Ascent
// and descent are 4/5 and 1/5 of it, so at 240 twips the line height equals the em (192 + 48 =
// 240).
class FakeFont : public IOPFontHandle {
public:
    explicit FakeFont(const SOPLogFont& logFont) : m_em(logFont.lfHeight < 0 ? -logFont.lfHeight : logFont.lfHeight) {
        m_metrics.ascent = m_em * 4 / 5;
        m_metrics.descent = m_em / 5;
        m_metrics.height = m_metrics.ascent + m_metrics.descent;
        m_face = std::u16string(logFont.lfFaceName);
    }
    const SOPTextMetrics& GetMetrics() const noexcept override { return m_metrics; }
    std::u16string GetFamilyName() const override { return m_face; }
    // Returns -1 while failing. Otherwise each 'i' costs em/8 and any other unit em*100/240, using
    // integer division: 30 and 100 at 240 twips, 25 and 83 at 200 twips. When a cumulative buffer
    // is given, slot i holds the running sum through unit i.
    int64_t GetExtents(const char16_t* text, int32_t count, int64_t* cumulative) override {
        if (failing) return -1;
        int64_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            sum += text[i] == u'i' ? m_em / 8 : m_em * 100 / 240;
            if (cumulative) cumulative[i] = sum;
        }
        return sum;
    }
    // Public so a test can make later extents fail after the cache has already created this font.
    bool failing = false;

private:
    int64_t m_em;
    SOPTextMetrics m_metrics;
    std::u16string m_face;
};

// Counts CreateFont calls and keeps a raw pointer to the newest font. The returned unique_ptr goes
// to the cache, so `last` stays usable only while that cache holds the font.
class FakeMeasurer : public IOPTextMeasurer {
public:
    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont& logFont) override {
        ++created;
        auto font = std::make_unique<FakeFont>(logFont);
        last = font.get();
        return font;
    }
    int created = 0;
    FakeFont* last = nullptr;
};

// Starts from a cleared key, so every field not set here keeps ClearFontKey's value. The height is
// stored negated; the first test checks that this matches the key FontByName builds.
SOPFontKey Key(const char16_t* face, int32_t twips) {
    SOPFontKey key;
    ClearFontKey(key);
    SetFontKeyFace(key, face, std::char_traits<char16_t>::length(face));
    key.logFont.lfHeight = -twips;
    key.logFont.lfCharSet = kDefaultCharset;
    return key;
}

// The same name and size return the same pointer without a second CreateFont. A different size is
// a different description, so there are two fonts and two creations.
TEST(FontCache, OneFontPerDescription) {
    FakeMeasurer measurer;
    COPFontCache cache(&measurer);
    COPFont* a = cache.FontByName(u"Face", 240);
    COPFont* b = cache.FontByName(u"Face", 240);
    COPFont* c = cache.FontByName(u"Face", 200);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(cache.GetFontCount(), 2u);
    EXPECT_EQ(measurer.created, 2);
    // The key is the record, hashed whole with the register left uncomplemented.
    const SOPFontKey key = Key(u"Face", 240);
    EXPECT_TRUE(SameFontKey(a->GetKey(), key));
    EXPECT_EQ(FontKeyCrc(key), CCrc32::Compute(&key, sizeof key));
    // A face name longer than 31 characters is cut, and stays terminated.
    COPFont* longName = cache.FontByName(u"An Extremely Long Face Name Beyond Thirty-One Characters", 240);
    EXPECT_EQ(std::u16string(longName->GetKey().logFont.lfFaceName), u"An Extremely Long Face Name Bey");
}

// Changes bytes 92..95 of `key` (the text scale) so that its CRC equals `target`'s: the
// CRC register is linear, so four free bytes reach any value.
SOPFontKey ForgeCollision(const SOPFontKey& target, SOPFontKey key) {
    const uint32_t* table = CCrc32::Table();
    // Returns the first table index whose entry has `top` as its top byte. In the forward step new
    // = table[idx] ^ (old >> 8), the top byte comes from the table entry alone, so it identifies
    // idx.
    auto indexOfTop = [&](uint32_t top) {
        for (uint32_t i = 0; i < 256; ++i)
            if ((table[i] >> 24) == top) return i;
        return 0u;
    };
    // Only the prefix and the suffix are read through this view, and neither is changed by the
    // patch.
    const auto* bytes = reinterpret_cast<unsigned char*>(&key);
    constexpr size_t kPatch = 92;
    // The register needed after the patch: run the suffix backwards from the target CRC.
    uint32_t after = FontKeyCrc(target);
    // Undoes the steps for the bytes after the patch, last byte first. It finds idx from the top
    // byte and removes table[idx]; shifting left recovers the old register's upper 24 bits. The
    // old low byte is idx ^ data byte, because the forward step chose idx as (old ^ byte) & 0xFF.
    for (size_t i = sizeof key; i-- > kPatch + 4;) {
        const uint32_t idx = indexOfTop(after >> 24);
        after = ((after ^ table[idx]) << 8) | ((idx ^ bytes[i]) & 0xFF);
    }
    // The register before the patch.
    CCrc32 crc;
    // Runs the bytes before the patch forward. The four patch bytes must then carry the register
    // from `before` to `after`.
    crc.Init();
    crc.Update(bytes, kPatch);
    uint32_t before = crc.GetValue();
    // The four table indexes the patch must hit, then the bytes that hit them.
    uint32_t idx[4];
    // Peels four steps off `after` using top bytes alone. The indexes do not depend on the unknown
    // patch bytes; only the low bits shifted into s do, and those are discarded.
    uint32_t s = after;
    for (int i = 3; i >= 0; --i) {
        idx[i] = indexOfTop(s >> 24);
        s = (s ^ table[idx[i]]) << 8;
    }
    unsigned char patch[4];
    // Runs the four steps forward. Each byte is chosen so that (before ^ byte) & 0xFF equals the
    // needed index, and then that step is applied to `before`.
    for (int i = 0; i < 4; ++i) {
        patch[i] = static_cast<unsigned char>((before ^ idx[i]) & 0xFF);
        before = table[idx[i]] ^ (before >> 8);
    }
    // Only the four patched bytes change, so the suffix unwound above still leads from `after` to
    // the target CRC.
    std::memcpy(reinterpret_cast<unsigned char*>(&key) + kPatch, patch, 4);
    return key;
}

// The two keys share a CRC but differ in face and size, so the cache must compare whole keys. Each
// key gets its own font, repeated lookups return the same pointers, and the count stays at two.
TEST(FontCache, CollidingDescriptionsGetTheirOwnFonts) {
    const SOPFontKey first = Key(u"Serif Face", 240);
    const SOPFontKey second = ForgeCollision(first, Key(u"Mono Face", 300));
    ASSERT_EQ(FontKeyCrc(first), FontKeyCrc(second));
    ASSERT_FALSE(SameFontKey(first, second));
    FakeMeasurer measurer;
    COPFontCache cache(&measurer);
    COPFont* a = cache.GetFont(first);
    COPFont* b = cache.GetFont(second);
    ASSERT_NE(a, b);
    EXPECT_EQ(b->GetFamilyName(), u"Mono Face");
    EXPECT_EQ(cache.GetFont(first), a);
    EXPECT_EQ(cache.GetFont(second), b);
    EXPECT_EQ(cache.GetFontCount(), 2u);
}

// At 240 twips, "aiaa" has cumulative extents 100, 130, 230, 330. Their differences give the
// advances 100, 30, 100, 100, and the height comes from the metrics (192 + 48). Measuring makes
// the font current; after ResetSelection, the next measurement selects it again.
TEST(FontMeasure, CumulativeExtentsBecomeAdvances) {
    FakeMeasurer measurer;
    COPFontCache cache(&measurer);
    COPFont* font = cache.FontByName(u"Face", 240);
    int32_t advances[4] = {};
    int32_t height = 0;
    EXPECT_EQ(font->MeasureText(u"aiaa", 4, &height, advances), 330);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(std::vector<int32_t>(advances, advances + 4), (std::vector<int32_t>{100, 30, 100, 100}));
    EXPECT_EQ(cache.GetCurrentFont(), font);
    cache.ResetSelection();
    EXPECT_EQ(cache.GetCurrentFont(), nullptr);
    EXPECT_EQ(font->MeasureText(u"a", 1, nullptr, nullptr), 100);
    EXPECT_EQ(cache.GetCurrentFont(), font);
    // A failed extent measures 0.
    measurer.last->failing = true;
    EXPECT_EQ(font->MeasureText(u"aa", 2, nullptr, advances), 0);
    EXPECT_EQ(font->MeasureText(u"aa", 2, nullptr, nullptr), 0);
}

// One spacing scenario. Fixed width and letter spacing are in thousandths of a twip, followed by
// the text, the expected width and the expected advances.
struct SSpacingCase {
    const char* name;
    int32_t fixedMilli;
    int32_t spacingMilli;
    std::u16string text;
    int32_t width;
    std::vector<int32_t> advances;
};

class FontSpacing : public ::testing::TestWithParam<SSpacingCase> {};

TEST_P(FontSpacing, AddsToTheGlyphs) {
    SCOPED_TRACE(GetParam().name);
    const SSpacingCase& c = GetParam();
    FakeMeasurer measurer;
    COPFontCache cache(&measurer);
    SOPFontKey key = Key(u"Face", 240);
    // Both the whole-twip and thousandths fields are set, as FontFromStyle sets both.
    key.fixedWidthMilli = c.fixedMilli;
    key.fixedWidth = c.fixedMilli / 1000;
    key.letterSpacingMilli = c.spacingMilli;
    key.letterSpacing = c.spacingMilli / 1000;
    COPFont* font = cache.GetFont(key);
    const int32_t n = static_cast<int32_t>(c.text.size());
    std::vector<int32_t> advances(c.text.size());
    EXPECT_EQ(font->MeasureText(c.text.data(), n, nullptr, advances.data()), c.width);
    EXPECT_EQ(advances, c.advances);
    // Measuring without an advances buffer must give the same width, including spacing and
    // saturation.
    EXPECT_EQ(font->MeasureText(c.text.data(), n, nullptr, nullptr), c.width);
}

// The spacing offsets are truncated at each position. NegativeSpacing: -2.5, -5, -7.5 become -2,
// -5, -7, giving cumulative 98, 195, 293 and advances 98, 97, 98. FixedFraction: 1.5, 3, 4.5, 6
// become 1, 3, 4, 6. HugeWidthSaturates: 1100 × 2,000,000 = 2.2e9 exceeds INT32_MAX, yet each
// advance stays 2,000,000.
INSTANTIATE_TEST_SUITE_P(Cases, FontSpacing,
                         ::testing::Values(
                             // 0.1in per character: 144 twips whatever the glyphs.
                             SSpacingCase{"FixedTenthInch", 144000, 0, u"aiaai", 720, {144, 144, 144, 144, 144}},
                             // 1.5 twips: the fractions are spread so that the sum is exact.
                             SSpacingCase{"FixedFraction", 1500, 0, u"aaaa", 6, {1, 2, 1, 2}},
                             // 1 pt of letter spacing: 20 twips per character.
                             SSpacingCase{"LetterSpacingPoint", 0, 20000, u"aia", 290, {120, 50, 120}},
                             // Negative spacing tightens, truncating toward zero.
                             SSpacingCase{"NegativeSpacing", 0, -2500, u"aaa", 293, {98, 97, 98}},
                             // Products beyond 32 bits (3 x 2e9 thousandths) are formed in 64 bits, not wrapped.
                             SSpacingCase{
                                 "HugeFixedNoWrap", 2000000000, 0, u"aaa", 6000000, {2000000, 2000000, 2000000}},
                             // A width beyond the 32-bit range saturates.
                             SSpacingCase{"HugeWidthSaturates", 2000000000, 0, std::u16string(1100, u'a'), INT32_MAX,
                                          std::vector<int32_t>(1100, 2000000)}));

// A resolved style holding only text properties.
struct StyleBuilder {
    SResolvedStyle style;
    STextProperties* text;
    // Builds only the text record and adds its kind to style.kinds, so Record(kKindText) finds it.
    // Letter spacing and fixed size are normal (none), and the western size of 12 pt should give
    // 240 twips.
    StyleBuilder() {
        style.Init();
        style.records[static_cast<size_t>(PropertyKindIndex(kKindText))] = NewPropertyRecord(kKindText);
        style.kinds |= kKindText;
        text = static_cast<STextProperties*>(style.Record(kKindText));
        text->letterSpacing.normal = true;
        text->fixedCharacterSize.normal = true;
        text->westernFont.size = {12.0f, kLengthPt};
    }
};

// Weight 700 and the pitch and family bits pass through unchanged. fontStyle 1 appends " Italic"
// to the family, and fontStyle 2 appends "Oblique" with no space.
TEST(FontFromStyle, FaceNameFromFamilyAndFontStyle) {
    FakeMeasurer measurer;
    COPFontCache cache(&measurer);
    struct {
        int32_t fontStyle;
        const char16_t* face;
    } cases[] = {{0, u"Times New Roman"}, {1, u"Times New Roman Italic"}, {2, u"Times New RomanOblique"}};
    for (const auto& c : cases) {
        StyleBuilder b;
        b.text->westernFont.fontFamily.Set(u"Times New Roman");
        b.text->westernFont.fontStyle = c.fontStyle;
        b.text->westernFont.fontWeight = 700;
        b.text->westernFont.genericFamily = kFamilyRoman;
        b.text->westernFont.pitch = kPitchVariable;
        COPFont* font = cache.FontFromStyle(&b.style, nullptr);
        ASSERT_NE(font, nullptr);
        const SOPLogFont& lf = font->GetKey().logFont;
        EXPECT_EQ(std::u16string(lf.lfFaceName), c.face);
        EXPECT_EQ(lf.lfHeight, -240);
        EXPECT_EQ(lf.lfWeight, 700);
        EXPECT_EQ(lf.lfPitchAndFamily, kFamilyRoman | kPitchVariable);
        EXPECT_EQ(lf.lfCharSet, kDefaultCharset);
    }
}

TEST(FontFromStyle, FontNameScriptSizeAndSpacing) {
    FakeMeasurer measurer;
    COPFontCache cache(&measurer);
    {
        // With neither fontName nor fontFamily set, the face still gets a name, so a font is
        // created.
        StyleBuilder b;  // no name at all
        EXPECT_EQ(std::u16string(cache.FontFromStyle(&b.style, nullptr)->GetKey().logFont.lfFaceName), u"Courier New");
    }
    {
        StyleBuilder b;  // style:font-name wins over fo:font-family
        b.text->westernFont.fontName.Set(u"Liberation Sans");
        b.text->westernFont.fontFamily.Set(u"Other");
        EXPECT_EQ(std::u16string(cache.FontFromStyle(&b.style, nullptr)->GetKey().logFont.lfFaceName),
                  u"Liberation Sans");
    }
    {
        StyleBuilder b;  // the asian script's description
        // scriptType 1 makes the asian description supply both face and size: 10 pt is 200 twips.
        b.text->scriptType = 1;
        b.text->asianFont.fontFamily.Set(u"Asian Face");
        b.text->asianFont.size = {10.0f, kLengthPt};
        const SOPLogFont& lf = cache.FontFromStyle(&b.style, nullptr)->GetKey().logFont;
        EXPECT_EQ(std::u16string(lf.lfFaceName), u"Asian Face");
        EXPECT_EQ(lf.lfHeight, -200);
    }
    {
        StyleBuilder b;  // superscript at 58%
        b.text->textPosition.scaled = true;
        b.text->textPosition.scale = {58.0f, kLengthPercent};
        // 58% of 240 twips is 139.2, stored as 139.
        EXPECT_EQ(cache.FontFromStyle(&b.style, nullptr)->GetKey().logFont.lfHeight, -139);
    }
    {
        StyleBuilder b;  // spacing and fixed size in the key
        b.text->letterSpacing = {{1.0f, kLengthPt}, false};
        // 1 pt is 20 twips and 0.1 in is 144 twips (1440 per inch). Each is stored as whole twips
        // and as thousandths.
        b.text->fixedCharacterSize = {{0.1f, kLengthIn}, false};
        const SOPFontKey& key = cache.FontFromStyle(&b.style, nullptr)->GetKey();
        EXPECT_EQ(key.letterSpacing, 20);
        EXPECT_EQ(key.letterSpacingMilli, 20000);
        EXPECT_EQ(key.fixedWidth, 144);
        EXPECT_EQ(key.fixedWidthMilli, 144000);
    }
    {
        StyleBuilder b;  // a percentage of spacing gives none
        b.text->letterSpacing = {{10.0f, kLengthPercent}, false};
        EXPECT_EQ(cache.FontFromStyle(&b.style, nullptr)->GetKey().letterSpacingMilli, 0);
    }
    {
        StyleBuilder b;  // a percentage size cannot make a font
        b.text->westernFont.size = {150.0f, kLengthPercent};
        // A percentage size or an unset size gives no font. So does a style without a text record,
        // or a null style.
        EXPECT_EQ(cache.FontFromStyle(&b.style, nullptr), nullptr);
        b.text->westernFont.size = kUnsetLength;
        EXPECT_EQ(cache.FontFromStyle(&b.style, nullptr), nullptr);
    }
    SResolvedStyle empty;
    EXPECT_EQ(cache.FontFromStyle(&empty, nullptr), nullptr);
    EXPECT_EQ(cache.FontFromStyle(nullptr, nullptr), nullptr);
}

}  // namespace
