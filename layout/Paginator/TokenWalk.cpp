// The walk from the flow's cursor to the next content, and the gathering of tokens: runs of
// characters of one kind (a word run, a run of spaces, a field text, a tab, a line or
// paragraph end) whose bytes in the file follow one another.
//
// Each character of a token keeps its byte end in the file (relative to the area's start):
// a text node's bytes are read and decoded (UTF-8 sequences, entity and character
// references, CR LF) so that a line may break after any character and still name the exact
// byte where the next line begins. Elements that stand for characters (spaces, tabs, line
// breaks, fields) give all their characters the element's end.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Text/TextS.h"
#include "document/Vtx/VtxSteno.h"
#include "layout/Model/LayoutItems.h"
#include "layout/Paginator/Paginator.h"
#include "styles/Resolve/StyleRecords.h"
#include "styles/ValueParsers/Twips.h"

namespace {

// The most spaces one text:s stands for: a count beyond this is taken as this many.
constexpr int32_t kMaxSpaceRun = 10000;

// A null element or an element with a null name never matches.
bool IsNamed(const CXMLElementBase* e, std::u16string_view name) {
    if (!e) return false;
    const char16_t* n = e->GetName();
    return n && name == n;
}

bool IsParagraphElement(const CXMLElementBase* e) {
    return IsNamed(e, u"text:p") || IsNamed(e, u"text:h");
}

bool IsTextNode(const CXMLElementBase* e) {
    return e && e->IsKindOf(RUNTIME_CLASS(CXMLTextHolder));
}

// Elements that carry text through a field and show it.
bool IsField(const CXMLElementBase* e) {
    static constexpr std::u16string_view kFields[] = {u"text:date",          u"text:time",        u"text:creation-date",
                                                      u"text:creation-time", u"text:page-number", u"text:page-count",
                                                      u"text:variable-get",  u"text:variable-set"};
    for (std::u16string_view f : kFields)
        if (IsNamed(e, f)) return true;
    return false;
}

// These are the elements AdvanceToContent stops at and hands to ReadToken. Each is one that
// AppendElementText turns into characters.
bool IsContent(const CXMLElementBase* e) {
    return IsTextNode(e) || IsField(e) || IsNamed(e, u"vtx:line-hint") || IsNamed(e, u"vtx:page-hint") ||
           IsNamed(e, u"text:line-break") || IsNamed(e, u"text:s") || IsNamed(e, u"text:tab");
}

// A depth outside 0 to kMaxLevels - 1 gives null, which AdvanceToContent treats as the end of the
// walk.
CXMLElementBase* Current(const CODFTreeLocation& cursor) {
    if (cursor.m_depth < 0 || cursor.m_depth >= CODFTreeLocation::kMaxLevels) return nullptr;
    return cursor.m_element[cursor.m_depth];
}

// The cursor stands after the last child of an element that has children.
bool AtEnd(const CODFTreeLocation& cursor) {
    // An element with no children is never at its end here. A childless paragraph is caught by the
    // emptyParagraph test in AdvanceToContent instead.
    CXMLElementBase* e = Current(cursor);
    if (!e) return false;
    const int32_t n = e->GetChildCount();
    return n > 0 && cursor.m_childIndex[cursor.m_depth] >= n;
}

// The cursor stands inside an element, before one of its children (not at its start).
bool BetweenChildren(const CODFTreeLocation& cursor) {
    CXMLElementBase* e = Current(cursor);
    if (!e || IsTextNode(e)) return false;
    const int32_t n = e->GetChildCount();
    const int32_t i = cursor.m_childIndex[cursor.m_depth];
    // The element's very start (child 0, offset 0) does not count. That way AdvanceToContent first
    // sees the element itself, such as a paragraph start, before descending into it.
    return n > 0 && i < n && (i > 0 || cursor.m_offset > 0);
}

// Byte length of the XML text starting at raw[i] that stands for the UTF-16 unit(s)
// beginning at text[k]; `units` receives 1 or 2. 0 when the bytes do not match.
size_t MatchUnit(const char* raw, size_t size, size_t i, const char16_t* text, size_t count, size_t k, size_t* units) {
    *units = 1;
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    const char16_t u = text[k];
    const bool pair = u >= 0xD800 && u <= 0xDBFF && k + 1 < count;
    // A reference runs up to the first ';' within 16 bytes. "&amp;" gives 5 bytes for one unit.
    // Only a numeric reference whose unit is a high surrogate is taken to stand for two units.
    if (c == '&') {
        const void* semi = std::memchr(raw + i, ';', std::min<size_t>(size - i, 16));
        if (!semi) return 0;
        const size_t len = static_cast<size_t>(static_cast<const char*>(semi) - (raw + i)) + 1;
        if (pair && len > 3 && raw[i + 1] == '#') *units = 2;
        return len;
    }
    // A CR LF pair in the file that was read as one '\n' takes both bytes. Any other CR takes one.
    if (c == '\r') {
        if (u == u'\n' && i + 1 < size && raw[i + 1] == '\n') return 2;
        return 1;
    }
    // The UTF-8 lead byte gives the sequence length: 2 from 0xC0, 3 from 0xE0, 4 from 0xF0. Only a
    // four-byte sequence is matched against a surrogate pair.
    size_t len = 1;
    if (c >= 0xF0)
        len = 4;
    else if (c >= 0xE0)
        len = 3;
    else if (c >= 0xC0)
        len = 2;
    if (len == 4 && pair) *units = 2;
    // The length is capped at the bytes left, so i never runs past the bytes that were read.
    return std::min(len, size - i);
}

}  // namespace

