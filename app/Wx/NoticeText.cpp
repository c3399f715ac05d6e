// Breaking a notice's text into lines (see NoticeText.h).
#include "app/Wx/NoticeText.h"

#include <algorithm>

namespace nimbrel::app::wxview {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The UTF-16 units of the character that starts at `at`.
size_t CharLength(std::u16string_view text, size_t at) {
    const bool pair = text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
                      text[at + 1] <= 0xDFFF;
    return pair ? 2 : 1;
}

// How much of `word` (wider than `room` whole) goes on one line: up to its last '/' or '-'
// that fits, when that keeps at least half of what fits (a break right after a leading '/'
// would leave a line of one character); else as many whole characters as fit, and at least
// one.
size_t FittingPart(std::u16string_view word, int room, const NoticeMeasure& measure) {
    size_t fits = 0;
    size_t afterMark = 0;
    for (size_t at = 0; at < word.size();) {
        const size_t next = at + CharLength(word, at);
        if (measure(word.substr(0, next)) > room) break;
        fits = next;
        if (word[at] == u'/' || word[at] == u'-') afterMark = next;
        at = next;
    }
    if (fits == 0) return CharLength(word, 0);
    return afterMark * 2 >= fits ? afterMark : fits;
}

}  // namespace

std::vector<std::u16string> WrapNoticeText(std::u16string_view text, int room, const NoticeMeasure& measure) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find(u'\n', start), text.size());
        const std::u16string_view paragraph = text.substr(start, end - start);
        const size_t first = lines.size();
        std::u16string line;
        // Blanks before the first word are the text's own; at a break they are dropped.
        bool atStart = true;
        for (size_t at = 0; at < paragraph.size();) {
            size_t wordAt = at;
            while (wordAt < paragraph.size() && IsBlank(paragraph[wordAt])) ++wordAt;
            size_t wordEnd = wordAt;
            while (wordEnd < paragraph.size() && !IsBlank(paragraph[wordEnd])) ++wordEnd;
            const std::u16string_view blanks = paragraph.substr(at, wordAt - at);
            std::u16string_view word = paragraph.substr(wordAt, wordEnd - wordAt);
            at = wordEnd;
            if (word.empty()) break;  // blanks at the end of the line
            std::u16string joined = line;
            if (!line.empty() || atStart) joined += blanks;
            joined += word;
            atStart = false;
            if (measure(joined) <= room) {
                line = std::move(joined);
                continue;
            }
            if (!line.empty()) lines.push_back(std::move(line));
            while (!word.empty() && measure(word) > room) {
                const size_t part = FittingPart(word, room, measure);
                lines.emplace_back(word.substr(0, part));
                word.remove_prefix(part);
            }
            line.assign(word);
        }
        // An empty line only for an empty line of the text (a word broken to its end leaves
        // nothing behind it).
        if (!line.empty() || lines.size() == first) lines.push_back(std::move(line));
        if (end >= text.size()) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace nimbrel::app::wxview
