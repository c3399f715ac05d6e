// Rules on path texts; see PathText.h.
#include "VLLib/Source/FilePath/PathText.h"

#include <vector>

namespace {

constexpr char16_t kSep = u'/';

}  // namespace

// Scans forward once, remembering the latest dot and forgetting it at each blank or separator; for
// "a.b/c" the dot at 1 is forgotten at 3, so the result is the length, 5.
size_t FindPathExtension(std::u16string_view text) noexcept {
    size_t dot = std::u16string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u' ' || c == kSep) {
            dot = std::u16string_view::npos;  // a blank or a separator ends any extension
        } else if (c == u'.') {
            dot = i;
        }
    }
    return dot == std::u16string_view::npos ? text.size() : dot;
}

size_t FindPathFileName(std::u16string_view text) noexcept {
    size_t name = 0;
    // The loop stops before the last character, so a trailing '/' never sets the position: for
    // "/a/b/" the separators at 0 and 2 give 1 and then 3, and the one at 4 is never tested.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == kSep && text[i + 1] != kSep) name = i + 1;
    }
    return name;
}

bool RemovePathFileSpec(std::u16string& text) {
    // The cut goes at the last separator, or just after the root's separator; an element
    // that starts the text (a relative single element) is cut whole.
    size_t spec = 0;
    size_t i = 0;
    // For an absolute text the scan starts after the root's '/', so "/a" cuts to "/" and "/"
    // leaves spec equal to its length, giving false.
    if (!text.empty() && text[0] == kSep) spec = i = 1;
    for (; i < text.size(); ++i) {
        if (text[i] == kSep) spec = i;
    }
    // The empty text ends here with spec 0, while "a" has spec 0 below its length and is cut to
    // "".
    if (spec >= text.size()) return false;
    text.resize(spec);
    return true;
}

size_t AddPathBackslash(std::u16string& text) {
    if (!text.empty() && text.back() != kSep) text.push_back(kSep);
    return text.size();
}

bool IsRelativePath(std::u16string_view text) noexcept {
    return text.empty() || text[0] != kSep;
}

bool IsRootPath(std::u16string_view text) noexcept {
    if (text.empty()) return false;
    for (char16_t c : text) {
        if (c != kSep) return false;
    }
    return true;
}

void TrimPathBlanks(std::u16string& text) {
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(u' ');
    text.erase(last + 1);
    text.erase(0, first);
}

bool CanonicalizePath(std::u16string& out, std::u16string_view text) {
    const bool absolute = !text.empty() && text[0] == kSep;
    const bool trailing = !text.empty() && text.back() == kSep;

    // Elements as views into `text`; ".." pops what it can.
    std::vector<std::u16string_view> elements;
    size_t leadingUps = 0;  // ".." kept at the start of a relative text
    size_t pos = 0;
    // Using <= lets the element after the last separator, or a text with no separator, be read;
    // pos passes the length only after that final element.
    while (pos <= text.size()) {
        size_t end = text.find(kSep, pos);
        if (end == std::u16string_view::npos) end = text.size();
        // These views point into text, which is why out must not alias it: out is cleared before
        // they are appended.
        const std::u16string_view element = text.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element == u".") continue;
        if (element == u"..") {
            if (!elements.empty()) {
                elements.pop_back();
            } else if (!absolute) {
                ++leadingUps;
            }
            continue;
        }
        elements.push_back(element);
    }

    out.clear();
    if (absolute) out.push_back(kSep);
    for (size_t i = 0; i < leadingUps; ++i) {
        out.append(u"..");
        out.push_back(kSep);
    }
    for (const auto& element : elements) {
        out.append(element);
        out.push_back(kSep);
    }
    if (out.empty()) {
        out.push_back(u'.');
        return true;
    }
    // The size check keeps a lone "/"; "a/b" was written as "a/b/" and loses the added separator
    // here.
    if (!trailing && out.size() > 1 && out.back() == kSep) out.pop_back();
    return true;
}

bool CombinePath(std::u16string& path, std::u16string_view text) {
    if (text.empty()) return true;
    if (!IsRelativePath(text)) return false;
    // Working on a copy keeps path unchanged until the join is done; "a" with "../b" joins to
    // "a/../b" and becomes "b".
    std::u16string joined = path;
    AddPathBackslash(joined);
    joined.append(text);
    std::u16string result;
    CanonicalizePath(result, joined);
    path = std::move(result);
    return true;
}

void GetPathRoot(std::u16string_view path, std::u16string& out) {
    out.clear();
    if (!IsRelativePath(path)) out.push_back(kSep);
}
