// The font description that keys the font cache: a logical font record (height, weight,
// italic, charset, pitch and family, face name), followed by the text scale, the fixed
// character width and the letter spacing.
//
// The whole 112-byte record is hashed (FontKeyCrc), so every record is zeroed before its
// fields are set (ClearFontKey): padding or stale bytes would make equal fonts differ.
// The layout has no padding (checked below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Pitch (low two bits of the pitch-and-family byte) and generic family (high four bits),
// the values the style engine reads style:font-pitch and style:font-family-generic into.
enum EOPFontPitchFamily : uint8_t {
    kPitchDefault = 0,
    kPitchFixed = 1,
    kPitchVariable = 2,
    kFamilyDontCare = 0x00,
    kFamilyRoman = 0x10,
    kFamilySwiss = 0x20,
    kFamilyModern = 0x30,
    kFamilyScript = 0x40,
    kFamilyDecorative = 0x50,
};
// The charset every font of the layout asks for.
inline constexpr uint8_t kDefaultCharset = 1;

// The logical font (92 bytes). Height: minus the character (em) height, twips.
struct SOPLogFont {
    static constexpr int kFaceChars = 32;
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight;  // 100 .. 900, 0 for the default
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char16_t lfFaceName[kFaceChars];  // zero-terminated, at most 31 characters
};
static_assert(sizeof(SOPLogFont) == 92);

// The font key (112 bytes).
struct SOPFontKey {
    SOPLogFont logFont;
    float textScale;  // style:text-scale of the style
    int32_t fixedWidthMilli;  // fixed character width, thousandths of a twip
    int32_t fixedWidth;  // fixed character width, twips (0: none)
    int32_t letterSpacingMilli;  // letter spacing, thousandths of a twip
    int32_t letterSpacing;  // letter spacing, twips
};
static_assert(sizeof(SOPFontKey) == 112);
static_assert(offsetof(SOPFontKey, textScale) == 92 && offsetof(SOPFontKey, letterSpacing) == 108);
static_assert(std::is_trivially_copyable_v<SOPFontKey> && std::is_standard_layout_v<SOPFontKey>);

// Every byte zero.
inline void ClearFontKey(SOPFontKey& key) noexcept {
    std::memset(&key, 0, sizeof key);
}
// Byte-wise equality of two keys (the cache compares full keys on a hash hit).
inline bool SameFontKey(const SOPFontKey& a, const SOPFontKey& b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// Copies at most 31 characters of `face` (up to a zero) into the key's face name, zero-
// filling the rest.
void SetFontKeyFace(SOPFontKey& key, const char16_t* face, size_t length) noexcept;

// The CRC-32 register from 0xFFFFFFFF over the key's 112 bytes, without final inversion.
uint32_t FontKeyCrc(const SOPFontKey& key) noexcept;
