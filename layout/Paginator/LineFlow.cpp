// Line assembly and breaking: one area filled with lines.
//
// The flow places the cursor where the area's text begins or resumes, takes tokens,
// measures them, packs them into segments of a working line, breaks the line after a space
// as soon as its content passes the right limit, places lines vertically, stores them in
// the area with their line numbers and time stamps, and stops when the area is full, the
// text ends, a page break is asked for, or a table or frame is met.
//
// Widths and positions are summed in 64 bits and clamped when stored.
#include <algorithm>
#include <new>

#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Vtx/Timestamp.h"
#include "layout/Fonts/FontCache.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "styles/Resolve/StyleRecords.h"

namespace {

// A value outside the final results (0 to 4, or negative), so FillArea keeps looping until some
// step sets a final result.
constexpr int32_t kRunning = 100;  // the flow has not ended yet

// Clamps to half the int32 range, so the sum of two stored values still fits in int32. For
// example, 3000000000 is stored as 1073741823.
int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

// Only space and tab allow a break. A no-break space (0xA0) does not, so it holds words together
// here and becomes a plain space only when AddLine copies it into the area text.
bool IsBreakChar(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

// Flows one area of the page and returns the result code: 0 page break, 1 end of text, 2 area
// full, 3 table, 4 frame, negative for an error. The cursor starts at the tree root, and BeginArea
// moves it. pageBeingAppended is true when the page's index is at or beyond the current page
// count.
int32_t COPPaginator::FlowArea(COPPageContext& page, int32_t areaIndex, std::u16string* message) {
    CODFTreeLocation cursor(m_root);
    COPLayoutContext context(&cursor);
    context.pageContext = &page;
    context.page = page.page;
    context.pageIndex = page.pageIndex;
    context.pageBeingAppended = page.pageIndex >= GetPageCount();
    context.result = kRunning;
    bool ok = false;
    try {
        // FillArea runs only when BeginArea has placed the cursor and bound the area.
        ok = BeginArea(context, areaIndex) && FillArea(context);
    } catch (...) {
        // Memory ran out: the working line goes back before the page is dropped.
        if (context.line) m_pools->ReleaseLine(context.line);
        // The working line is never stored in the area, so nothing else would return it to the
        // pool. It is released before the exception propagates.
        throw;
    }
    // This covers the returns where the working line is still held, such as an early failure in
    // FillArea.
    if (context.line) {
        m_pools->ReleaseLine(context.line);
        context.line = nullptr;
    }
    // A failure that left no negative result (for instance still kRunning, 100) becomes -1, so the
    // caller never mistakes it for a normal stop.
    if (!ok && context.result >= 0) context.result = -1;
    if (message) *message = context.message;
    return context.result;
}

bool COPPaginator::BeginArea(COPLayoutContext& context, int32_t areaIndex) {
    COPPage* page = context.page;
    COPArea* area = page->GetArea(areaIndex);
    CODFTreeLocation& cursor = *context.cursor;
    if (!area) return context.Fail(u"Area to chain from doesn't exist.");
    // An area that already has a source was flowed before and left incomplete. It resumes at its
    // end position, or at its start when it has no end, confined to its element.
    if (area->GetSource()) {
        if (area->m_complete) return context.Fail(u"Area is already completed.");
        uint32_t resume = 0;
        if (!area->GetEndPosition(&resume) || !cursor.MoveToPosition(resume) ||
            !cursor.SetFloorToElement(area->m_element))
            return context.Fail(u"Couldn't get area's initial beginning.");
    } else {
        // A fresh area continues where the completed previous area ended. It takes that area's
        // source, its element and its end position as its own start.
        if (area->m_previous < 0) return context.Fail(u"Area to chain from not specified.");
        COPArea* before = page->GetArea(area->m_previous);
        if (!before) return context.Fail(u"Area to chain from doesn't exist.");
        if (!before->m_complete) return context.Fail(u"Prior area is unfinished.");
        if (!before->LocateEnd(cursor)) return context.Fail(u"Couldn't get position from prior area.");
        if (!area->SetStart(before->GetSource(), cursor.GetPosition()))
            return context.Fail(u"Couldn't get position from prior area.");
        area->m_element = before->m_element;
        if (!cursor.SetFloorToElement(area->m_element)) return context.Fail(u"Couldn't get position from prior area.");
    }
    context.area = area;
    context.areaIndex = areaIndex;
    // areaStart is the base of every segment byte position in this flow, since segment bytes are
    // stored relative to it.
    if (!area->GetStartPosition(&context.areaStart)) return context.Fail(u"Error getting starting location.");
    return true;
}

// Sets the working line's height code, alignment, left edge and right limit from the paragraph
// properties of the current style run. Any segments already on the line are shifted to the new
// left edge. This must run before the line's width is tested or the line is ended.
bool COPPaginator::InitLine(COPLayoutContext& context) {
    COPLine* line = context.line;
    COPArea* area = context.area;
    if (!line || !area) return context.Fail(u"Internal logic error");
    const SParagraphProperties* paragraph = context.style ? context.style->Paragraph() : nullptr;
    const int32_t width = area->m_rect.right - area->m_rect.left;
    int32_t marginLeft = 0, marginRight = 0, indent = 0;
    if (paragraph) {
        const SLengthValue& h = paragraph->lineHeight.height;
        // Percent heights map to codes. 100 becomes -1, 150 becomes -2 and 200 becomes -3. EndLine
        // later turns these into 1, 1.5 and 2 times the font height. Any other percentage, such as
        // 120, leaves the line's previous value.
        if (paragraph->lineHeight.normal || h.unit == kLengthNone) {
            line->m_lineHeight = -1;
        } else if (h.unit == kLengthPercent) {
            // Proportional spacing: single, one and a half and double have their codes;
            // other proportions keep what the line had.
            if (h.value == 100.0f)
                line->m_lineHeight = -1;
            else if (h.value == 150.0f)
                line->m_lineHeight = -2;
            else if (h.value == 200.0f)
                line->m_lineHeight = -3;
        } else {
            int32_t twips = 0;
            if (LengthToTwips(h, &twips, 0)) line->m_lineHeight = twips;
        }
        // The textAlign codes map as follows: 1 (end) and 3 go right, 4 goes centre, 5 becomes
        // justified (8), and anything else aligns to the start.
        switch (paragraph->textAlign) {
            case 3:  // right
            case 1:  // end: right in left-to-right text
                line->m_alignment = kAreaAlignRight;
                break;
            case 4: line->m_alignment = kAreaAlignCentre; break;
            case 5: line->m_alignment = 8; break;
            default: line->m_alignment = kAreaAlignStart;
        }
        // A length that fails to convert counts as zero, so a bad margin or indent never blocks
        // the line.
        if (!LengthToTwips(paragraph->margins.left, &marginLeft, width)) marginLeft = 0;
        if (!LengthToTwips(paragraph->margins.right, &marginRight, width)) marginRight = 0;
        if (context.firstLineOfParagraph && !LengthToTwips(paragraph->textIndent, &indent, width)) indent = 0;
    } else {
        line->m_lineHeight = -1;
        // Without a style, the line takes the alignment bits of the area's kind. For example,
        // kAreaKindRegionCentre (3122) & 0xF gives 2, which is centre.
        line->m_alignment = area->m_kind & 0xF;
    }
    if (!context.firstLineOfParagraph) indent = 0;
    // Example: rect.left 1440, marginLeft 360 and indent 720 give a left edge of 2520 on a
    // paragraph's first line. The paragraph's later lines start at 1800.
    const int32_t left = Clamp32(int64_t{area->m_rect.left} + marginLeft + indent);
    line->m_rightLimit = Clamp32(int64_t{area->m_rect.right} - marginRight);
    // The flag is cleared here, so only one line per paragraph receives the indent.
    context.firstLineOfParagraph = false;
    // Segments carried over from the previous line start at the new left.
    if (line->m_segments.GetCount() > 0) {
        // The carried segments keep their spacing and are shifted so the first one starts at the
        // new left. For example, a first segment at 5000 with a new left of 1440 shifts every
        // segment by -3560.
        const int64_t shift = int64_t{left} - line->m_segments[0]->m_x;
        for (COPSegment* s : line->m_segments) s->m_x = Clamp32(s->m_x + shift);
    }
    line->m_left = left;
    context.lineInitialised = true;
    return true;
}

// Returns the buffer index of the last character to keep on the line, or -1 when the line fits or
// has no usable break. The result is passed to EndLine. Indices refer to context.token.text, which
// the line's segments index.
int32_t COPPaginator::FindWidthBreak(const COPLayoutContext& context) const {
    const COPLine* line = context.line;
    if (!line || line->m_segments.GetCount() == 0) return -1;
    const int32_t n = line->m_segments.GetCount();
    const COPSegment* lastSeg = line->m_segments[n - 1];
    // The content's right end without a closing line end.
    const int32_t lastChar = lastSeg->m_textStart + lastSeg->m_textLength - 1;
    // The last character must lie inside the token buffer, since the walk below reads text and
    // advances by segment indices.
    if (lastChar < 0 || lastChar >= static_cast<int32_t>(context.token.text.size())) return -1;
    int64_t end = int64_t{lastSeg->m_x} + lastSeg->m_width;
    // The line fits within its right limit, so no break is needed.
    if (end <= line->m_rightLimit) return -1;
    // Walk backwards over the characters: x = the right end of the examined one.
    int32_t candidate = -1;
    bool seenWord = false;
    int32_t firstCandidateAfterWord = -1;
    int64_t x = end;
    // Walks characters right to left, keeping candidate as the last space of the nearest space run
    // to the right. The first word whose right edge fits breaks after that run. Example: "aa bb
    // cc" with advances of 100 from x 0 and limit 650. The 'c's end at 800 and 700, which is too
    // far right. The space at 5 becomes the candidate, and 'b' at 4 ends at 500, which fits, so 5
    // is returned and "cc" moves on.
    for (int32_t s = n - 1; s >= 0; --s) {
        const COPSegment* seg = line->m_segments[s];
        // A segment without characters stops the search, and the line is not broken for width.
        if (seg->m_textLength <= 0) return -1;
        x = int64_t{seg->m_x} + seg->m_width;
        for (int32_t i = seg->m_textStart + seg->m_textLength - 1; i >= seg->m_textStart; --i) {
            const char16_t c = context.token.text[static_cast<size_t>(i)];
            const int64_t right = x;
            x -= context.token.advances[static_cast<size_t>(i)];
            // A line break character in the content means no width break is made.
            if (c == u'\n') return -1;
            if (IsBreakChar(c)) {
                // The rightmost character of a run of spaces.
                const bool runEnd = i + 1 > lastChar || !IsBreakChar(context.token.text[static_cast<size_t>(i + 1)]);
                if (runEnd) candidate = i;
                continue;
            }
            if (right <= line->m_rightLimit) {
                // A word that fits: the line breaks after the spaces that follow it.
                if (candidate >= 0) return candidate < lastChar ? candidate : -1;
                continue;
            }
            // A word that does not fit cancels the space run to its right, because breaking there
            // would still leave this word past the limit.
            candidate = -1;
        }
    }
    // No space run follows a word that fits: the first word overflows by itself. It stays
    // whole and alone on its line: break after the first space run that follows a word.
    for (int32_t i = line->m_segments[0]->m_textStart; i < lastChar; ++i) {
        const char16_t c = context.token.text[static_cast<size_t>(i)];
        if (!IsBreakChar(c)) {
            seenWord = true;
            continue;
        }
        if (seenWord && !IsBreakChar(context.token.text[static_cast<size_t>(i + 1)])) {
            firstCandidateAfterWord = i;
            break;
        }
    }
    // This is -1 when no space run follows the first word. The line is then left longer than its
    // limit.
    return firstCandidateAfterWord;
}

// Ends the working line at breakAt by splitting the segment that holds it. It then sets the line's
// vertical metrics and stamps, and records in usedSegments and usedChars what AddLine must move
// into the area. Nothing is stored here, so the caller can still reject the line when it does not
// fit.
bool COPPaginator::EndLine(COPLayoutContext& context, int32_t breakAt) {
    COPLine* line = context.line;
    COPArea* area = context.area;
    if (!line || line->m_segments.GetCount() == 0) return context.Fail(u"Attempted to end a line with no segments");
    int32_t n = line->m_segments.GetCount();
    const COPSegment* lastSeg = line->m_segments[n - 1];
    const int32_t lastChar = lastSeg->m_textStart + lastSeg->m_textLength - 1;
    // A negative or out-of-range break keeps the whole line.
    if (breakAt < 0 || breakAt > lastChar) breakAt = lastChar;

    // Split the segment that holds the break, keeping exact byte positions.
    int32_t used = 0;
    for (int32_t s = 0; s < n; ++s) {
        COPSegment* seg = line->m_segments[s];
        const int32_t segEnd = seg->m_textStart + seg->m_textLength - 1;
        if (segEnd < breakAt) continue;
        // The break falls inside this segment. A new segment, inserted right after it, takes the
        // characters that follow breakAt.
        if (segEnd > breakAt) {
            if (line->m_segments.GetCount() == line->m_segments.GetCapacity() &&
                !line->m_segments.Reserve(line->m_segments.GetCount() + 64))
                return context.Fail(u"couldn't make another segment.");
            COPSegment* rest = m_pools->GetSegment();
            if (!line->m_segments.InsertAt(s + 1, rest)) {
                m_pools->ReleaseSegment(rest);
                return context.Fail(u"couldn't make another segment.");
            }
            const int32_t keep = breakAt - seg->m_textStart + 1;
            int64_t keptWidth = 0;
            for (int32_t i = seg->m_textStart; i <= breakAt; ++i)
                keptWidth += context.token.advances[static_cast<size_t>(i)];
            // The next line begins where the bytes of the character after the break begin.
            const int64_t splitByte =
                std::clamp<int64_t>(context.token.byteOffsets[static_cast<size_t>(breakAt) + 1], seg->m_byteStart,
                                    int64_t{seg->m_byteStart} + seg->m_byteLength);
            *rest = *seg;
            rest->m_textStart = breakAt + 1;
            rest->m_textLength = seg->m_textLength - keep;
            rest->m_byteStart = Clamp32(splitByte);
            rest->m_byteLength = Clamp32(int64_t{seg->m_byteStart} + seg->m_byteLength - splitByte);
            rest->m_x = Clamp32(int64_t{seg->m_x} + keptWidth);
            rest->m_width = Clamp32(int64_t{seg->m_width} - keptWidth);
            // A segment's stamp is the one in force where it begins, and the rest begins
            // mid-segment, so it carries none.
            rest->m_stamp = -1;
            seg->m_textLength = keep;
            seg->m_byteLength = Clamp32(splitByte - seg->m_byteStart);
            seg->m_width = Clamp32(keptWidth);
        }
        // used counts the segments up to and including the one that now ends at breakAt. Later
        // segments stay on the working line.
        used = s + 1;
        break;
    }
    if (used == 0) used = line->m_segments.GetCount();
    n = line->m_segments.GetCount();

    int32_t ascent = 0, descent = 0;
    int32_t firstStamp = -1, lastStamp = -1;
    // Only the kept segments contribute ascent, descent and stamps.
    for (int32_t s = 0; s < used; ++s) {
        const COPSegment* seg = line->m_segments[s];
        if (seg->m_font) {
            ascent = std::max(ascent, seg->m_font->GetAscent());
            descent = std::max(descent, seg->m_font->GetDescent());
        }
        if (seg->m_stamp >= 0) {
            if (firstStamp < 0) firstStamp = seg->m_stamp;
            lastStamp = seg->m_stamp;
        }
    }
    // A line with no font-bearing segment has no height and cannot be placed.
    if (int64_t{ascent} + descent <= 0) return context.Fail(u"Nothing on a line, can't end it.");
    // The line's height is the largest ascent plus the largest descent, without the font's line gap;
    // one and a half and double spacing multiply it.
    const int64_t h = int64_t{ascent} + descent;
    // Example: ascent 240 and descent 60 give h 300. A code of -2 gives m 450, -3 gives 600, and a
    // fixed 400 twips gives 400.
    int64_t m = h;
    if (line->m_lineHeight == -3)
        m = 2 * h;
    else if (line->m_lineHeight == -2)
        m = 3 * h / 2;
    else if (line->m_lineHeight >= 1)
        m = line->m_lineHeight;
    line->m_ascent = ascent;
    line->m_descent = descent;
    const int32_t count = area->m_lines.GetCount();
    // The first line sits at the area's top, with its baseline placed at the ascent's share of m.
    // With m 450, this puts the baseline 450 × 240 / 300 = 360 below the top.
    if (count == 0) {
        line->m_top = area->m_rect.top;
        line->m_bottom = Clamp32(int64_t{line->m_top} + m);
        line->m_baseline = Clamp32(int64_t{line->m_top} + m * ascent / h);
    } else {
        const COPLine* previous = area->m_lines[count - 1];
        // A later line's baseline is one previous line height below the previous baseline, and its
        // top is derived back from it. Example: previous top 1500, baseline 1800 and bottom 1950
        // give baseline 2250 and, with m 300 and ascent 240, top 2010. Only when the top would
        // overlap the previous bottom is it pushed down; the baseline is not moved.
        line->m_baseline = Clamp32(int64_t{previous->m_baseline} + (int64_t{previous->m_bottom} - previous->m_top));
        line->m_top = Clamp32(int64_t{line->m_baseline} - m * ascent / h);
        line->m_bottom = Clamp32(int64_t{line->m_top} + m);
        if (line->m_top < previous->m_bottom) {
            line->m_top = previous->m_bottom;
            line->m_bottom = Clamp32(int64_t{previous->m_bottom} + m);
        }
        // A line without stamps inherits the previous line's last stamp, so the time in force
        // carries down the area.
        if (firstStamp < 0) firstStamp = lastStamp = previous->m_lastStamp;
    }
    line->m_firstStamp = firstStamp;
    line->m_lastStamp = lastStamp;
    context.usedSegments = used;
    const COPSegment* lastUsed = line->m_segments[used - 1];
    // usedChars is the end of the last kept segment, so buffer characters 0 to usedChars - 1 go
    // into the area.
    context.usedChars = lastUsed->m_textStart + lastUsed->m_textLength;
    return true;
}

// Stores the part of the working line chosen by EndLine. A fresh pool line gets its geometry, the
// kept segments and characters move into the area, the remainder is shifted to the buffer's front,
// and line-number and time-stamp margin lines are added beside it.
bool COPPaginator::AddLine(COPLayoutContext& context) {
    COPLine* working = context.line;
    COPArea* area = context.area;
    const int32_t used = context.usedSegments;
    const int32_t usedChars = context.usedChars;
    if (area->m_lines.GetCount() == area->m_lines.GetCapacity() &&
        !area->m_lines.Reserve(area->m_lines.GetCount() + COPArea::kLineGrowth))
        return context.Fail(u"Unable to get memory for line.");
    COPLine* line = m_pools->GetLine();
    line->m_top = working->m_top;
    line->m_baseline = working->m_baseline;
    line->m_bottom = working->m_bottom;
    line->m_alignment = working->m_alignment;
    line->m_ascent = working->m_ascent;
    line->m_descent = working->m_descent;
    line->m_left = working->m_left;
    line->m_rightLimit = working->m_rightLimit;
    line->m_lineHeight = working->m_lineHeight;
    line->m_firstStamp = working->m_firstStamp;
    line->m_lastStamp = working->m_lastStamp;
    line->m_index = area->m_lines.GetCount();
    // On this failure nothing has moved yet, so the working line and the token buffer remain
    // whole.
    if (!line->m_segments.Reserve(used) || !area->m_lines.Add(line)) {
        m_pools->ReleaseLine(line);
        return context.Fail(u"Unable to get memory for line.");
    }
    // The characters go into the area's text (a no-break space as a space).
    const int32_t base = area->m_text.GetCount();
    const int32_t need = base + usedChars;
    if (need > area->m_text.GetCapacity() && !area->m_text.Reserve(std::max(need, base + COPArea::kTextGrowth)))
        return context.Fail(u"Unable to get memory for line.");
    if (need > area->m_advances.GetCapacity() && !area->m_advances.Reserve(std::max(need, base + COPArea::kTextGrowth)))
        return context.Fail(u"Unable to get memory for line.");
    for (int32_t i = 0; i < usedChars; ++i) {
        const char16_t c = context.token.text[static_cast<size_t>(i)];
        (void)area->m_text.Add(c == 0xA0 ? u' ' : c);
        (void)area->m_advances.Add(context.token.advances[static_cast<size_t>(i)]);
    }
    for (int32_t s = 0; s < used; ++s) {
        COPSegment* seg = working->m_segments[s];
        seg->m_textStart += base;
        (void)line->m_segments.Add(seg);
    }
    // The moved segments are now owned by the stored line, so they are removed here without being
    // released.
    working->m_segments.RemoveAt(0, used);
    // What stays on the working line moves to the front of the buffer.
    context.token.text.erase(context.token.text.begin(), context.token.text.begin() + usedChars);
    context.token.advances.erase(context.token.advances.begin(), context.token.advances.begin() + usedChars);
    context.token.byteOffsets.erase(context.token.byteOffsets.begin(), context.token.byteOffsets.begin() + usedChars);
    context.token.consumed -= usedChars;
    for (COPSegment* seg : working->m_segments) seg->m_textStart -= usedChars;
    // The remainder must pass through InitLine again, which shifts it to the new line's left edge.
    context.lineInitialised = false;
    context.usedSegments = context.usedChars = 0;

    // The area's first stamp comes from the first stored line that has one. Its last stamp follows
    // the latest line.
    if (area->m_firstStamp < 0) area->m_firstStamp = line->m_firstStamp;
    area->m_lastStamp = line->m_lastStamp;

    // Margin texts: the line number, and the time of the line's first steno stamp.
    COPPage* page = context.page;
    // Appends to a margin area one line with a single segment that holds the given text, at the
    // body line's vertical position. A missing margin area or font skips the margin line without
    // failing.
    auto marginLine = [&](int32_t marginIndex, const std::u16string& text, COPFont* font, int32_t alignment) {
        COPArea* margin = page->GetArea(marginIndex);
        if (!margin || !font) return true;
        if (margin->m_lines.GetCount() == margin->m_lines.GetCapacity() &&
            !margin->m_lines.Reserve(margin->m_lines.GetCount() + COPArea::kLineGrowth))
            return context.Fail(u"Unable to get memory for line.");
        COPLine* ml = m_pools->GetLine();
        ml->m_top = line->m_top;
        ml->m_baseline = line->m_baseline;
        ml->m_bottom = line->m_bottom;
        ml->m_left = margin->m_rect.left;
        ml->m_rightLimit = margin->m_rect.right;
        ml->m_alignment = alignment;
        ml->m_ascent = font->GetAscent();
        ml->m_descent = font->GetDescent();
        ml->m_index = margin->m_lines.GetCount();
        COPSegment* seg = m_pools->GetSegment();
        const int32_t length = static_cast<int32_t>(text.size());
        std::vector<int32_t> advances(text.size());
        seg->m_ownerLine = ml->m_index;
        seg->m_textStart = margin->m_text.GetCount();
        seg->m_textLength = length;
        // Margin text has no bytes in the file.
        seg->m_byteStart = seg->m_byteLength = 0;
        seg->m_font = font;
        seg->m_x = margin->m_rect.left;
        // MeasureText fills the per-character advances that are stored next to the margin text.
        seg->m_width = font->MeasureText(text.data(), length, nullptr, advances.data());
        if (!ml->m_segments.Add(seg) || !margin->m_lines.Add(ml)) {
            m_pools->ReleaseSegment(seg);
            ml->m_segments.Clear();
            m_pools->ReleaseLine(ml);
            return context.Fail(u"Unable to get memory for line.");
        }
        for (int32_t i = 0; i < length; ++i) {
            if (!margin->m_text.Add(text[static_cast<size_t>(i)]) ||
                !margin->m_advances.Add(advances[static_cast<size_t>(i)]))
                return context.Fail(u"Unable to get memory for line.");
        }
        // The margin's top moves up to the highest line it holds.
        if (line->m_top < margin->m_rect.top) margin->m_rect.top = line->m_top;
        return true;
    };
    if (area->m_lineNumberArea >= 0) {
        COPArea* margin = page->GetArea(area->m_lineNumberArea);
        if (margin) {
            const std::u16string number = [&] {
                // Numbers count the lines of the margin area itself. A margin that already holds 4
                // lines labels this one "5". The ASCII digits are widened to char16_t one by one.
                std::string digits = std::to_string(margin->m_lines.GetCount() + 1);
                return std::u16string(digits.begin(), digits.end());
            }();
            if (!marginLine(area->m_lineNumberArea, number, context.pageContext->lineNumberFont, margin->m_kind & 0xF))
                return false;
        }
    }
    // Only a stamp greater than 0 produces a time, so lines with stamp 0 or none (-1) get no
    // time-stamp margin line.
    if (area->m_timestampArea >= 0 && line->m_firstStamp > 0) {
        const std::u16string time = FormatTimestampText(line->m_firstStamp, 6, u':', 1);
        if (!marginLine(area->m_timestampArea, time, context.pageContext->timestampFont, 0)) return false;
    }
    return true;
}

// Fills the area line by line. Each pass ensures a working line, moves the cursor to content, then
// reads, measures and adds one token and breaks the line for width. A forced line end stores the
// line at once. The loop ends when a result is set, then the rest of the working line is flushed
// and the area's end mark is placed.
bool COPPaginator::FillArea(COPLayoutContext& context) {
    COPArea* area = context.area;
    auto newLine = [&]() {
        if (context.line) return true;
        context.line = m_pools->GetLine();
        context.lineInitialised = false;
        context.atLineStart = true;
        return context.line != nullptr;
    };
    auto dropLine = [&]() {
        if (context.line) m_pools->ReleaseLine(context.line);
        context.line = nullptr;
    };
    // A line fits while its baseline is not below the area's bottom (its descenders may
    // reach into the margin below); an area's first line is always stored.
    auto lineFits = [&]() { return context.line->m_baseline <= area->m_rect.bottom || area->m_lines.GetCount() == 0; };
    // Ends and stores the line at `breakAt`; false when the area is full (result 2) or on
    // an error.
    auto finishLine = [&](int32_t breakAt) {
        if (!EndLine(context, breakAt)) return context.Fail(u"Failed ending a line.");
        // The area is full. The line was ended but is not stored, and its segments go back with
        // it. The area's end comes from its last stored line.
        if (!lineFits()) {
            context.result = 2;
            dropLine();
            return false;
        }
        if (!AddLine(context)) {
            if (context.message.empty()) context.message = u"Failed adding a line.";
            return context.Fail(u"Failed adding a line.");
        }
        return true;
    };
    // Breaks the working line for width as long as its content passes the right limit.
    auto breakForWidth = [&]() {
        // The loop repeats because the remainder of one break may itself still pass the limit.
        for (int32_t b = FindWidthBreak(context); b >= 0; b = FindWidthBreak(context)) {
            if (!finishLine(b)) return false;
            // Nothing was carried over, so there is no remainder to initialise.
            if (context.line->m_segments.GetCount() == 0) break;
            if (!InitLine(context)) return context.Fail(u"Failed initializing line.");
        }
        return true;
    };

    for (;;) {
        if (!newLine()) return context.Fail(u"Failed creating a line.");
        // An earlier step (such as the token stage) has already set a final result.
        if (context.result != kRunning) break;
        context.forcedLineEnd = false;
        // AdvanceToContent may set the result to 3 (table) or 4 (frame), or set endOfWalk,
        // pageBreak or forcedLineEnd.
        if (!AdvanceToContent(context)) {
            if (context.message.empty()) context.message = u"Failed to process non-text items.";
            context.result = -1;
            return false;
        }
        if (context.result == 3 || context.result == 4) break;
        // The walk is over and the line holds nothing, so the text has ended.
        if (context.endOfWalk && context.line->m_segments.GetCount() == 0) {
            context.result = 1;
            break;
        }
        if (!context.lineInitialised && !InitLine(context)) return context.Fail(u"Failed initializing line.");
        // End of walk or a page break with content on the line leaves the loop. The flush after
        // the loop stores that content.
        if (context.endOfWalk && !context.forcedLineEnd) {
            context.result = 1;
            break;
        }
        if (context.pageBreak && !context.forcedLineEnd) {
            context.result = 0;
            break;
        }
        if (!context.forcedLineEnd) {
            if (!ReadToken(context)) return context.Fail(u"Failed getting a token.");
            // An empty token means nothing more to place on this pass. The loop tries again unless
            // the walk has ended.
            if (context.token.PendingCount() == 0) {
                if (context.endOfWalk) {
                    context.result = 1;
                    break;
                }
                continue;
            }
            MeasureToken(context);
            if (!AddToken(context)) return context.Fail(u"Failed adding a token.");
            // A result of 2 means the area is full. This is a normal stop, not an error.
            if (!breakForWidth()) {
                if (context.result == 2) break;
                return false;
            }
            // Without a forced end the same line keeps collecting tokens.
            if (!context.forcedLineEnd) {
                if (context.endOfWalk) {
                    context.result = 1;
                    break;
                }
                continue;
            }
        }
        // A forced end on an empty line stores nothing.
        if (context.line->m_segments.GetCount() == 0) continue;
        if (!context.lineInitialised && !InitLine(context)) return context.Fail(u"Failed initializing line.");
        if (!breakForWidth()) {
            if (context.result == 2) break;
            return false;
        }
        // At a forced end, the remaining content is stored as one line.
        if (context.line->m_segments.GetCount() > 0 && !finishLine(-1)) {
            if (context.result == 2) break;
            return false;
        }
        if (context.endOfWalk) {
            context.result = 1;
            break;
        }
    }
    // Flush what the working line still holds.
    if (context.line && context.line->m_segments.GetCount() > 0 && context.result >= 0 && context.result != 2) {
        if (!context.lineInitialised && !InitLine(context)) return context.Fail(u"Failed initializing line.");
        if (!breakForWidth() && context.result != 2) return false;
        if (context.result != 2 && context.line && context.line->m_segments.GetCount() > 0 && !finishLine(-1) &&
            context.result != 2)
            return false;
    }
    // Anything still on the working line, including a line rejected for not fitting, returns to
    // the pools here.
    dropLine();

    // The area's end: behind its last line, else where the cursor stands.
    const int32_t result = context.result;
    // Results 0 to 3 complete the area. A frame (4) or an error leaves it incomplete, and only
    // then may BeginArea resume it.
    area->m_complete = result >= 0 && result <= 3;
    uint32_t endPosition = 0;
    // Example: areaStart 1000 and a last segment with byteStart 340 and length 25 put the end at
    // 1365. After a table, and in an area with no lines, the cursor's position is used instead.
    if (area->m_complete && result != 3 && area->m_lines.GetCount() > 0) {
        const COPLine* last = area->m_lines[area->m_lines.GetCount() - 1];
        const int32_t n = last->m_segments.GetCount();
        if (n > 0) {
            const COPSegment* seg = last->m_segments[n - 1];
            endPosition = static_cast<uint32_t>(std::clamp<int64_t>(
                int64_t{context.areaStart} + seg->m_byteStart + seg->m_byteLength, 0, UINT32_MAX - 1));
        }
    }
    // 0 serves as "not set", so the cursor's position is the fallback.
    if (endPosition == 0) endPosition = context.cursor->GetPosition();
    if (endPosition == CXMLElementBase::kNoPosition || !area->SetEnd(endPosition))
        return context.Fail(u"Failed adding a line.");
    uint32_t contentEnd = 0;
    if (area->m_element) (void)area->m_element->GetContentRange(&contentEnd);
    // The area reaches the end of its text when the walk ended (result 1) or when its end lies at
    // or past its element's content end.
    area->m_endOfText = result == 1 || (area->m_element && endPosition >= contentEnd);
    return true;
}