// The characters must continue the pending token byte for byte. The element's start (plus the
// cursor's offset) has to equal tokenByteEnd, otherwise the append fails and nothing is pushed.
bool COPPaginator::AppendElementText(COPLayoutContext& context) {
    CODFTreeLocation& cursor = *context.cursor;
    CXMLElementBase* e = Current(cursor);
    if (!e) return context.Fail(u"Internal tree error.");
    uint32_t end = 0;
    const uint32_t start = e->GetRange(&end);
    if (start == CXMLElementBase::kNoPosition) return context.Fail(u"Internal tree error.");
    // Adding the cursor's offset lets a text node that was left partway through resume at the byte
    // where the cursor stands.
    const int64_t relStart = int64_t{start} + cursor.m_offset - context.areaStart;
    const int64_t relEnd = int64_t{end} - context.areaStart;
    if (context.PendingCount() == 0) {
        context.tokenByteStart = relStart;
    } else if (relStart != context.tokenByteEnd) {
        return context.Fail(u"Unable to append to token.");
    }
    // text, advances and byteEnds grow together, one entry per character. Each character's advance
    // starts at 0.
    auto push = [&](char16_t c, int64_t byteEnd) {
        context.text.push_back(c);
        context.advances.push_back(0);
        context.byteEnds.push_back(byteEnd);
    };

    if (IsTextNode(e)) {
        const char16_t* text = e->GetText();
        const int32_t length = e->GetTextLength();
        if (!text || length < 0) return context.Fail(u"Internal tree error.");
        const uint32_t bytes = end - start;
        const size_t count = static_cast<size_t>(length);
        // Byte end of every character, relative to the node's start.
        m_byteMap.assign(count, 0);
        // When bytes equal characters, every character is one byte. "abc" in 3 bytes maps to ends
        // 1, 2, 3 without reading the file.
        if (bytes == count) {
            for (size_t k = 0; k < count; ++k) m_byteMap[k] = static_cast<uint32_t>(k + 1);
        } else {
            m_rawBytes.resize(bytes);
            // Matching stops at the bytes actually read, so after a short read the remaining
            // characters take the node's end.
            const uint32_t got =
                bytes && e->GetDocument() ? e->GetDocument()->Read(start, bytes, m_rawBytes.data()) : 0;
            size_t i = 0;
            size_t k = 0;
            while (k < count && i < got) {
                size_t units = 1;
                const size_t len = MatchUnit(m_rawBytes.data(), got, i, text, count, k, &units);
                if (len == 0) break;
                i += len;
                // Both units of a surrogate pair get the byte end of the whole sequence.
                for (size_t u = 0; u < units && k < count; ++u) m_byteMap[k++] = static_cast<uint32_t>(i);
            }
            // Bytes that could not be matched (a CDATA section, say): the rest of the
            // characters end at the node's end, so no position ever falls inside markup
            // it does not belong to.
            for (; k < count; ++k) m_byteMap[k] = bytes;
            // Even when every character matched, the last one ends at the node's full length. The
            // node's last character then ends exactly at relEnd.
            if (count > 0) m_byteMap[count - 1] = bytes;
        }
        // The cursor's byte offset gives the first character.
        size_t first = 0;
        while (first < count && (first == 0 ? 0u : m_byteMap[first - 1]) < cursor.m_offset) ++first;
        // This is checked after the scan, which runs to count in that case.
        if (cursor.m_offset > bytes) return context.Fail(u"Internal logic error.");
        // With byte ends {1, 3, 4} and an offset of 3, the scan stops at first = 2, so only the
        // third character is pushed, ending at start + 4.
        for (size_t k = first; k < count; ++k) push(text[k], int64_t{start} + m_byteMap[k] - context.areaStart);
        // The token's end is the node's end, matching what the next item's start must equal.
        context.tokenByteEnd = relEnd;
        return true;
    }
    // Hints and line breaks become a single '\n' that marks a line end.
    if (IsNamed(e, u"vtx:line-hint") || IsNamed(e, u"vtx:page-hint") || IsNamed(e, u"text:line-break")) {
        push(u'\n', relEnd);
        context.tokenFlags |= kSegmentLineEnd;
    } else if (IsNamed(e, u"text:s")) {
        int32_t c = 1;
        if (auto* s = dynamic_cast<COOTextS*>(e)) c = s->GetTextC();
        // A count below 1 gives one space, and 20000 gives kMaxSpaceRun spaces. Every space ends
        // at the element's end, so a break after any of them resumes after the element.
        c = std::clamp(c, 1, kMaxSpaceRun);
        for (int32_t i = 0; i < c; ++i) push(u' ', relEnd);
    } else if (IsNamed(e, u"text:tab")) {
        push(u'\t', relEnd);
    } else if (IsField(e)) {
        // Dates, times, page numbers and counts, variables (layout/Tokens/FieldText.h).
        if (!AppendFieldText(context, e, relEnd)) return false;
    } else {
        return context.Fail(u"Element is not text.");
    }
    context.tokenByteEnd = relEnd;
    return true;
}

