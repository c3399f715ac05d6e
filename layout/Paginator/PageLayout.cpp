// Page setup and page layout: where a page's text begins, which master page and page layout
// apply, the page's size and body rectangle, its areas (body text, header and footer
// regions, line-number and time-stamp margins, text boxes of frames), the flow through them
// in order, and the alignment of the finished lines.
//
// Every failing step clears the page context's ok flag and answers false; the page is then
// dropped by PaginatePage.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Office/HeaderFooter.h"
#include "document/Office/OfficeDocument.h"
#include "document/Text/TextP.h"
#include "document/Vtx/TimestampConfiguration.h"
#include "elements/Draw/ShapeGeometry.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "styles/Elements/MasterPages.h"
#include "styles/Elements/StyleElement.h"
#include "styles/Registry/GlobalStyles.h"
#include "styles/Resolve/StyleRecords.h"
#include "styles/ValueParsers/Twips.h"

namespace {

constexpr int32_t kParagraphFamily = 1;
constexpr int32_t kTextFamily = 2;
constexpr int32_t kPageLayoutFamily = 15;

// Matching is exact, so a null element, an element without a name, or a name differing in case or
// prefix never matches.
bool IsNamed(const CXMLElementBase* e, std::u16string_view name) {
    if (!e) return false;
    const char16_t* n = e->GetName();
    return n && name == n;
}

// Headings count as paragraphs here, so a page can begin at either one, and either can supply the
// paragraph style that chooses the master page.
bool IsParagraphElement(const CXMLElementBase* e) {
    return IsNamed(e, u"text:p") || IsNamed(e, u"text:h");
}

// Gives an empty view when the element is null, the attribute is missing or its value is null, so
// callers cannot tell an absent attribute from an empty one.
std::u16string_view Attribute(CXMLElementBase* e, const char16_t* name) {
    const char16_t* value = nullptr;
    if (e && e->GetAttribute(name, &value) && value) return value;
    return {};
}

// The first child of `parent` named `name` (exact element name).
CXMLElementBase* ChildNamed(CXMLElementBase* parent, std::u16string_view name) {
    if (!parent) return nullptr;
    // Only direct children are scanned, in order, so when a name occurs twice the later duplicate
    // is ignored.
    for (int32_t i = 0; i < parent->GetChildCount(); ++i) {
        CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(i));
        if (IsNamed(child, name)) return child;
    }
    return nullptr;
}

// A header or footer area's side: +1 header, -1 footer, 0 neither. Told by the element
// the area flows (a region's parent is the header or footer), never by its place on the
// page, so a tall header never passes for a footer.
int HeaderOrFooter(const COPArea* area) {
    const CXMLElementBase* e = area->m_element;
    // Two levels are checked: a plain header or footer area flows the header or footer element
    // itself, while a region area flows a style:region-* element whose parent is the header or
    // footer.
    for (int i = 0; e && i < 2; ++i, e = e->GetParent()) {
        if (e->IsKindOf(RUNTIME_CLASS(COOStyleHeader))) return 1;
        if (e->IsKindOf(RUNTIME_CLASS(COOStyleFooter))) return -1;
    }
    return 0;
}

// The first paragraph that starts at or after `from` in document order within `scope`
// (sections, lists and other containers are searched; a paragraph's content is not).
// Children lie in document order, so each level is searched by halving: the cost is the
// depth times the logarithm of the width, also in a long transcript.
CXMLElementBase* NextParagraph(CXMLElementBase* scope, uint32_t from) {
    // Each level: the first child that ends after `from`.
    auto firstEndingAfter = [from](CXMLElementBase* e) {
        // Binary search for the first child whose end lies after `from`. A child with no known end
        // (kNoPosition) counts as after, so it is never skipped. Example: children ending at 10,
        // 20 and 30 with from 20: mid 1 ends at 20, so lo becomes 2; mid 2 ends at 30, so hi
        // becomes 2, and the answer is index 2.
        int32_t lo = 0, hi = e->GetChildCount();
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            uint32_t end = 0;
            (void)e->GetChild(static_cast<uint32_t>(mid))->GetRange(&end);
            if (end != CXMLElementBase::kNoPosition && end <= from)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    CXMLElementBase* parent = scope;
    // The search starts at the scope's own children at depth 0; depth counts how far below the
    // scope the walk has gone.
    int32_t index = firstEndingAfter(parent);
    // Bounded: every step either descends (at most the tree's depth, capped) or moves on to
    // a later sibling of some level.
    for (int32_t depth = 0;;) {
        if (index >= parent->GetChildCount()) {
            // This container ends: on behind it in its parent, never above the scope.
            if (depth == 0) return nullptr;
            CXMLElementBase* up = parent->GetParent();
            if (!up) return nullptr;
            // The container's own index in its parent is found by a linear scan, and the walk
            // resumes at the sibling after it.
            int32_t at = 0;
            while (at < up->GetChildCount() && up->GetChild(static_cast<uint32_t>(at)) != parent) ++at;
            parent = up;
            index = at + 1;
            --depth;
            continue;
        }
        CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(index));
        if (IsParagraphElement(child)) {
            // A paragraph that starts at or after `from` is the answer. One that starts before
            // `from` must contain it, because earlier ones were skipped by the search.
            if (child->GetRange(nullptr) >= from) return child;
            ++index;  // a paragraph holding `from` is the start's own, found on the cursor's path
            continue;
        }
        // Only non-paragraph containers with children are entered. Past 64 levels a container is
        // passed over like a leaf, which keeps the walk bounded.
        if (child->GetChildCount() > 0 && depth < 64) {
            parent = child;
            index = firstEndingAfter(child);
            ++depth;
            continue;
        }
        ++index;
    }
}

