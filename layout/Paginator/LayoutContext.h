// COPLayoutContext: the state of one area's flow, on the caller's stack. The line flow
// fills most of it; this much is what the style runs need: the tree cursor, the style
// sources of the last run with their chain, the run's resolved style and font, and the
// flow's result with its message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CODFTreeLocation;
class CXMLElementBase;
class COPFont;
struct SResolvedStyle;

// One entry of a style chain: a family (1 paragraph, 2 text) and a style name of at most
// 255 characters.
struct SOPStyleChainEntry {
    static constexpr size_t kMaxName = 255;
    int32_t family = 1;
    std::u16string name;
    friend bool operator==(const SOPStyleChainEntry&, const SOPStyleChainEntry&) = default;
};

class COPLayoutContext {
public:
    // Style sources (text:p, text:h, text:span) on a cursor path, at most this many.
    static constexpr int32_t kMaxStyleSources = 30;

    explicit COPLayoutContext(CODFTreeLocation* cursor = nullptr) : cursor(cursor) {}

    // Records a failure: result -1 and the message; false.
    bool Fail(const char16_t* text) {
        result = -1;
        message = text;
        return false;
    }

    CODFTreeLocation* cursor;
    // 0 page break, 1 end of text, 2 area full, 3 table, 4 frame; negative: an error.
    int32_t result = 0;
    std::u16string message;

    // The style sources of the last run, outermost first, and the chain built from them.
    std::vector<CXMLElementBase*> styleSources;
    std::vector<SOPStyleChainEntry> chain;
    // The run's resolved style (owned by the paginator's style-run cache) and font.
    const SResolvedStyle* style = nullptr;
    COPFont* font = nullptr;
};