// The method returns at once while a token is pending. Otherwise it moves the cursor until it
// stands on content, a paragraph boundary, a frame or a table, or the end of the tree.
bool COPPaginator::AdvanceToContent(COPLayoutContext& context) {
    if (context.PendingCount() > 0) return true;
    CODFTreeLocation& cursor = *context.cursor;
    // The flag is cleared on each call, so it only reports a paragraph entered by this walk.
    context.enteredParagraph = false;
    CXMLElementBase* entered = nullptr;
    // Each step moves the cursor forward through a finite tree; the bound guards a
    // malformed one.
    for (int64_t guard = 0; guard < (int64_t{1} << 32); ++guard) {
        CXMLElementBase* e = Current(cursor);
        if (!e) {
            context.endOfWalk = true;
            break;
        }
        // The walk descends into the child the cursor stands before.
        if (BetweenChildren(cursor)) {
            if (!cursor.Descend(cursor.m_childIndex[cursor.m_depth])) {
                context.endOfWalk = true;
                break;
            }
            continue;
        }
        const bool atEnd = AtEnd(cursor);
        // A childless paragraph at offset 0 is both a start and an end. The start branch handles
        // it first, then the end branch in the same pass.
        const bool emptyParagraph = !atEnd && IsParagraphElement(e) && e->GetChildCount() == 0 && cursor.m_offset == 0;
        if (!atEnd && IsParagraphElement(e) && cursor.m_offset == 0) {
            // The start of a paragraph.
            if (context.line && context.line->m_segments.GetCount() > 0) {
                // A paragraph start on a line that already has segments ends that line first. The
                // cursor stays on the paragraph start, so the next call enters it on a new line.
                context.forcedLineEnd = true;
                break;
            }
            context.firstLineOfParagraph = true;
            context.atLineStart = false;
            context.enteredParagraph = true;
            entered = e;
            if (!emptyParagraph) {
                if (!cursor.StepForward(true)) {
                    context.endOfWalk = true;
                    break;
                }
                continue;
            }
        }
        if ((atEnd && IsParagraphElement(e)) || emptyParagraph) {
            // The end of a paragraph.
            if (!context.lineInitialised && context.atLineStart) {
                if (!cursor.StepForward(false)) context.endOfWalk = true;
                if (context.endOfWalk) break;
                continue;
            }
            uint32_t endPos = 0;
            const uint32_t startPos = e->GetRange(&endPos);
            uint32_t contentEnd = 0;
            (void)e->GetContentRange(&contentEnd);
            if (emptyParagraph) contentEnd = startPos;
            // The paragraph-end token spans from the end of the content to the element's end, so
            // the closing markup belongs to it. std::max keeps the start tag's position when
            // contentEnd is smaller, as it is for an empty paragraph.
            context.tokenByteStart = int64_t{std::max(contentEnd, startPos)} - context.areaStart;
            context.tokenByteEnd = int64_t{endPos} - context.areaStart;
            context.tokenFlags = kSegmentLineEnd | kSegmentParagraphEnd;
            context.text.push_back(u'\n');
            context.advances.push_back(0);
            context.byteEnds.push_back(context.tokenByteEnd);
            if (!SyncTextStyle(context))
                return context.Fail(u"Couldn't sync style information prior to a paragraph end.");
            MeasureToken(context);
            // InitLine runs only when no line exists yet, so an empty paragraph still produces a
            // line holding its end token.
            if (!context.lineInitialised && !InitLine(context)) return false;
            if (!AddToken(context)) return context.Fail(u"Failed adding a (paragraph-ending) token.");
            context.forcedLineEnd = true;
            if (!cursor.StepForward(false)) context.endOfWalk = true;
            break;
        }
        if (atEnd) {
            if (!cursor.StepForward(false)) {
                context.endOfWalk = true;
                break;
            }
            continue;
        }
        if (IsNamed(e, u"vtx:steno")) {
            // A steno element gives up its m_ts as the context's stamp and produces no characters.
            if (auto* steno = dynamic_cast<COOVtxSteno*>(e)) context.stamp = steno->m_ts;
            if (!cursor.StepForward(false)) context.endOfWalk = true;
            if (context.endOfWalk) break;
            continue;
        }
        // Notes add nothing to the token stream; the cursor just steps on.
        if (IsNamed(e, u"text:note")) {
            if (!cursor.StepForward(false)) context.endOfWalk = true;
            if (context.endOfWalk) break;
            continue;
        }
        if (IsNamed(e, u"draw:frame")) {
            // The method returns before the style sync below, leaving the cursor on the frame. The
            // same applies to the table below.
            context.result = 4;
            return true;
        }
        if (IsNamed(e, u"table:table")) {
            context.result = 3;
            return true;
        }
        // The cursor stays on the content element, and ReadToken consumes it.
        if (IsContent(e)) break;
        if (!cursor.StepForward(true)) {
            context.endOfWalk = true;
            break;
        }
    }
    // The style is synced for the content found unless the walk ended, so the next token is
    // measured in the right style.
    if (!context.endOfWalk && !SyncTextStyle(context)) return context.Fail(u"Couldn't sync style information.");
    if (entered && context.style) {
        const SParagraphProperties* paragraph = context.style->Paragraph();
        // A breakBefore of 2 sets pageBreak unless the paragraph already starts at the top of the
        // page's first area, with no lines there and no segments on the current line.
        const bool top = context.page && context.area && context.page->page &&
                         context.page->page->m_firstArea == context.areaIndex &&
                         context.area->m_lines.GetCount() == 0 &&
                         (!context.line || context.line->m_segments.GetCount() == 0);
        if (paragraph && paragraph->breakBefore == 2 && !top) context.pageBreak = true;
    }
    return true;
}

