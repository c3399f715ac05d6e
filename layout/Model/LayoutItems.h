// The records of a laid-out document: pages, areas, lines and segments.
//
// A page holds areas (rectangles into which text flows, or margins that carry line
// numbers and time stamps); an area holds lines and the characters and advances of all of
// them; a line holds segments (runs of text in one font). Lengths are twips (1/1440 inch).
// Positions in the document are byte positions of its XML file, kept as marks of the
// source's mark manager (flags 0x14) so that they move with every edit.
//
// All four records come from the process-wide pools (LayoutPools.h): taking an item
// constructs it with the values listed on each field below; releasing it frees its arrays'
// storage and gives the block back. Arrays are TPoolArray, whose storage comes from the
// small-block pools.
//
// The marks of an area belong to its source: they are deleted when the area's lines are
// released (ReleaseLines), which therefore must happen while the source is alive. The
// paginator releases every page before it lets go of a source.
#pragma once

#include <cstdint>

#include "VLLib/Source/Containers/PoolArray.h"

class CXMLSource;
class CXMLElementBase;
class CODFTreeLocation;
class COPFont;
class CMarkManager;

struct SOPRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Segment flags.
enum EOPSegmentFlags : int32_t {
    kSegmentFixedToken = 1,  // field, space run or tab
    kSegmentBytesDiffer = 2,  // byte length differs from character length
    kSegmentLineEnd = 4,
    kSegmentParagraphEnd = 8,
};

// Area kinds (bit flags).
enum EOPAreaKind : int32_t {
    kAreaAlignStart = 1,
    kAreaAlignCentre = 2,
    kAreaAlignRight = 4,
    kAreaShrinkHorizontally = 0x10,  // after alignment, left and right shrink to the content
    kAreaShrinkBottom = 0x20,  // the bottom shrinks to the last line
    kAreaLineNumbers = 0x100,
    kAreaTimestamps = 0x200,
    kAreaMargin = 0x300,  // either margin: never flowed
    kAreaBody = 0x400,
    kAreaFrame = 0x800,  // with 0x400: header or footer

    kAreaKindBodyText = 1024,
    kAreaKindHeaderFooter = 3104,
    kAreaKindRegionLeft = 3121,
    kAreaKindRegionCentre = 3122,
    kAreaKindRegionRight = 3124,
    kAreaKindTextBox = 2048,
    kAreaKindLineNumberMargin = 276,
    kAreaKindTimestampMargin = 528,
};

// The flags of every mark an area creates: right gravity (0x10) and 4.
inline constexpr uint32_t kAreaMarkFlags = 0x14;

class COPSegment {
public:
    int32_t m_ownerLine = -1;  // index of its line (margin segments only)
    int32_t m_textStart = -1;  // characters in the area text
    int32_t m_textLength = -1;
    int32_t m_byteStart = -1;  // bytes in the file, relative to the area's start
    int32_t m_byteLength = -1;
    int32_t m_x = 0;
    int32_t m_width = 0;
    int32_t m_flags = 0;  // EOPSegmentFlags
    COPFont* m_font = nullptr;
    int32_t m_stamp = -1;  // steno stamp in force where it begins (hundredths), -1 none
};

class COPLine {
public:
    COPLine() = default;
    ~COPLine() { m_segments.FreeStorage(); }
    COPLine(const COPLine&) = delete;
    COPLine& operator=(const COPLine&) = delete;

    // Every segment back to the segment pool; the array is emptied.
    void ReleaseSegments() noexcept;

    int32_t m_top = 0;
    int32_t m_baseline = 0;
    int32_t m_bottom = 0;
    int32_t m_alignment = 0;  // 1 start, 2 centre, 4 right, 8 justified
    int32_t m_ascent = 0;
    int32_t m_descent = 0;
    int32_t m_left = 0;
    int32_t m_rightLimit = 0;
    int32_t m_lineHeight = -1;  // -1 natural, -2 one and a half, -3 double, else twips
    int32_t m_firstStamp = -1;
    int32_t m_lastStamp = -1;
    TPoolArray<COPSegment*> m_segments;
    int32_t m_index = 0;
};

class COPArea {
public:
    // Growth steps of the arrays.
    static constexpr int32_t kLineGrowth = 64;
    static constexpr int32_t kTextGrowth = 100;

