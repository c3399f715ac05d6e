// The font key's helpers: see FontKey.h.
#include "layout/Fonts/FontKey.h"

#include "VLLib/Source/Crc32/Crc32.h"

void SetFontKeyFace(SOPFontKey& key, const char16_t* face, size_t length) noexcept {
    char16_t* out = key.logFont.lfFaceName;
    size_t n = 0;
    if (face)
        for (; n < length && n < SOPLogFont::kFaceChars - 1 && face[n]; ++n) out[n] = face[n];
    // Zero-fills every remaining slot, including the terminator, so the hashed face-name bytes
    // never keep characters from an earlier name.
    for (; n < SOPLogFont::kFaceChars; ++n) out[n] = 0;
}

uint32_t FontKeyCrc(const SOPFontKey& key) noexcept {
    return CCrc32::Compute(&key, sizeof key);
}