// Consecutive items are gathered into one pending token. Gathering stops at a byte gap, a change
// between whitespace and non-whitespace, a fixed item or a line end, leaving the cursor on the
// item that did not fit.
bool COPPaginator::ReadToken(COPLayoutContext& context) {
    CODFTreeLocation& cursor = *context.cursor;
    for (int32_t items = 0;; ++items) {
        CXMLElementBase* e = Current(cursor);
        if (!e || AtEnd(cursor) || BetweenChildren(cursor)) break;
        const int32_t pending = context.PendingCount();
        if (pending > 0) {
            // Any bytes between the token's end and this item, such as a tag, end the token.
            const int64_t here = int64_t{e->GetRange(nullptr)} + cursor.m_offset - context.areaStart;
            if (here != context.tokenByteEnd) break;
        }
        bool complete = false;
        if (IsTextNode(e)) {
            const char16_t* text = e->GetText();
            // Whitespace is judged by the node's first character only. A node starting with a
            // space joins only a whitespace token.
            const bool space = text && text[0] == u' ';
            if (pending > 0 && space != context.tokenWhitespace) break;
            if (!AppendElementText(context)) return context.Fail(u"Unable to get text from file.");
            if (pending == 0) context.tokenWhitespace = space;
        } else if (IsNamed(e, u"text:s")) {
            // text:s joins only whitespace. Its fixed flag then stops gathering after it, through
            // the test at the end of the loop.
            if (pending > 0 && !context.tokenWhitespace) break;
            if (!AppendElementText(context)) return context.Fail(u"Unable to get text from file.");
            context.tokenFlags |= kSegmentFixedToken;
            context.tokenWhitespace = true;
        } else if (IsNamed(e, u"text:tab")) {
            if (pending > 0) break;
            if (!AppendElementText(context)) return context.Fail(u"Unable to get text from file.");
            // A tab is one space with the advance to the next tab stop.
            int64_t x = context.line ? context.line->m_left : 0;
            if (context.line && context.line->m_segments.GetCount() > 0) {
                COPSegment* last = context.line->m_segments[context.line->m_segments.GetCount() - 1];
                x = int64_t{last->m_x} + last->m_width;
            }
            const SParagraphProperties* paragraph = context.style ? context.style->Paragraph() : nullptr;
            const int32_t areaWidth = context.area ? context.area->m_rect.right - context.area->m_rect.left : 0;
            const int32_t areaLeft = context.area ? context.area->m_rect.left : 0;
            // 720 is kept when there is no paragraph record.
            int64_t advance = 720;
            bool measured = true;
            if (paragraph) {
                int32_t marginLeft = 0;
                if (!LengthToTwips(paragraph->margins.left, &marginLeft, areaWidth)) marginLeft = 0;
                bool found = false;
                for (int32_t i = 0; paragraph->tabStops.stops && i < paragraph->tabStops.count; ++i) {
                    int32_t stop = 0;
                    if (!LengthToTwips(paragraph->tabStops.stops[i].position, &stop, areaWidth)) continue;
                    const int64_t at = int64_t{marginLeft} + stop + areaLeft;
                    // The first stop beyond x wins. Stops are measured from the area's left plus
                    // the paragraph's left margin.
                    if (at > x) {
                        advance = at - x;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    int32_t distance = 0;
                    if (LengthToTwips(paragraph->tabStopDistance, &distance, areaWidth) && distance > 0) {
                        // The next multiple of the distance from the paragraph's indent.
                        const int64_t origin = int64_t{areaLeft} + marginLeft;
                        // With areaLeft 1000, margin 0, distance 720 and x = 1800: steps = 800 /
                        // 720 + 1 = 2, so advance = 1000 + 1440 - 1800 = 640.
                        const int64_t steps = x >= origin ? (x - origin) / distance + 1 : 0;
                        advance = origin + steps * distance - x;
                        if (advance <= 0) advance = distance;
                    } else {
                        // With no stop beyond x and no usable distance, the tab stays '\t' with
                        // advance 0, but the token is still marked fixed.
                        measured = false;
                    }
                }
            }
            if (measured) {
                // The tab is stored as a space whose advance is the whole jump. It is clamped to 0
                // to INT32_MAX / 4.
                context.text.back() = u' ';
                context.advances.back() = static_cast<int32_t>(std::clamp<int64_t>(advance, 0, INT32_MAX / 4));
                context.tokenWidth = context.advances.back();
                context.tokenFixed = true;
            }
            context.tokenFlags |= kSegmentFixedToken;
            context.tokenWhitespace = true;
            complete = true;
        } else if (IsField(e)) {
            // Variable fields must start their own token and complete it. Other fields may follow
            // non-whitespace, such as a date directly after a word.
            const bool firstOnly = IsNamed(e, u"text:variable-get") || IsNamed(e, u"text:variable-set");
            if (pending > 0 && (firstOnly || context.tokenWhitespace)) break;
            if (!AppendElementText(context)) return context.Fail(u"Unable to get text from file.");
            context.tokenWhitespace = false;
            if (firstOnly) complete = true;
        } else if (IsNamed(e, u"text:line-break") || IsNamed(e, u"vtx:line-hint") || IsNamed(e, u"vtx:page-hint")) {
            if (pending > 0) break;
            if (!AppendElementText(context)) return context.Fail(u"Unable to get text from file.");
            // These items end both the token and the line. A page hint also asks for a page break.
            context.forcedLineEnd = true;
            if (IsNamed(e, u"vtx:page-hint")) context.pageBreak = true;
            complete = true;
        } else {
            break;
        }
        // The cursor moves past the item before the stop checks, so the next call starts after it.
        if (!cursor.StepForward(true)) {
            context.endOfWalk = true;
            break;
        }
        if (complete || context.forcedLineEnd) break;
        // The token goes on only through plain, adjacent text.
        const int32_t count = context.PendingCount();
        // Gathering continues only while every character so far is one byte and no fixed or
        // line-end flag is set. "a&amp;" is 6 bytes for 2 characters, so the token stops there.
        if ((context.tokenFlags &
             (kSegmentFixedToken | kSegmentBytesDiffer | kSegmentLineEnd | kSegmentParagraphEnd)) ||
            context.tokenByteEnd - context.tokenByteStart != count)
            break;
    }
    return true;
}
