// COPLayoutContext: the state of one area's flow, on the caller's stack: the tree cursor,
// the area and its working line, the walk's flags, the token being gathered, the style
// sources of the last run with their chain, the run's resolved style and font, and the
// flow's result with its message.
//
// The token buffer holds the characters of the working line's segments followed by the
// pending token (from `consumed` on). Beside each character it keeps its advance and the
// byte end of the character in the file, relative to the area's start, so that a line
// split anywhere keeps exact byte positions whatever the encoding or entity references.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CODFTreeLocation;
class CXMLElementBase;
class COPFont;
class COPArea;
class COPLine;
class COPPageContext;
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

    // ---- the flow ----
    COPPageContext* page = nullptr;
    COPArea* area = nullptr;
    int32_t areaIndex = -1;
    uint32_t areaStart = 0;  // file position of the area's start mark
    COPLine* line = nullptr;  // the working line
    bool lineInitialised = false;
    bool atLineStart = true;
    bool forcedLineEnd = false;
    bool pageBreak = false;
    bool firstLineOfParagraph = false;
    bool enteredParagraph = false;  // a paragraph was entered by the last walk
    bool endOfWalk = false;
    int32_t stamp = -1;  // steno stamp in force, hundredths of a second
    int32_t usedSegments = 0;  // segments of the working line that EndLine put on the line
    int32_t usedChars = 0;  // their characters

    // ---- the token buffer (see the top) ----
    std::vector<char16_t> text;
    std::vector<int32_t> advances;
    std::vector<int64_t> byteEnds;  // relative to the area's start
    int32_t consumed = 0;  // characters already in segments
    int64_t tokenWidth = 0;
    bool tokenFixed = false;  // a tab: its advance is set, not measured
    bool tokenWhitespace = false;
    int64_t tokenByteStart = -1;  // relative to the area's start; -1 none
    int64_t tokenByteEnd = -1;
    int32_t tokenFlags = 0;  // segment flags

    int32_t PendingCount() const noexcept { return static_cast<int32_t>(text.size()) - consumed; }
    // Drops the pending characters and the token's range and flags.
    void ClearToken() {
        text.resize(static_cast<size_t>(consumed));
        advances.resize(static_cast<size_t>(consumed));
        byteEnds.resize(static_cast<size_t>(consumed));
        tokenWidth = 0;
        tokenFixed = false;
        tokenWhitespace = false;
        tokenByteStart = tokenByteEnd = -1;
        tokenFlags = 0;
    }
};