int32_t ClampTwips(int64_t v) {
    // Clamps to half the int32 range, so that adding or subtracting two clamped values in int32
    // cannot overflow. Example: 3,000,000,000 becomes 1,073,741,823.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace

bool LengthToTwips(const SLengthValue& length, int32_t* twips, int32_t percentBase) {
    // A null output pointer fails at once.
    if (!twips) return false;
    if (length.unit == kLengthPercent) {
        if (percentBase <= 0) return false;
        // Example: base 12240 at 50% gives 6120. The product is truncated toward zero, a NaN
        // result fails, and the result is clamped to the full int32 range.
        const double v = std::trunc(static_cast<double>(percentBase) * static_cast<double>(length.value) / 100.0);
        if (std::isnan(v)) return false;
        *twips = static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
        return true;
    }
    // An unset length (kLengthNone) or an out-of-range unit fails. Otherwise the single-argument
    // overload does the conversion.
    if (length.unit < 0 || length.unit >= kLengthNone) return false;
    *twips = LengthToTwips(length);
    return true;
}

bool COPPaginator::InsetRect(COPPageContext& context, const SLengthValue& left, const SLengthValue& right,
                             const SLengthValue& top, const SLengthValue& bottom, SOPRect& rect) {
    int32_t l = 0, r = 0, t = 0, b = 0;
    // All four sides are converted before anything changes, so a failure leaves `rect` as it was
    // and marks the context failed.
    if (!LengthToTwips(left, &l, rect.left) || !LengthToTwips(right, &r, rect.right) ||
        !LengthToTwips(top, &t, rect.top) || !LengthToTwips(bottom, &b, rect.bottom))
        return context.Fail();
    // Left and top move inward by adding, right and bottom by subtracting. Example:
    // {1440,1440,10800,14400} padded by 144 on each side becomes {1584,1584,10656,14256}.
    rect.left = ClampTwips(int64_t{rect.left} + l);
    rect.top = ClampTwips(int64_t{rect.top} + t);
    rect.right = ClampTwips(int64_t{rect.right} - r);
    rect.bottom = ClampTwips(int64_t{rect.bottom} - b);
    return true;
}

bool COPPaginator::NewArea(COPPageContext& context, const SOPRect& rect, CXMLElementBase* first,
                           CXMLElementBase* element, int32_t kind, int32_t* index, int32_t slot) {
    COPPage* page = context.page;
    COPArea* area = nullptr;
    int32_t at = slot;
    // A negative slot appends a new area through the page. Otherwise the slot must be in range and
    // empty, so an occupied entry is never overwritten, and the area comes from the pools.
    if (slot < 0) {
        at = page->AddArea(&area);
        if (at < 0) return context.Fail();
    } else {
        if (slot >= page->m_areas.GetCount() || page->m_areas[slot]) return context.Fail();
        area = m_pools->GetArea();
        page->m_areas[slot] = area;
    }
    // With `first`, the area starts at that element's start position in its document, and an
    // unknown position or a missing document fails. Without it, the caller sets the start or none
    // is set.
    if (first) {
        CXMLSource* source = first->GetDocument();
        const uint32_t start = first->GetRange(nullptr);
        if (!source || start == CXMLElementBase::kNoPosition || !area->SetStart(source, start)) return context.Fail();
    }
    // The element is what the area flows; HeaderOrFooter, SplitAreaAtTable and AddFrameAreas all
    // read it back.
    area->m_element = element;
    area->m_rect = rect;
    area->m_kind = kind;
    if (index) *index = at;
    return true;
}

bool COPPaginator::AddHeaderFooterRegions(COPPageContext& context, const SOPRect& rect, CXMLElementBase* element) {
    if (!element) return true;
    static constexpr std::u16string_view kRegions[3] = {u"style:region-left", u"style:region-center",
                                                        u"style:region-right"};
    static constexpr int32_t kKinds[3] = {kAreaKindRegionLeft, kAreaKindRegionCentre, kAreaKindRegionRight};
    // The region form is recognised only when the first child is a region. Otherwise the whole
    // element flows as one area.
    CXMLElementBase* firstChild = element->GetChildCount() > 0 ? element->GetChild(0) : nullptr;
    bool regions = false;
    for (std::u16string_view name : kRegions) regions = regions || IsNamed(firstChild, name);
    if (regions) {
        // Each region that is present and non-empty gets its own area with the same rectangle, and
        // its kind tells left, centre or right. This gives zero to three areas.
        for (int i = 0; i < 3; ++i) {
            CXMLElementBase* region = ChildNamed(element, kRegions[i]);
            if (!region || region->GetChildCount() == 0) continue;
            if (!NewArea(context, rect, region->GetChild(0), region, kKinds[i], nullptr, -1)) return false;
        }
        return true;
    }
    // Nothing to flow in an empty header or footer.
    if (!firstChild) return true;
    return NewArea(context, rect, firstChild, element, kAreaKindHeaderFooter, nullptr, -1);
}

// The margin areas are created before the body, so their indices exist when the body area records
// them.
bool COPPaginator::PlaceMarginNumbers(COPPageContext& context, CXMLElementBase* first, CXMLElementBase* officeText) {
    COPPage* page = context.page;
    const SOPRect text = context.textRect;
    int32_t lineNumberArea = -1;
    int32_t timestampArea = -1;
    if (auto* numbering = dynamic_cast<COOTextLinenumberingConfiguration*>(context.lineNumbering)) {
        int32_t offset = 0;
        // Only an absolute offset is used: a percentage, or a length that fails to convert, counts
        // as 0.
        if (!LengthToTwips(numbering->m_offset, &offset, 0) || numbering->m_offset.unit == kLengthPercent) offset = 0;
        const std::u16string_view position = Attribute(numbering, u"text:number-position");
        SOPRect r = text;
        // On the left, the strip is 1440 twips wide and ends `offset` left of the text. Example:
        // text.left 1440 and offset 283 give right 1157 and left -283. Any other or missing
        // position leaves the text rectangle unchanged. Top and bottom always come from the text
        // rectangle.
        if (position == u"left") {
            r.right = ClampTwips(int64_t{text.left} - offset);
            r.left = ClampTwips(int64_t{r.right} - 1440);
        } else if (position == u"right") {
            r.right = ClampTwips(int64_t{text.right} + offset);
            r.left = ClampTwips(int64_t{r.right} - 1440);
        }
        if (!NewArea(context, r, nullptr, nullptr, kAreaKindLineNumberMargin, &lineNumberArea, -1)) return false;
    }
    if (auto* stamps = dynamic_cast<COOVtxTimestampConfiguration*>(context.timestampConfiguration)) {
        int32_t offset = 0;
        if (!LengthToTwips(stamps->m_offset, &offset, 0) || stamps->m_offset.unit == kLengthPercent) offset = 0;
        const std::u16string_view position = Attribute(stamps, u"text:timestamp-position");
        SOPRect r = text;
        // On either side, the left edge is placed `offset` from the chosen text edge and the strip
        // extends 1440 twips to the right of it. Example: text.right 10800 and offset 200 give
        // 11000 to 12440.
        if (position == u"left" || position == u"right") {
            r.left = ClampTwips(position == u"left" ? int64_t{text.left} - offset : int64_t{text.right} + offset);
            r.right = ClampTwips(int64_t{r.left} + 1440);
        }
        if (!NewArea(context, r, nullptr, nullptr, kAreaKindTimestampMargin, &timestampArea, -1)) return false;
    }
    int32_t body = -1;
    // The body area flows office:text inside the text rectangle, which the header and footer flow
    // later trims.
    if (!NewArea(context, text, nullptr, officeText, kAreaKindBodyText, &body, -1)) return false;
    COPArea* bodyArea = page->GetArea(body);
    // The body starts exactly where the page's text begins: the first paragraph on the
    // first page, the previous page's end on the others.
    CXMLSource* source = officeText ? officeText->GetDocument() : nullptr;
    // An explicit start position wins: a later page, or an empty body on page 0. Otherwise the
    // first element's start is used, and if there is neither a document nor a position, the page
    // fails.
    uint32_t start = context.hasStartPosition ? context.startPosition : CXMLElementBase::kNoPosition;
    if (!context.hasStartPosition && first) start = first->GetRange(nullptr);
    if (!source || start == CXMLElementBase::kNoPosition || !bodyArea->SetStart(source, start)) return context.Fail();
    // An earlier first area is kept; otherwise the body becomes the head of the chain that
    // ReadPageStyle walks at the end.
    if (page->m_firstArea < 0) page->m_firstArea = body;
    bodyArea->m_lineNumberArea = lineNumberArea;
    bodyArea->m_timestampArea = timestampArea;
    // Areas with both the frame and body bits that have no line-number area yet share the page's
    // strip, which stays -1 when line numbering is off.
    for (int32_t i = 0; i < page->m_areas.GetCount(); ++i) {
        COPArea* area = page->m_areas[i];
        if (area && (area->m_kind & (kAreaFrame | kAreaBody)) == (kAreaFrame | kAreaBody) && area->m_lineNumberArea < 0)
            area->m_lineNumberArea = lineNumberArea;
    }
    return true;
}

bool COPPaginator::LayoutPage(COPPageContext& context, CXMLElementBase* first, CXMLElementBase* officeText) {
    if (!PlaceMarginNumbers(context, first, officeText)) return false;
    COPPage* page = context.page;
    int32_t start = 0;
    // Each table split or frame adds at least one area and moves the flow past an element,
    // so the loop ends; the bound only guards against a malformed tree.
    for (int32_t round = 0; round < 100000; ++round) {
        // FlowArea results as used here: negative is failure, 3 asks for a table split, 4 asks for
        // frame areas, and 2 or less lets the flow go on. The value -100 marks that nothing was
        // flowed in this round.
        int32_t last = -100;
        int32_t lastIndex = -1;
        for (int32_t i = start; i < page->m_areas.GetCount(); ++i) {
            COPArea* area = page->m_areas[i];
            // Empty slots left by a released area are skipped, and so are margin areas, which this
            // loop never flows.
            if (!area || (area->m_kind & kAreaMargin)) continue;
            if (area->m_complete) {
                // `start` moves only across an unbroken run of complete areas at its own position,
                // so later rounds skip the finished prefix but still revisit complete areas that
                // come after an unfinished one.
                if (i == start) start = i + 1;
                continue;
            }
            std::u16string message;
            last = FlowArea(context, i, &message);
            lastIndex = i;
            if (last < 0) {
                // The failing flow's message is kept for the caller in m_lastMessage before the
                // page fails.
                m_lastMessage = message;
                return context.Fail();
            }
            // The pass stops at once, so the split or the new frame areas exist before any later
            // area flows.
            if (last == 3 || last == 4) break;
            // A shrink-bottom area is cut to its last line first, so the body below clears only
            // the text that was actually laid out.
            if ((area->m_kind & kAreaShrinkBottom) && area->m_lines.GetCount() > 0)
                area->m_rect.bottom = area->m_lines[area->m_lines.GetCount() - 1]->m_bottom;
            const int side = HeaderOrFooter(area);
            // Header and footer areas are made in ReadPageStyle before the body, so the scan of
            // later indices reaches the body. Only areas with the body bit and without the frame
            // bit move, so frame text boxes keep their rectangles. Example: a header ending at
            // 2000 raises a body top of 1440 to 2000.
            if (side != 0) {
                // The body text moves out of the way: below a header, above a footer.
                for (int32_t j = i + 1; j < page->m_areas.GetCount(); ++j) {
                    COPArea* body = page->m_areas[j];
                    if (!body || (body->m_kind & (kAreaBody | kAreaFrame)) != kAreaBody) continue;
                    if (side > 0) {
                        if (body->m_rect.top < area->m_rect.bottom) body->m_rect.top = area->m_rect.bottom;
                    } else if (body->m_rect.bottom > area->m_rect.top) {
                        body->m_rect.bottom = area->m_rect.top;
                    }
                }
            }
        }
        // If nothing was flowed, or the last result was 2 or less, every area ran without asking
        // for a split, and the page is done.
        if (lastIndex < 0 || last <= 2) return true;
        const bool ok = last == 3 ? SplitAreaAtTable(context, lastIndex) : AddFrameAreas(context, lastIndex);
        if (!ok) return context.Fail();
    }
    return context.Fail();
}

bool COPPaginator::SplitAreaAtTable(COPPageContext& context, int32_t areaIndex) {
    COPPage* page = context.page;
    COPArea* area = page->GetArea(areaIndex);
    if (!area || !area->m_element) return context.Fail();
    CODFTreeLocation cursor(m_root);
    // The cursor walks to where the area stopped, is held at the area's element, and must stand on
    // a table there.
    if (!area->LocateEnd(cursor) || !cursor.SetFloorToElement(area->m_element)) return context.Fail();
    if (!IsNamed(cursor.m_element[cursor.m_depth], u"table:table")) return context.Fail();
    // The area's fields are copied first, because the area may be released below.
    const SOPRect old = area->m_rect;
    CXMLElementBase* element = area->m_element;
    const int32_t kind = area->m_kind;
    const int32_t lineNumbers = area->m_lineNumberArea;
    const int32_t stamps = area->m_timestampArea;
    const int32_t formerNext = area->m_next;
    int32_t top = old.top;
    int32_t previous = areaIndex;
    int32_t slot = -1;
    // An area with lines keeps them, its bottom drops to the last line, and the new area starts
    // below. An area without lines is released, and its slot and its previous link pass to the new
    // area.
    if (area->m_lines.GetCount() > 0) {
        area->m_rect.bottom = area->m_lines[area->m_lines.GetCount() - 1]->m_bottom;
        top = area->m_rect.bottom;
    } else {
        previous = area->m_previous;
        m_pools->ReleaseArea(area);
        page->m_areas[areaIndex] = nullptr;
        slot = areaIndex;
        area = nullptr;
    }
    // Past the table: its next sibling, else the end of the area element's content.
    if (!cursor.StepForward(false)) {
        // At the floor: the flow resumes at the end of the element's content.
    }
    // The flow resumes past the table, or at the end of the element's content when there is no
    // next sibling.
    const uint32_t resume = cursor.GetPosition();
    int32_t index = -1;
    // Same width and bottom as before. Example: old {1440,1440,10800,14400} whose last line ends
    // at 5000 gives {1440,5000,10800,14400}.
    const SOPRect rect{old.left, top, old.right, old.bottom};
    if (!NewArea(context, rect, nullptr, element, kind, &index, slot)) return false;
    COPArea* fresh = page->GetArea(index);
    if (!fresh->SetStart(element->GetDocument(), resume)) return context.Fail();
    fresh->m_lineNumberArea = lineNumbers;
    fresh->m_timestampArea = stamps;
    // The new area is linked between the kept or previous area and the area that followed the old
    // one.
    fresh->m_previous = previous;
    fresh->m_next = formerNext;
    if (area)
        area->m_next = index;
    else if (previous >= 0 && page->GetArea(previous))
        page->GetArea(previous)->m_next = index;
    // When the released area headed the chain, the new area becomes the head.
    if (page->m_firstArea == areaIndex && !area) page->m_firstArea = index;
    return true;
}

bool COPPaginator::AddFrameAreas(COPPageContext& context, int32_t areaIndex) {
    COPPage* page = context.page;
    COPArea* area = page->GetArea(areaIndex);
    if (!area || !area->m_element) return context.Fail();
    CODFTreeLocation cursor(m_root);
    if (!area->LocateEnd(cursor) || !cursor.SetFloorToElement(area->m_element)) return context.Fail();
    CXMLElementBase* frame = cursor.m_element[cursor.m_depth];
    SShapeGeometry frameGeometry;
    // Text-box areas are added only when the cursor stands on a draw:frame whose geometry can be
    // read. In every case the flow later moves past the element.
    if (IsNamed(frame, u"draw:frame") && GetShapeGeometry(*frame, &frameGeometry)) {
        // The frame's anchor is its keyword field: an empty or unknown text:anchor-type
        // reads as "frame", like an absent one, so only a field outside the five anchors
        // refuses the frame.
        if (frameGeometry.anchorType < 0 || frameGeometry.anchorType > 4) return context.Fail();
        int32_t x = 0, y = 0, w = 0, h = 0;
        // Horizontal values are taken relative to the page width and vertical values to the page
        // height. Example: a width of 50% on a 12240-twip page gives 6120.
        if (!LengthToTwips(frameGeometry.x, &x, page->m_width) || !LengthToTwips(frameGeometry.y, &y, page->m_height) ||
            !LengthToTwips(frameGeometry.width, &w, page->m_width) ||
            !LengthToTwips(frameGeometry.height, &h, page->m_height))
            return context.Fail();
        // Example: x 720 and w 6120 give a right edge of 6840.
        const SOPRect rect{x, y, ClampTwips(int64_t{x} + w), ClampTwips(int64_t{y} + h)};
        // Each non-empty draw:text-box child gets its own text-box area, and all of them share the
        // frame's rectangle.
        for (int32_t i = 0; i < frame->GetChildCount(); ++i) {
            CXMLElementBase* box = frame->GetChild(static_cast<uint32_t>(i));
            if (!IsNamed(box, u"draw:text-box") || box->GetChildCount() == 0) continue;
            if (!NewArea(context, rect, box->GetChild(0), box, kAreaKindTextBox, nullptr, -1)) return false;
        }
    }
    (void)cursor.StepForward(false);
    // The area resumes behind the element; it is flowed again from there.
    area = page->GetArea(areaIndex);
    // The area's end moves behind the element, and clearing m_complete makes LayoutPage's next
    // round flow the area again from that point.
    if (!area->SetEnd(cursor.GetPosition())) return context.Fail();
    area->m_complete = false;
    return true;
}

void COPPaginator::AlignLines(COPPageContext& context) {
    COPPage* page = context.page;
    for (int32_t a = 0; a < page->m_areas.GetCount(); ++a) {
        COPArea* area = page->m_areas[a];
        if (!area) continue;
        // The extent starts at page width and 0, so any line with segments narrows it.
        int64_t minLeft = page->m_width;
        int64_t maxRight = 0;
        bool any = false;
        for (int32_t l = 0; l < area->m_lines.GetCount(); ++l) {
            COPLine* line = area->m_lines[l];
            const int32_t n = line->m_segments.GetCount();
            if (n == 0) continue;
            COPSegment* firstSeg = line->m_segments[0];
            COPSegment* lastSeg = line->m_segments[n - 1];
            const int64_t firstX = firstSeg->m_x;
            const int64_t end = int64_t{lastSeg->m_x} + lastSeg->m_width;
            int64_t shift = 0;
            // Centring places the run midway between m_left and m_rightLimit. Example: left 1440,
            // limit 10800, run 1440 to 5440 gives shift (12240 - 4000)/2 - 1440 = 2680, so the run
            // is 4120 to 8120. Right alignment moves the run's end onto the limit. Other
            // alignments do not shift.
            if (line->m_alignment == kAreaAlignCentre) {
                shift = (int64_t{line->m_left} + line->m_rightLimit - (end - firstX)) / 2 - firstX;
            } else if (line->m_alignment == kAreaAlignRight) {
                shift = int64_t{line->m_rightLimit} - end;
            }
            if (shift != 0) {
                for (int32_t s = 0; s < n; ++s)
                    line->m_segments[s]->m_x = ClampTwips(int64_t{line->m_segments[s]->m_x} + shift);
                line->m_left = ClampTwips(int64_t{line->m_left} + shift);
            }
            // The extents are measured after shifting, so a shrunk area hugs the aligned text.
            minLeft = std::min<int64_t>(minLeft, line->m_segments[0]->m_x);
            maxRight =
                std::max<int64_t>(maxRight, int64_t{line->m_segments[n - 1]->m_x} + line->m_segments[n - 1]->m_width);
            any = true;
        }
        // The rectangle is refitted only when at least one line had segments.
        if ((area->m_kind & kAreaShrinkHorizontally) && any) {
            area->m_rect.left = ClampTwips(minLeft);
            area->m_rect.right = ClampTwips(maxRight);
        }
    }
}

bool COPPaginator::ReadPageStyle(COPPageContext& context) {
    auto* document = dynamic_cast<COOOfficeDocument*>(m_root);
    COPPage* page = context.page;
    if (!document || !page || !document->m_officeText) return context.Fail();
    COOGlobalStyles* styles = document->GetGlobalStyles();
    if (!styles) return context.Fail();
    // The master name is cleared before any step can fail, so a dropped page does not carry a
    // stale name.
    page->SetMasterPage(u"", 0);
    CXMLElementBase* officeText = document->m_officeText;

    // 1, 2. Where the page's text begins.
    CODFTreeLocation cursor(m_root);
    // The pointer refers to this call's local cursor.
    context.cursor = &cursor;
    CXMLElementBase* first = nullptr;
    std::u16string previousMaster;
    // Page 0 starts at the first direct paragraph or heading of office:text, otherwise at its
    // first child of any kind, and the cursor is opened into that element.
    if (context.pageIndex == 0) {
        if (!cursor.SetElement(officeText)) return context.Fail();
        context.hasStartPosition = false;
        for (int32_t i = 0; i < officeText->GetChildCount(); ++i) {
            CXMLElementBase* child = officeText->GetChild(static_cast<uint32_t>(i));
            if (IsParagraphElement(child)) {
                first = child;
                break;
            }
        }
        if (!first && officeText->GetChildCount() > 0) first = officeText->GetChild(0);
        if (first) {
            if (!cursor.SetElement(first) || !cursor.OpenIfParagraph(first)) return context.Fail();
        } else {
            // An empty body: the page starts (and ends) at the content start.
            context.hasStartPosition = true;
            context.startPosition = officeText->GetContentRange(nullptr);
        }
    } else {
        // A later page starts where the previous page's last area ended. The previous page's
        // master name is kept for step 5.
        COPPage* before = GetPage(context.pageIndex - 1);
        if (!before || before->m_lastArea < 0) return context.Fail();
        COPArea* last = before->GetArea(before->m_lastArea);
        uint32_t end = 0;
        if (!last || !last->GetEndPosition(&end) || !cursor.MoveToPosition(end)) return context.Fail();
        context.hasStartPosition = true;
        context.startPosition = end;
        previousMaster = before->GetMasterPage();
        first = cursor.m_element[cursor.m_depth];
    }

    // 3, 4. The paragraph at the page's start, and the master page its style asks for.
    CXMLElementBase* paragraph = nullptr;
    // The innermost paragraph that encloses the cursor wins over any later one.
    for (int32_t level = cursor.m_depth; level >= 0 && !paragraph; --level)
        if (IsParagraphElement(cursor.m_element[level])) paragraph = cursor.m_element[level];
    // Else the next paragraph in document order, within office:text.
    if (!paragraph) paragraph = NextParagraph(officeText, cursor.GetPosition());
    std::u16string masterName;
    if (paragraph) {
        // The master page name is capped at 255 characters.
        COOStyleElement* style = styles->Find(kParagraphFamily, Attribute(paragraph, u"text:style-name"), true);
        if (style) masterName = std::u16string(Attribute(style, u"style:master-page-name")).substr(0, 255);
    }
    auto* masters = dynamic_cast<COOOfficeMasterStyles*>(document->m_masterStyles);
    if (!masters) return context.Fail();
    COOStyleMasterPage* master = nullptr;
    // 5. The master page that follows the previous page's.
    if (masterName.empty() && context.pageIndex > 0) {
        COOStyleMasterPage* previous = masters->FindMasterPage(previousMaster, true);
        if (!previous) return context.Fail();
        const std::u16string_view next = Attribute(previous, u"style:next-style-name");
        if (!next.empty()) {
            masterName = std::u16string(next).substr(0, 255);
        } else {
            masterName = previousMaster;
            master = previous;
        }
    }
    // 6.
    if (!master) master = masters->FindMasterPage(masterName, true);
    if (!master) return context.Fail();
    page->SetMasterPage(masterName.data(), static_cast<int32_t>(masterName.size()));
    context.masterPage = master;

    // 7. The page layout.
    COOStyleElement* layoutStyle = styles->Find(kPageLayoutFamily, Attribute(master, u"style:page-layout-name"), true);
    auto* pageLayout = dynamic_cast<COOStylePageLayout*>(layoutStyle);
    if (!pageLayout) return context.Fail();
    const SResolvedStyle* resolved = pageLayout->GetResolvedStyle();
    const SPageLayoutProperties* properties = resolved ? resolved->PageLayout() : nullptr;
    if (!properties) return context.Fail();
    context.pageLayout = pageLayout;

    // 8. Margin configurations and their fonts.
    CXMLElementBase* officeStyles = document->m_officeStyles;
    // Looks up the text style named by the configuration and builds a font from it; when no font
    // results, Arial at 240 is used.
    auto fontOf = [&](CXMLElementBase* configuration) -> COPFont* {
        COOStyleElement* textStyle = styles->Find(kTextFamily, Attribute(configuration, u"text:style-name"), true);
        const SResolvedStyle* style = textStyle ? textStyle->GetResolvedStyle() : nullptr;
        COPFont* font = m_fontCache.FontFromStyle(style, document->m_fontFaceDecls);
        // Without a usable text style the margin texts take the fallback face.
        return font ? font : m_fontCache.FontByName(u"Arial", 240);
    };
    // A configuration is used only if it has the expected type and is switched on; otherwise it
    // stays null, and PlaceMarginNumbers adds no strip for it.
    context.lineNumbering = ChildNamed(officeStyles, u"text:linenumbering-configuration");
    if (auto* numbering = dynamic_cast<COOTextLinenumberingConfiguration*>(context.lineNumbering)) {
        if (!numbering->m_numberLines) context.lineNumbering = nullptr;
    } else {
        context.lineNumbering = nullptr;
    }
    if (context.lineNumbering) context.lineNumberFont = fontOf(context.lineNumbering);
    context.timestampConfiguration = ChildNamed(officeStyles, u"vtx:timestamp-configuration");
    if (auto* stamps = dynamic_cast<COOVtxTimestampConfiguration*>(context.timestampConfiguration)) {
        if (!stamps->m_displayTimestamps) context.timestampConfiguration = nullptr;
    } else {
        context.timestampConfiguration = nullptr;
    }
    if (context.timestampConfiguration) context.timestampFont = fontOf(context.timestampConfiguration);

    // 9. Page size.
    int32_t width = 0, height = 0;
    // A base of 0 makes a percentage fail, so the page size must be absolute.
    if (!LengthToTwips(properties->pageWidth, &width, 0) || !LengthToTwips(properties->pageHeight, &height, 0))
        return context.Fail();
    page->m_width = width;
    page->m_height = height;

    // 10. Margins, then padding.
    int32_t top = 0, left = 0, right = 0, bottom = 0;
    // Top and bottom percentages are of the page height, left and right of the width. Example:
    // width 12240 with left and right margins of 1440 gives a text rectangle from 1440 to 10800.
    if (!LengthToTwips(properties->margins.top, &top, height) ||
        !LengthToTwips(properties->margins.left, &left, width) ||
        !LengthToTwips(properties->margins.right, &right, width) ||
        !LengthToTwips(properties->margins.bottom, &bottom, height))
        return context.Fail();
    SOPRect text{left, top, ClampTwips(int64_t{width} - right), ClampTwips(int64_t{height} - bottom)};
    auto padding = [&](const SFourSides& sides, SOPRect& rect) {
        // An unset padding is no padding.
        auto orZero = [](const SLengthValue& v) { return v.unit == kLengthNone ? SLengthValue{0.0f, kLengthPt} : v; };
        return InsetRect(context, orZero(sides.left), orZero(sides.right), orZero(sides.top), orZero(sides.bottom),
                         rect);
    };
    if (!padding(properties->padding, text)) return false;
    context.textRect = text;

    // 11, 13. Header and footer.
    auto headerFooter = [&](const SHeaderFooterProperties* hf, const char16_t* name, bool header) {
        // A header or footer is skipped when the page layout has no properties for it, when the
        // master page lacks the element, or when its display flag is off.
        if (!hf) return true;
        CXMLElementBase* element = ChildNamed(master, name);
        if (!element) return true;
        if (auto* h = dynamic_cast<COOStyleHeader*>(element); h && !h->m_display) return true;
        if (auto* f = dynamic_cast<COOStyleFooter*>(element); f && !f->m_display) return true;
        SOPRect rect = text;
        int32_t h = 0;
        // The height is used first, then the minimum height; with neither, h is 0. Example: text
        // top 1440 and h 720 give a header from 1440 to 2160, which is then padded inward.
        SLengthValue heightValue = hf->height.unit == kLengthNone ? hf->minHeight : hf->height;
        if (heightValue.unit != kLengthNone && !LengthToTwips(heightValue, &h, height - top)) return context.Fail();
        if (header)
            rect.bottom = ClampTwips(int64_t{rect.top} + h);
        else
            rect.top = ClampTwips(int64_t{rect.bottom} - h);
        if (!padding(hf->padding, rect)) return false;
        return AddHeaderFooterRegions(context, rect, element);
    };
    // Both are created before LayoutPage adds the body, which keeps them at lower indices so
    // LayoutPage can move the body out of their way.
    if (!headerFooter(resolved->HeaderStyle(), u"style:header", true)) return context.Fail();
    if (!headerFooter(resolved->FooterStyle(), u"style:footer", false)) return context.Fail();

    // 15, 16.
    if (!LayoutPage(context, first, officeText)) return context.Fail();
    // Alignment runs after every area has flowed, so shrink-horizontally areas are fitted to the
    // final lines.
    AlignLines(context);

    // 17. The body chain's last area.
    int32_t index = page->m_firstArea;
    int32_t steps = 0;
    const int32_t count = page->m_areas.GetCount();
    while (index >= 0) {
        COPArea* area = page->GetArea(index);
        if (!area || steps++ > count) return context.Fail();
        if (area->m_next < 0) {
            page->m_lastArea = index;
            if (area->m_endOfText) context.endOfDocument = true;
            break;
        }
        index = area->m_next;
    }
    if (page->m_lastArea < 0) return context.Fail();
    // The pointer is cleared before the local cursor goes out of scope.
    context.cursor = nullptr;
    return true;
}
