// The token stage of the line flow: walking the cursor to content, gathering tokens, the
// texts of elements and fields, and handing tokens to the working line.
//
// A token is a run of characters of one kind (whitespace or not) whose bytes follow one
// another in the file, so that a segment's byte range always covers exactly its
// characters. Fields, space runs, tabs and line ends are fixed tokens (flag 1) that never
// continue into the next element.
//
// The token buffer (SOPToken) holds the working line's characters: those already in
// segments, then the pending token. Each character carries the byte offset (relative to
// the area's start) where its bytes begin, read from the file for text nodes, so that a
// break inside non-ASCII text or after an entity reference splits the bytes exactly.
#include <algorithm>
#include <cstring>
#include <limits>

#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Vtx/VtxSteno.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "layout/Tokens/FieldText.h"
#include "layout/Tokens/PageNumberFormat.h"
#include "platform/numbers.h"
#include "styles/Resolve/StyleRecords.h"
#include "styles/ValueParsers/Twips.h"

namespace {

constexpr char16_t kParagraphEndChar = 10;
constexpr int32_t kTokenStopFlags = kSegmentFixedToken | kSegmentBytesDiffer | kSegmentLineEnd | kSegmentParagraphEnd;
// Advance of a tab in a paragraph without paragraph properties.
constexpr int32_t kDefaultTabAdvance = 720;
// Break-before keyword value of "page".
constexpr int32_t kBreakPage = 2;

// Where the cursor stands: the element under it and whether the cursor is at that
// element's end (after its children) rather than at its start.
struct SUnderCursor {
    CXMLElementBase* element = nullptr;
    bool atEnd = false;
};

// The element under the cursor. A cursor standing between two children of its element
// (after MoveToPosition) enters the child it stands before.
SUnderCursor Under(CODFTreeLocation& cursor) {
    for (int guard = 0; guard < CODFTreeLocation::kMaxLevels; ++guard) {
        const int32_t depth = cursor.m_depth;
        if (depth < 0 || depth >= CODFTreeLocation::kMaxLevels) return {};
        CXMLElementBase* element = cursor.m_element[depth];
        if (!element) return {};
        const int32_t count = element->GetChildCount();
        if (count == 0) return {element, false};
        const int32_t index = cursor.m_childIndex[depth];
        if (index >= count) return {element, true};
        if (index <= 0 && cursor.m_offset == 0) return {element, false};
        if (!cursor.Descend(std::max(index, 0))) return {};
    }
    return {};
}

// One step forward; false when the walk has ended.
bool Step(COPLayoutContext& context, bool enterChildren) {
    if (!context.cursor->StepForward(enterChildren)) {
        context.endOfWalk = true;
        return false;
    }
    return true;
}

int32_t Relative(const COPLayoutContext& context, uint64_t position) {
    const int64_t delta = static_cast<int64_t>(position) - static_cast<int64_t>(context.areaStart);
    return static_cast<int32_t>(
        std::clamp<int64_t>(delta, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A length in twips; percentages are shares of `reference`. False when it has no unit.
bool ToTwips(const SLengthValue& length, int32_t reference, int32_t* twips) {
    if (length.unit == kLengthNone) return false;
    if (length.unit == kLengthPercent) {
        const double value = static_cast<double>(reference) * static_cast<double>(length.value) / 100.0;
        *twips = static_cast<int32_t>(std::clamp(value, -2147483647.0, 2147483647.0));
        return true;
    }
    *twips = LengthToTwips(length);
    return true;
}

// The byte length of each character of a text node as its bytes stand in the file, for
// the characters from `firstChar` on. `raw` is the node's bytes. Entity and character
// references, multi-byte sequences and CR LF pairs (read as one line feed) are matched
// against the characters; a character that is the second half of a surrogate pair gets 0
// bytes. False when the bytes do not match the characters.
bool MatchBytes(std::string_view raw, std::u16string_view text, std::vector<int32_t>& lengths) {
    lengths.assign(text.size(), 0);
    size_t at = 0;
    size_t k = 0;
    while (k < text.size()) {
        if (at >= raw.size()) return false;
        const unsigned char b = static_cast<unsigned char>(raw[at]);
        size_t bytes = 1;
        size_t units = 1;
        if (b == '&') {
            const size_t semi = raw.find(';', at);
            if (semi == std::string_view::npos || semi - at > 12) return false;
            bytes = semi - at + 1;
            const std::string_view ref = raw.substr(at + 1, semi - at - 1);
            if (!ref.empty() && ref[0] == '#') {
                uint32_t cp = 0;
                const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
                for (size_t i = hex ? 2 : 1; i < ref.size(); ++i) {
                    const char c = ref[i];
                    uint32_t digit = 0;
                    if (c >= '0' && c <= '9') {
                        digit = static_cast<uint32_t>(c - '0');
                    } else if (hex && c >= 'a' && c <= 'f') {
                        digit = static_cast<uint32_t>(c - 'a' + 10);
                    } else if (hex && c >= 'A' && c <= 'F') {
                        digit = static_cast<uint32_t>(c - 'A' + 10);
                    } else {
                        return false;
                    }
                    cp = cp * (hex ? 16 : 10) + digit;
                    if (cp > 0x10FFFF) return false;
                }
                units = cp > 0xFFFF ? 2 : 1;
            }
        } else if (b == '\r') {
            bytes = at + 1 < raw.size() && raw[at + 1] == '\n' ? 2 : 1;
        } else if (b >= 0xF0) {
            bytes = 4;
            units = 2;
        } else if (b >= 0xE0) {
            bytes = 3;
        } else if (b >= 0xC0) {
            bytes = 2;
        }
        if (at + bytes > raw.size() || k + units > text.size()) return false;
        lengths[k] = static_cast<int32_t>(bytes);
        at += bytes;
        k += units;
    }
    return at == raw.size();
}

// Byte lengths as our writer would write the characters (UTF-8, & < > escaped), for a
// node whose bytes cannot be read or matched.
void ModelBytes(std::u16string_view text, std::vector<int32_t>& lengths) {
    lengths.assign(text.size(), 0);
    for (size_t k = 0; k < text.size(); ++k) {
        const char16_t c = text[k];
        if (c == u'&') {
            lengths[k] = 5;
        } else if (c == u'<' || c == u'>') {
            lengths[k] = 4;
        } else if (c < 0x80) {
            lengths[k] = 1;
        } else if (c < 0x800) {
            lengths[k] = 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 &&
                   text[k + 1] <= 0xDFFF) {
            lengths[k] = 4;
            ++k;
        } else {
            lengths[k] = 3;
        }
    }
}

// Appends characters to the pending token, each starting at the given relative offset.
void AppendChars(SOPToken& token, std::u16string_view chars, int32_t offset) {
    if (token.text.capacity() < token.text.size() + chars.size())
        token.text.reserve(token.text.size() + std::max(chars.size(), SOPToken::kGrowth));
    token.text.append(chars);
    token.advances.resize(token.text.size(), 0);
    token.byteOffsets.resize(token.byteOffsets.size() + chars.size(), offset);
}

bool IsTopOfPage(const COPLayoutContext& context) {
    if (!context.page || !context.area) return true;
    const int32_t first = context.page->m_firstArea >= 0 ? context.page->m_firstArea : 0;
    if (context.page->GetArea(first) != context.area) return false;
    if (context.area->m_lines.GetCount() > 0) return false;
    return !context.line || context.line->m_segments.GetCount() == 0;
}

}  // namespace

// ---- variables ----

void COPPaginator::SetVariable(std::u16string_view name, std::u16string_view value, int32_t page) {
    m_variables.Set(name, value, page);
}

std::u16string COPPaginator::GetVariable(std::u16string_view name, int32_t page) const {
    return m_variables.Get(name, page);
}

// ---- walking to content ----

bool COPPaginator::AdvanceToContent(COPLayoutContext& context) {
    if (!context.token.IsEmpty()) return true;
    if (!context.cursor) return context.Fail(u"Internal tree error.");
    CODFTreeLocation& cursor = *context.cursor;
    CXMLElementBase* enteredParagraph = nullptr;
    while (!context.endOfWalk) {
        const SUnderCursor under = Under(cursor);
        if (!under.element) {
            context.endOfWalk = true;
            break;
        }
        const EOPTokenElement kind = ClassifyTokenElement(under.element);
        bool paragraphEnd = false;
        if (!under.atEnd) {
            bool stop = false;
            switch (kind) {
                case EOPTokenElement::kSteno:
                    if (auto* steno = dynamic_cast<COOVtxSteno*>(under.element)) {
                        context.stamp = steno->m_ts;
                    }
                    (void)Step(context, false);
                    continue;
                case EOPTokenElement::kNote: (void)Step(context, false); continue;
                case EOPTokenElement::kFrame: context.result = 4; return true;
                case EOPTokenElement::kTable: context.result = 3; return true;
                case EOPTokenElement::kParagraph:
                    if (context.line && context.line->m_segments.GetCount() > 0) {
                        // The paragraph starts a new line.
                        context.forcedLineEnd = true;
                        stop = true;
                        break;
                    }
                    context.firstLineOfParagraph = true;
                    context.atLineStart = false;
                    enteredParagraph = under.element;
                    if (under.element->GetChildCount() > 0) {
                        (void)Step(context, true);
                        continue;
                    }
                    paragraphEnd = true;  // an empty paragraph is its own end
                    break;
                case EOPTokenElement::kOther: (void)Step(context, true); continue;
                default:
                    stop = true;  // content
                    break;
            }
            if (stop) break;
        } else {
            paragraphEnd = kind == EOPTokenElement::kParagraph;
            if (!paragraphEnd) {
                (void)Step(context, true);
                continue;
            }
        }

        // The end of a paragraph.
        if (!context.lineInitialised && context.atLineStart) {
            // The previous line already ended here.
            (void)Step(context, true);
            continue;
        }
        if (!context.token.IsEmpty()) return context.Fail(u"Unable to append to token.");
        uint32_t end = 0;
        uint32_t contentEnd = 0;
        under.element->GetRange(&end);
        under.element->GetContentRange(&contentEnd);
        if (under.element->GetChildCount() == 0) contentEnd = end;  // <text:p/> has no closing tag
        SOPToken& token = context.token;
        token.ResetPendingFields();
        token.byteStart = Relative(context, contentEnd);
        token.byteEnd = Relative(context, end);
        token.flags = kSegmentLineEnd | kSegmentParagraphEnd;
        AppendChars(token, std::u16string_view(&kParagraphEndChar, 1), token.byteStart);
        if (!SyncTextStyle(context)) return context.Fail(u"Couldn't sync style information prior to a paragraph end.");
        MeasureToken(context);
        if (!AddToken(context)) return context.Fail(u"Failed adding a (paragraph-ending) token.");
        (void)Step(context, true);
    }
    // The run that follows gets its style (nothing follows the end of the walk).
    if (!context.endOfWalk && !SyncTextStyle(context)) return context.Fail(u"Couldn't sync style information.");
    if (enteredParagraph && context.style) {
        const SParagraphProperties* paragraph = context.style->Paragraph();
        if (paragraph && paragraph->breakBefore == kBreakPage && !IsTopOfPage(context)) context.pageBreak = true;
    }
    return true;
}

// ---- gathering a token ----

bool COPPaginator::ReadToken(COPLayoutContext& context) {
    if (!context.cursor) return context.Fail(u"Unable to get text from file.");
    CODFTreeLocation& cursor = *context.cursor;
    SOPToken& token = context.token;
    while (!context.endOfWalk && !context.forcedLineEnd) {
        const SUnderCursor under = Under(cursor);
        if (!under.element) {
            context.endOfWalk = true;
            break;
        }
        if (under.atEnd) break;  // an element's end closes the token
        const EOPTokenElement kind = ClassifyTokenElement(under.element);
        const bool pending = !token.IsEmpty();
        if (pending) {
            // The token continues only into an element whose bytes follow its own, while its
            // bytes and characters agree one for one and it is no fixed token.
            const uint64_t start = static_cast<uint64_t>(under.element->GetRange(nullptr)) +
                                   (kind == EOPTokenElement::kTextNode ? cursor.m_offset : 0);
            if (Relative(context, start) != token.byteEnd) break;
            if (token.byteEnd - token.byteStart != token.PendingCount()) break;
            if (token.flags & kTokenStopFlags) break;
        }
        switch (kind) {
            case EOPTokenElement::kTextNode: {
                const char16_t* text = under.element->GetText();
                const int32_t length = under.element->GetTextLength();
                if (!text || length <= 0) break;  // an empty node adds nothing
                // The kind is the first character's: the one at the cursor's offset.
                if (pending && (text[0] == u' ') != token.whitespace) goto complete;
                if (!AppendElementText(context)) return context.Fail(u"Unable to get text from file.");
                break;
            }
            case EOPTokenElement::kSpaces:
                if (pending && !token.whitespace) goto complete;
                if (!AppendElementText(context)) return false;
                break;
            case EOPTokenElement::kTab: {
                if (pending) goto complete;
                // One space character with a fixed advance; complete at once.
                const int32_t x = [&] {
                    if (context.line && context.line->m_segments.GetCount() > 0) {
                        const COPSegment* last = context.line->m_segments[context.line->m_segments.GetCount() - 1];
                        return static_cast<int32_t>(
                            std::clamp<int64_t>(static_cast<int64_t>(last->m_x) + last->m_width, INT32_MIN, INT32_MAX));
                    }
                    if (context.line) return context.line->m_left;
                    return context.area ? context.area->m_rect.left : 0;
                }();
                int64_t advance = kDefaultTabAdvance;
                bool asCharacter = false;
                const SParagraphProperties* paragraph = context.style ? context.style->Paragraph() : nullptr;
                if (paragraph) {
                    const SOPRect rect = context.area ? context.area->m_rect : SOPRect{};
                    const int32_t width = static_cast<int32_t>(
                        std::clamp<int64_t>(static_cast<int64_t>(rect.right) - rect.left, 0, INT32_MAX));
                    int32_t marginLeft = 0;
                    (void)ToTwips(paragraph->margins.left, width, &marginLeft);
                    bool found = false;
                    for (int32_t i = 0; i < paragraph->tabStops.count && paragraph->tabStops.stops; ++i) {
                        int32_t position = 0;
                        if (!ToTwips(paragraph->tabStops.stops[i].position, width, &position)) continue;
                        const int64_t stop = static_cast<int64_t>(marginLeft) + position + rect.left;
                        if (stop > x) {
                            advance = stop - x;
                            found = true;
                            break;
                        }
                    }
                    if (!found) {
                        int32_t distance = 0;
                        if (ToTwips(paragraph->tabStopDistance, width, &distance)) {
                            advance = distance;
                        } else {
                            asCharacter = true;
                        }
                    }
                }
                if (asCharacter) {
                    // Measured like text: the tab character itself.
                    if (!AppendElementText(context)) return false;
                    (void)Step(context, true);
                    return true;
                }
                uint32_t end = 0;
                const uint32_t start = under.element->GetRange(&end);
                token.ResetPendingFields();
                token.byteStart = Relative(context, start);
                token.byteEnd = Relative(context, end);
                token.flags = kSegmentFixedToken;
                token.fixedWidth = true;
                AppendChars(token, u" ", token.byteStart);
                token.advances.back() = static_cast<int32_t>(std::clamp<int64_t>(advance, 0, INT32_MAX));
                token.width = token.advances.back();
                (void)Step(context, true);
                return true;
            }
            case EOPTokenElement::kDate:
            case EOPTokenElement::kTime:
            case EOPTokenElement::kPageNumber:
            case EOPTokenElement::kPageCount:
                if (pending && token.whitespace) goto complete;
                if (!AppendElementText(context)) return false;
                break;
            case EOPTokenElement::kVariableGet:
                if (pending) goto complete;
                if (!AppendElementText(context)) return false;
                break;
            case EOPTokenElement::kVariableSet: {
                if (pending) goto complete;
                const char16_t* name = GetFieldAttribute(under.element, u"text:name");
                SetVariable(name ? name : u"", CollectElementText(under.element), context.pageIndex);
                if (!AppendElementText(context)) return false;
                break;
            }
            case EOPTokenElement::kLineBreak:
            case EOPTokenElement::kLineHint:
                if (pending) goto complete;
                context.forcedLineEnd = true;
                if (!AppendElementText(context)) return false;
                break;
            case EOPTokenElement::kPageHint:
                if (pending) goto complete;
                context.forcedLineEnd = true;
                context.pageBreak = true;
                if (!AppendElementText(context)) return false;
                break;
            default: goto complete;  // anything else ends the token
        }
        {
            // Whitespace: every pending character is a space.
            bool spaces = token.PendingCount() > 0;
            for (size_t i = static_cast<size_t>(token.consumed); i < token.text.size() && spaces; ++i)
                spaces = token.text[i] == u' ';
            token.whitespace = spaces;
        }
        // Skip what the element holds (a field's displayed text is not flowed again).
        const bool enter = kind == EOPTokenElement::kTextNode;
        if (!Step(context, enter)) break;
    }
complete:
    return true;
}

// ---- the text of one element ----

bool COPPaginator::AppendElementText(COPLayoutContext& context) {
    if (!context.cursor) return context.Fail(u"Internal tree error.");
    CODFTreeLocation& cursor = *context.cursor;
    const SUnderCursor under = Under(cursor);
    if (!under.element || under.atEnd) return context.Fail(u"Internal tree error.");
    CXMLElementBase* element = under.element;
    SOPToken& token = context.token;
    const EOPTokenElement kind = ClassifyTokenElement(element);
    uint32_t end = 0;
    const uint32_t elementStart = element->GetRange(&end);
    const uint32_t offset = kind == EOPTokenElement::kTextNode ? cursor.m_offset : 0;
    const int32_t start = Relative(context, static_cast<uint64_t>(elementStart) + offset);
    if (token.IsEmpty()) {
        token.ResetPendingFields();
        token.byteStart = start;
        token.byteEnd = start;
    } else if (start != token.byteEnd) {
        return context.Fail(u"Unable to append to token.");
    }

    std::u16string field;
    bool isField = true;
    switch (kind) {
        case EOPTokenElement::kTextNode: {
            const char16_t* text = element->GetText();
            const int32_t length = element->GetTextLength();
            if (!text || length < 0) return context.Fail(u"Internal tree error.");
            const std::u16string_view chars(text, static_cast<size_t>(length));
            // The bytes of the node as the file holds them, matched character by character.
            std::vector<int32_t> lengths;
            bool matched = false;
            if (CXMLSource* source = element->GetDocument(); source && end > elementStart) {
                std::string raw(end - elementStart, '\0');
                try {
                    if (source->Read(elementStart, end - elementStart, raw.data()) == end - elementStart)
                        matched = MatchBytes(raw, chars, lengths);
                } catch (...) {
                    return context.Fail(u"Unable to get text from file.");
                }
            }
            if (!matched) ModelBytes(chars, lengths);
            // The cursor's byte offset to a character index.
            size_t first = 0;
            uint32_t bytes = 0;
            while (first < chars.size() && bytes < offset) bytes += static_cast<uint32_t>(lengths[first++]);
            if (bytes != offset) return context.Fail(u"Internal logic error.");
            const size_t count = chars.size() - first;
            if (token.text.capacity() < token.text.size() + count)
                token.text.reserve(token.text.size() + std::max(count, SOPToken::kGrowth));
            int64_t at = start;
            int64_t previous = at;
            for (size_t k = first; k < chars.size(); ++k) {
                // The second half of a surrogate pair begins where its first half begins.
                const int64_t here = lengths[k] == 0 && k > first ? previous : at;
                token.text.push_back(chars[k]);
                token.byteOffsets.push_back(static_cast<int32_t>(std::min<int64_t>(here, INT32_MAX)));
                previous = here;
                at += lengths[k];
            }
            token.advances.resize(token.text.size(), 0);
            token.byteEnd = Relative(context, end);
            return true;
        }
        case EOPTokenElement::kLineHint:
        case EOPTokenElement::kPageHint:
        case EOPTokenElement::kLineBreak:
            field.assign(1, char16_t{10});
            token.flags |= kSegmentLineEnd;
            isField = false;
            break;
        case EOPTokenElement::kDate: field = DateFieldText(element, m_fieldLocale); break;
        case EOPTokenElement::kTime: field = TimeFieldText(element, m_fieldLocale); break;
        case EOPTokenElement::kPageCount: {
            // Pages laid out so far; a page being appended is not yet among them, but a page
            // never shows a count below its own number.
            int64_t count = GetPageCount();
            if (context.pageBeingAppended && count > 0 && GetPage(static_cast<int32_t>(count - 1)) == context.page)
                --count;
            count = std::max<int64_t>(count, static_cast<int64_t>(context.pageIndex) + 1);
            field =
                FormatPageNumber(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), FieldNumberFormat(element));
            break;
        }
        case EOPTokenElement::kPageNumber: {
            int32_t number = 0;
            if (PageNumberFieldValue(element, context.pageIndex, GetPageCount(), &number)) {
                // A field that counts this page numbers it; one that shows the page before
                // or after does not.
                if (context.page && IsCurrentPageField(element)) context.page->m_number = number;
                field = FormatPageNumber(number, FieldNumberFormat(element));
            }
            break;
        }
        case EOPTokenElement::kSpaces: {
            int32_t count = 1;
            if (const char16_t* text = GetFieldAttribute(element, u"text:c")) {
                (void)nimbrel::platform::ScanInt32(text, &count);
            }
            // A count of 0 (or none, or a negative one) is one space; a huge one is cut to
            // what one line can ever show.
            count = std::clamp(count, 1, kMaxSpaceRun);
            field.assign(static_cast<size_t>(count), u' ');
            isField = false;
            token.flags |= kSegmentFixedToken;
            break;
        }
        case EOPTokenElement::kTab:
            field.assign(1, char16_t{9});
            isField = false;
            break;
        case EOPTokenElement::kVariableGet: {
            const char16_t* name = GetFieldAttribute(element, u"text:name");
            const char16_t* display = GetFieldAttribute(element, u"text:display");
            if (!(display && std::u16string_view(display) == u"none"))
                field = GetVariable(name ? name : u"", context.pageIndex);
            break;
        }
        case EOPTokenElement::kVariableSet: {
            const char16_t* display = GetFieldAttribute(element, u"text:display");
            if (!(display && std::u16string_view(display) == u"none")) field = CollectElementText(element);
            break;
        }
        default: return context.Fail(u"Element is not text.");
    }
    if (isField) token.flags |= kSegmentFixedToken;
    try {
        AppendChars(token, field, start);
    } catch (const std::bad_alloc&) {
        return context.Fail(isField ? u"Unable to append field text to token." : u"Unable to append to token.");
    }
    token.byteEnd = Relative(context, end);
    return true;
}

// ---- measuring and adding ----

void COPPaginator::MeasureToken(COPLayoutContext& context) {
    SOPToken& token = context.token;
    const int32_t count = token.PendingCount();
    if (count <= 0 || token.fixedWidth) return;
    token.advances.resize(token.text.size(), 0);
    int32_t* advances = token.advances.data() + token.consumed;
    if (!context.font) {
        std::fill(advances, advances + count, 0);
        token.width = 0;
        return;
    }
    token.width = context.font->MeasureText(token.text.data() + token.consumed, count, nullptr, advances);
    // A line or paragraph end takes no room on its line.
    for (int32_t i = 0; i < count; ++i)
        if (token.text[static_cast<size_t>(token.consumed + i)] == kParagraphEndChar) {
            token.width -= advances[i];
            advances[i] = 0;
        }
}

bool COPPaginator::AddToken(COPLayoutContext& context) {
    SOPToken& token = context.token;
    COPLine* line = context.line;
    const int32_t count = token.PendingCount();
    if (count <= 0) return true;
    if (!line) return context.Fail(u"Failed getting memory for a segment.");
    const int32_t byteLength = token.byteEnd - token.byteStart;
    COPSegment* last = line->m_segments.GetCount() > 0 ? line->m_segments[line->m_segments.GetCount() - 1] : nullptr;
    const bool extends = last && last->m_byteLength == last->m_textLength && byteLength == count &&
                         last->m_flags == token.flags && last->m_byteStart + last->m_byteLength == token.byteStart &&
                         last->m_textStart + last->m_textLength == token.consumed && last->m_font == context.font;
    COPSegment* segment = last;
    if (!extends) {
        try {
            if (line->m_segments.GetCount() == line->m_segments.GetCapacity() &&
                !line->m_segments.Reserve(line->m_segments.GetCount() + 64))
                return context.Fail(u"Failed getting memory for a segment.");
            segment = m_pools->GetSegment();
        } catch (...) {
            return context.Fail(u"Failed getting memory for a segment.");
        }
        if (!line->m_segments.Add(segment)) {
            m_pools->ReleaseSegment(segment);
            return context.Fail(u"Failed getting memory for a segment.");
        }
        segment->m_font = context.font;
        segment->m_byteStart = token.byteStart;
        segment->m_byteLength = 0;
        segment->m_textStart = token.consumed;
        segment->m_textLength = 0;
        segment->m_width = 0;
        segment->m_x = last ? static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(last->m_x) + last->m_width,
                                                                       INT32_MIN, INT32_MAX))
                            : line->m_left;
        segment->m_flags = token.flags;
        if (byteLength != count && !(token.flags & kTokenStopFlags)) segment->m_flags |= kSegmentBytesDiffer;
        segment->m_stamp = context.stamp;
        context.stamp = -1;
    }
    segment->m_textLength += count;
    segment->m_byteLength += byteLength;
    segment->m_width = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(segment->m_width) + token.width, INT32_MIN, INT32_MAX));
    token.consumed = static_cast<int32_t>(token.text.size());
    token.ResetPendingFields();
    return true;
}
