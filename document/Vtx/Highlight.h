// The highlight interfaces through which a viewer learns how to paint the passages a
// transcript marks (its annotations). Nothing in the gateway calls them; the annotation
// classes implement them.
//
// CVLHighlight: one highlighted passage. The defaults describe "no highlight": no known
// range (-1), black text (0) on white (0xFFFFFF), not marked, not underlined, a filled
// background, and a frame in the background colour. Colours are 0x00BBGGRR.
// CVLHighlightSource: a list of passages; empty by default.
#pragma once

#include <cstdint>

class CVLHighlight {
public:
    static constexpr uint32_t kDefaultTextColor = 0x000000;
    static constexpr uint32_t kDefaultBackgroundColor = 0xFFFFFF;

    virtual ~CVLHighlight() = default;

    virtual int32_t GetHighlightStart() { return -1; }
    virtual int32_t GetHighlightEnd() { return -1; }
    virtual uint32_t GetTextColor() { return kDefaultTextColor; }
    virtual uint32_t GetBackgroundColor() { return kDefaultBackgroundColor; }
    virtual bool IsMarked() { return false; }
    virtual bool IsUnderlined() { return false; }
    virtual bool FillsBackground() { return true; }
    virtual uint32_t GetFrameColor() { return GetBackgroundColor(); }
};

class CVLHighlightSource {
public:
    virtual ~CVLHighlightSource() = default;

    virtual int32_t GetHighlightCount() { return 0; }
    // Null for an index out of range or a passage that is no highlight.
    virtual CVLHighlight* GetHighlight(int32_t) { return nullptr; }
};