    COPArea() = default;
    ~COPArea() { FreeArrays(); }
    COPArea(const COPArea&) = delete;
    COPArea& operator=(const COPArea&) = delete;

    // Binds the area to `source` and sets its start mark at `position` (the end mark is
    // dropped). With a live mark manager the position becomes a mark (flags 0x14);
    // otherwise it is stored as it is. False when the mark cannot be made.
    bool SetStart(CXMLSource* source, uint32_t position);
    // Sets (or moves) the end mark; false without a source or when the mark cannot be made.
    bool SetEnd(uint32_t position);
    // The start position: true with the mark's current position, false without a start.
    bool GetStartPosition(uint32_t* position) const;
    // The end position, falling back to the start; false without either.
    bool GetEndPosition(uint32_t* position) const;
    // Moves `cursor` to the end position (else the start); false without either or when the
    // cursor cannot stand there.
    bool LocateEnd(CODFTreeLocation& cursor) const;

    // Lines (with their segments) back to the pools; both marks deleted from the source's
    // mark manager; the source forgotten. Text and advances stay.
    void ReleaseLines() noexcept;
    // ReleaseLines, and the storage of the three arrays freed.
    void Destroy() noexcept;

    CXMLSource* GetSource() const noexcept { return m_source; }
    bool HasStart() const noexcept { return m_hasStart; }

    SOPRect m_rect;
    CXMLElementBase* m_element = nullptr;  // what flows into the area; null for margins
    TPoolArray<COPLine*> m_lines;
    TPoolArray<char16_t> m_text;
    TPoolArray<int32_t> m_advances;
    int32_t m_kind = 0;  // EOPAreaKind
    int32_t m_previous = -1;
    int32_t m_next = -1;
    int32_t m_lineNumberArea = -1;
    int32_t m_timestampArea = -1;
    int32_t m_firstStamp = -1;
    int32_t m_lastStamp = -1;
    bool m_complete = false;
    bool m_endOfText = false;

private:
    // True when positions are marks of the source's mark manager.
    bool MarksLive() const noexcept;
    bool ResolveMark(int32_t value, uint32_t* position) const;
    void DeleteMarks() noexcept;
    void FreeArrays() noexcept;

    CXMLSource* m_source = nullptr;
    // The mark manager the marks were made in: a source that reloads replaces its manager,
    // and ids of the old one must then neither be resolved nor deleted in the new one.
    const CMarkManager* m_marks = nullptr;
    // A mark id when m_live, else the raw position.
    int32_t m_startMark = 0;
    int32_t m_endMark = 0;
    bool m_hasStart = false;
    bool m_hasEnd = false;
    bool m_live = false;  // the marks were made in the source's mark manager
};

class COPPage {
public:
    static constexpr int32_t kAreaGrowth = 64;
    static constexpr int32_t kMasterPageChars = 256;

    COPPage() = default;
    ~COPPage() { m_areas.FreeStorage(); }
    COPPage(const COPPage&) = delete;
    COPPage& operator=(const COPPage&) = delete;

    // Appends an area from the pool; its index, or -1 when the array cannot grow.
    int32_t AddArea(COPArea** out);
    // Every area released (lines, marks) and given back to the pool; the array emptied.
    void ReleaseAreas() noexcept;
    // Every line of every area (segments first) back to the pools; has-lines false. Areas,
    // their marks, texts and advances stay.
    void ReleaseLines() noexcept;
    // Area by index; null when out of range.
    COPArea* GetArea(int32_t index) const noexcept;
    // The start position of the first body area (false: none, or not resolvable).
    bool GetStartPosition(uint32_t* position) const;
    // The end position of the last body area.
    bool GetEndPosition(uint32_t* position) const;
    // Copies at most 255 characters of `name` as the master page's name.
    void SetMasterPage(const char16_t* name, int32_t length) noexcept;
    const char16_t* GetMasterPage() const noexcept { return m_masterPage; }

    TPoolArray<COPArea*> m_areas;
    int32_t m_index = -1;
    int32_t m_number = 1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_firstArea = -1;
    int32_t m_lastArea = -1;
    char16_t m_masterPage[kMasterPageChars] = {};
    bool m_hasLines = false;
};
