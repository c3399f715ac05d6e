// The words of a change of the transcript file; see ChangeText.h.
#include "app/Cloud/ChangeText.h"

#include <string_view>

#include "app/Cloud/SnapshotDiff.h"

namespace nimbrel::cloud {
namespace {

void AppendCodePoint(uint32_t cp, std::string* out) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One entity or character reference (the text between '&' and ';'); false when unknown.
bool AppendReference(std::string_view name, std::string* out) {
    static constexpr struct {
        std::string_view name;
        char c;
    } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& e : kPredefined) {
        if (name == e.name) {
            out->push_back(e.c);
            return true;
        }
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    uint32_t cp = 0;
    size_t digits = 0;
    for (size_t i = hex ? 2 : 1; i < name.size(); ++i, ++digits) {
        const char c = name[i];
        uint32_t d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) return false;
    }
    if (digits == 0) return false;
    AppendCodePoint(cp, out);
    return true;
}

// What an element's tag adds to the text: a line feed for a paragraph's or heading's end
// and a line break, a space for a space element.
void AppendTagText(std::string_view tag, std::string* out) {
    auto named = [&tag](std::string_view prefix) {
        return tag.substr(0, prefix.size()) == prefix &&
               (tag.size() == prefix.size() || tag[prefix.size()] == ' ' || tag[prefix.size()] == '/' ||
                tag[prefix.size()] == '>' || tag[prefix.size()] == '\t' || tag[prefix.size()] == '\n');
    };
    if (named("</text:p") || named("</text:h") || named("<text:line-break")) {
        out->push_back('\n');
    } else if (named("<text:s")) {
        out->push_back(' ');
    }
}

}  // namespace

std::string TextOfChange(const uint8_t* previous, uint32_t previousLength, const uint8_t* current,
                         uint32_t currentLength) {
    const SChange c = ChangeOfSnapshots(previous, previousLength, current, currentLength,
                                        SChange{0, previousLength, currentLength}, false);
    const std::string_view xml(reinterpret_cast<const char*>(current), currentLength);
    uint64_t begin = c.offset;
    uint64_t end = uint64_t(c.offset) + c.newLength;
    if (begin >= end) return {};
    // Back to the start of the text run or tag the change begins in.
    while (begin > 0 && xml[begin - 1] != '>' && xml[begin] != '<') --begin;
    // On to the end of the text run or tag the change ends in.
    while (end < xml.size() && xml[end - 1] != '>' && xml[end] != '<') ++end;
    std::string text;
    for (uint64_t p = begin; p < end;) {
        const char ch = xml[p];
        if (ch == '<') {
            const size_t close = xml.find('>', p);
            const size_t stop = close == std::string_view::npos ? xml.size() : close + 1;
            AppendTagText(xml.substr(p, stop - p), &text);
            p = stop;
        } else if (ch == '&') {
            const size_t semi = xml.find(';', p);
            if (semi != std::string_view::npos && semi - p <= 10 &&
                AppendReference(xml.substr(p + 1, semi - p - 1), &text)) {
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

}  // namespace nimbrel::cloud
