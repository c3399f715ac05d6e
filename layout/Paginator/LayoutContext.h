// COPLayoutContext: the state of one area's flow, on the caller's stack. The style runs read
// the tree cursor and keep the run's style sources, chain, resolved style and font; the
// token stage (layout/Tokens) walks the cursor to content and gathers tokens; the line flow
// owns the working line and the area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CODFTreeLocation;
class CXMLElementBase;
class COPArea;
class COPFont;
class COPLine;
class COPPage;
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

// The token buffer: the characters of the working line that are already in its segments
// (the first `consumed`), followed by the pending token. `advances` and `byteOffsets` run
// parallel to `text`. Byte positions are relative to the area's start position.
struct SOPToken {
    // Growth step of the buffer, in characters.
    static constexpr size_t kGrowth = 100;

    std::u16string text;
    std::vector<int32_t> advances;
    // The byte offset (relative to the area's start) at which each character's bytes begin
    // in the file. Characters of a field or of an expanded text:s share their element's
    // start; a character written as an entity reference or a multi-byte sequence begins
    // where its reference or sequence begins. This keeps byte positions exact when a
    // segment is split inside non-ASCII text or after an entity reference.
    std::vector<int32_t> byteOffsets;
    int32_t consumed = 0;  // characters already placed in segments
    int32_t width = 0;  // of the pending characters, in twips
    bool fixedWidth = false;  // a tab: its single advance is already set
    bool whitespace = false;  // every pending character is a space
    int32_t byteStart = -1;  // of the pending token, or -1
    int32_t byteEnd = -1;
    int32_t flags = 0;  // EOPSegmentFlags of the pending token

    int32_t PendingCount() const noexcept { return static_cast<int32_t>(text.size()) - consumed; }
    bool IsEmpty() const noexcept { return PendingCount() <= 0; }
    // Forgets the pending characters (their text, advances and offsets) and resets the
    // pending token's fields.
    void DropPending() {
        text.resize(static_cast<size_t>(consumed));
        advances.resize(static_cast<size_t>(consumed));
        byteOffsets.resize(static_cast<size_t>(consumed));
        ResetPendingFields();
    }
    // The pending token is consumed: byte range -1, not fixed width, flags and width 0.
    void ResetPendingFields() noexcept {
        byteStart = byteEnd = -1;
        fixedWidth = false;
        whitespace = false;
        width = 0;
        flags = 0;
    }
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

    // The page being laid out (its index is the page number's base) and the area being
    // filled with the file position of its start.
    COPPage* page = nullptr;
    int32_t pageIndex = 0;
    // True while `page` is being appended: the page count fields show does not count it yet.
    bool pageBeingAppended = false;
    COPArea* area = nullptr;
    uint32_t areaStart = 0;
    // The working line, or null.
    COPLine* line = nullptr;

    bool lineInitialised = false;
    bool atLineStart = true;
    bool forcedLineEnd = false;
    bool pageBreak = false;
    bool firstLineOfParagraph = false;
    // The cursor has no further step.
    bool endOfWalk = false;

    SOPToken token;
    // The steno time stamp in force (hundredths of a second), -1 none.
    int32_t stamp = -1;

    // The line flow's own: the page's context (margin fonts), the area's index on its page,
    // and what EndLine put on the line (segments and characters of the working line).
    COPPageContext* pageContext = nullptr;
    int32_t areaIndex = -1;
    int32_t usedSegments = 0;
    int32_t usedChars = 0;

    // The style sources of the last run, outermost first, and the chain built from them.
    std::vector<CXMLElementBase*> styleSources;
    std::vector<SOPStyleChainEntry> chain;
    // The run's resolved style (owned by the paginator's style-run cache) and font.
    const SResolvedStyle* style = nullptr;
    COPFont* font = nullptr;
};
