// The text measurer: what stands in for the platform's information context and its fonts.
//
// A measurer turns a logical font (FontKey.h) into a font handle, and a handle measures
// UTF-16 text in twips: its metrics (height, ascent, descent) and the cumulative extent
// after each code unit of a run. The paginator's fonts (COPFont) add fixed widths and
// letter spacing on top.
//
// The process's measurer works on FreeType and fontconfig (FreeTypeMeasurer.h); tests put
// a fake one under the font cache to check the arithmetic above it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "layout/Fonts/FontKey.h"

// The metrics of a font, in twips.
struct SOPTextMetrics {
    int32_t height = 0;  // ascent + descent
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t internalLeading = 0;  // height minus the em size
    int32_t externalLeading = 0;  // extra line gap the font asks for
    int32_t averageCharWidth = 0;
    int32_t maxCharWidth = 0;
    int32_t weight = 0;
    bool italic = false;
    uint8_t pitchAndFamily = 0;
};

class IOPFontHandle {
public:
    virtual ~IOPFontHandle() = default;
    virtual const SOPTextMetrics& GetMetrics() const noexcept = 0;
    // Measures `count` code units: `cumulative` (may be null; else `count` entries) gets
    // the extent from the run's start to the end of each unit; the result is the whole
    // extent, or -1 when the text cannot be measured. A surrogate pair's glyph counts at its
    // first unit.
    virtual int64_t GetExtents(const char16_t* text, int32_t count, int64_t* cumulative) = 0;
    // The family the font really uses (which may be a fallback of the one asked for).
    virtual std::u16string GetFamilyName() const = 0;
};

class IOPTextMeasurer {
public:
    virtual ~IOPTextMeasurer() = default;
    // A font for the record; never null: a face that cannot be found falls back to
    // another (see the implementation).
    virtual std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont& logFont) = 0;
};
