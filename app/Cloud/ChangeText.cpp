// The words of a change of the transcript file; see ChangeText.h.
#include "app/Cloud/ChangeText.h"

#include <string_view>
#include <vector>

#include "XMLlib/Parser/XMLParseRun.h"
#include "app/Cloud/SnapshotDiff.h"
#include "platform/text_codec.h"

namespace nimbrel::cloud {
namespace {

// The most spaces one space element gives (a report, not a layout).
constexpr uint32_t kMaxSpaces = 1000;

// What an element's tag adds to the text: a line feed for a paragraph's or heading's end
// and a line break, its spaces for a space element.
void AppendTagText(std::string_view tag, std::string* out) {
    auto named = [&tag](std::string_view prefix) {
        return tag.substr(0, prefix.size()) == prefix &&
               (tag.size() == prefix.size() || tag[prefix.size()] == ' ' || tag[prefix.size()] == '/' ||
                tag[prefix.size()] == '>' || tag[prefix.size()] == '\t' || tag[prefix.size()] == '\n');
    };
    if (named("</text:p") || named("</text:h") || named("<text:line-break")) {
        out->push_back('\n');
    } else if (named("<text:s")) {
        // text:c counts the spaces (1 when absent); a count that cannot be read is 1.
        uint32_t count = 1;
        const size_t c = tag.find(" text:c=");
        if (c != std::string_view::npos && c + 9 < tag.size()) {
            uint32_t n = 0;
            size_t digits = 0;
            for (size_t i = c + 9; i < tag.size() && tag[i] >= '0' && tag[i] <= '9' && n <= kMaxSpaces; ++i, ++digits)
                n = n * 10 + static_cast<uint32_t>(tag[i] - '0');
            if (digits > 0 && n > 0) count = n < kMaxSpaces ? n : kMaxSpaces;
        }
        out->append(count, ' ');
    }
}

// Where a paragraph or heading starts ("<text:p" or "<text:h" followed by a blank or the
// tag's end; an empty one "<text:p/>" is no start) and where one ends (the end of its end
// tag), as found nearest a position.
struct SParagraphMarks {
    size_t open = std::string_view::npos;
    size_t close = std::string_view::npos;
};

bool IsParagraphStart(std::string_view xml, size_t at) {
    if (xml.substr(at, 7) != "<text:p" && xml.substr(at, 7) != "<text:h") return false;
    const size_t gt = xml.find('>', at);
    if (gt == std::string_view::npos || xml[gt - 1] == '/') return false;
    const char next = at + 7 < xml.size() ? xml[at + 7] : 0;
    return next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r';
}

// The nearest start and end at or before `pos` (an end counts where it finishes).
SParagraphMarks ParagraphMarksBefore(std::string_view xml, size_t pos) {
    SParagraphMarks m;
    for (std::string_view tag : {std::string_view("<text:p"), std::string_view("<text:h")}) {
        for (size_t at = xml.rfind(tag, pos); at != std::string_view::npos;
             at = at > 0 ? xml.rfind(tag, at - 1) : std::string_view::npos) {
            if (IsParagraphStart(xml, at)) {
                if (m.open == std::string_view::npos || at > m.open) m.open = at;
                break;
            }
            if (at == 0) break;
        }
    }
    for (std::string_view tag : {std::string_view("</text:p>"), std::string_view("</text:h>")}) {
        const size_t at = pos >= tag.size() ? xml.rfind(tag, pos - tag.size()) : std::string_view::npos;
        if (at != std::string_view::npos && (m.close == std::string_view::npos || at + tag.size() > m.close))
            m.close = at + tag.size();
    }
    return m;
}

// The nearest start at or after `pos`, and the nearest end finishing at or after it.
SParagraphMarks ParagraphMarksAfter(std::string_view xml, size_t pos) {
    SParagraphMarks m;
    for (std::string_view tag : {std::string_view("<text:p"), std::string_view("<text:h")}) {
        for (size_t at = xml.find(tag, pos); at != std::string_view::npos; at = xml.find(tag, at + 1)) {
            if (IsParagraphStart(xml, at)) {
                if (m.open == std::string_view::npos || at < m.open) m.open = at;
                break;
            }
        }
    }
    for (std::string_view tag : {std::string_view("</text:p>"), std::string_view("</text:h>")}) {
        const size_t from = pos >= tag.size() - 1 ? pos - (tag.size() - 1) : 0;
        const size_t at = xml.find(tag, from);
        if (at != std::string_view::npos && at + tag.size() >= pos &&
            (m.close == std::string_view::npos || at + tag.size() < m.close))
            m.close = at + tag.size();
    }
    return m;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The text of the paragraphs and headings in the bytes [begin, end) of `xml` (depth: how many
// are open; a paragraph open at `begin` is not counted).
std::string TextOfRange(std::string_view xml, uint64_t begin, uint64_t end) {
    std::string text;
    std::u16string reference;
    int depth = 0;
    for (uint64_t p = begin; p < end;) {
        const char ch = xml[p];
        if (ch == '<') {
            const size_t close = xml.find('>', p);
            const size_t stop = close == std::string_view::npos ? xml.size() : close + 1;
            const std::string_view tag = xml.substr(p, stop - p);
            if (IsParagraphStart(xml, p)) {
                ++depth;
            } else if (depth > 0) {
                AppendTagText(tag, &text);
                if (tag == "</text:p>" || tag == "</text:h>") --depth;
            }
            p = stop;
        } else if (depth == 0) {
            ++p;
        } else if (ch == '&') {
            // A reference as the parser reads it; one it does not know stays as written.
            const size_t semi = xml.find(';', p);
            reference.clear();
            if (semi != std::string_view::npos && semi - p <= 12 &&
                xml_parse::DecodeReference(xml.data() + p, semi + 1 - p, reference)) {
                platform::AppendUtf16ToUtf8(reference, text);
                p = semi + 1;
            } else {
                text.push_back(ch);
                ++p;
            }
        } else {
            text.push_back(ch);
            ++p;
        }
    }
    return text;
}

}  // namespace

namespace {

// The text of the paragraphs and headings that the bytes [begin, end) of `xml` touch (see
// TextOfChange).
std::string TextOfWholeParagraphs(std::string_view xml, uint64_t begin, uint64_t end) {
    if (begin >= end) return {};
    // Back to the start of the text run or tag the change begins in, and on to the end of
    // the one it ends in.
    while (begin > 0 && xml[begin - 1] != '>' && xml[begin] != '<') --begin;
    while (end < xml.size() && xml[end - 1] != '>' && xml[end] != '<') ++end;
    // Then to whole paragraphs: the change may begin or end inside one.
    const SParagraphMarks before = ParagraphMarksBefore(xml, static_cast<size_t>(begin));
    if (before.open != std::string_view::npos &&
        (before.close == std::string_view::npos || before.open >= before.close))
        begin = before.open;
    const SParagraphMarks after = ParagraphMarksAfter(xml, static_cast<size_t>(end));
    if (after.close != std::string_view::npos && (after.open == std::string_view::npos || after.close <= after.open))
        end = after.close;
    return TextOfRange(xml, begin, end);
}

}  // namespace

std::string TextOfChange(const uint8_t* previous, uint32_t previousLength, const uint8_t* current,
                         uint32_t currentLength) {
    const SChange c = ChangeOfSnapshots(previous, previousLength, current, currentLength,
                                        SChange{0, previousLength, currentLength}, false);
    const std::string_view xml(reinterpret_cast<const char*>(current), currentLength);
    return TextOfWholeParagraphs(xml, c.offset, uint64_t(c.offset) + c.newLength);
}

std::string TextFrom(const uint8_t* current, uint32_t currentLength, uint32_t same) {
    const std::string_view xml(reinterpret_cast<const char*>(current), currentLength);
    return TextOfWholeParagraphs(xml, same < currentLength ? same : currentLength, currentLength);
}

uint32_t CommonPrefix(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    const uint32_t shorter = aLength < bLength ? aLength : bLength;
    uint32_t same = 0;
    while (same < shorter && a[same] == b[same]) ++same;
    return same;
}

SCopyEnd WhereCopyEnds(const uint8_t* previous, uint32_t previousLength, const uint8_t* current, uint32_t currentLength,
                       size_t contextWords) {
    return WhereTextEnds(current, currentLength, CommonPrefix(previous, previousLength, current, currentLength),
                         contextWords);
}

SCopyEnd WhereTextEnds(const uint8_t* current, uint32_t currentLength, uint32_t same, size_t contextWords) {
    SCopyEnd out;
    if (same >= currentLength) return out;  // nothing here beyond the copy
    const std::string_view xml(reinterpret_cast<const char*>(current), currentLength);
    // Back to the start of the text run or tag the difference begins in: a word cut there is
    // counted as lacking whole.
    size_t begin = same;
    while (begin > 0 && xml[begin - 1] != '>' && xml[begin] != '<') --begin;
    const std::string all = TextOfRange(xml, 0, currentLength);
    const std::string head = TextOfRange(xml, 0, begin);
    std::vector<std::string_view> words;
    size_t headWords = 0;
    for (size_t p = 0; p < all.size();) {
        while (p < all.size() && IsBlank(all[p])) ++p;
        const size_t start = p;
        while (p < all.size() && !IsBlank(all[p])) ++p;
        if (p == start) break;
        words.emplace_back(all.data() + start, p - start);
        // A word that starts in the head (whole or cut) is where the head's words end.
        if (start < head.size()) headWords = words.size();
    }
    // A head that ends inside a word: that word is the first one the copy may lack.
    const bool cut = !head.empty() && !IsBlank(head.back()) && head.size() < all.size() && !IsBlank(all[head.size()]);
    const size_t first = cut && headWords > 0 ? headWords - 1 : headWords;
    if (first >= words.size()) return out;  // only markup differs
    out.word = first + 1;
    const auto join = [&words](size_t from, size_t to) {
        std::string text;
        for (size_t i = from; i < to; ++i) text.append(i > from ? " " : "").append(words[i]);
        return text;
    };
    out.before = join(first > contextWords ? first - contextWords : 0, first);
    out.from = join(first, first + contextWords < words.size() ? first + contextWords : words.size());
    return out;
}

}  // namespace nimbrel::cloud
