// Escaping shared by every output; see XMLOutputBase.h.
#include "XMLlib/Output/XMLOutputBase.h"

#include <cstdarg>
#include <cstdio>

#include "platform/text_codec.h"

namespace {

// The replacement for one UTF-16 unit at `i` of `text`, or an empty view when the unit is
// written as it is. `pairLength` is set to 2 for a valid surrogate pair (written as is).
std::u16string_view Replacement(std::u16string_view text, size_t i, bool attribute, size_t* pairLength) {
    static constexpr char16_t kFffd[] = u"\uFFFD";
    *pairLength = 1;
    const char16_t c = text[i];
    switch (c) {
        case u'"': return u"&quot;";
        case u'&': return u"&amp;";
        case u'\'': return u"&apos;";
        case u'<': return u"&lt;";
        case u'>': return u"&gt;";
        case u'\r': return u"&#13;";
        case u'\t': return attribute ? u"&#9;" : std::u16string_view();
        case u'\n': return attribute ? u"&#10;" : std::u16string_view();
        default: break;
    }
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return kFffd;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            *pairLength = 2;
            return {};
        }
        return kFffd;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return kFffd;
    return {};
}

std::u16string_view ViewOf(const char16_t* text, int32_t count) {
    if (!text) return {};
    if (count < 0) return std::u16string_view(text);
    return std::u16string_view(text, static_cast<size_t>(count));
}

}  // namespace

bool CXMLOutputBase::WriteRaw(const void*, size_t) {
    return false;
}

bool CXMLOutputBase::Printf(const char* format, ...) {
    if (!format) return false;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0) return false;
    const std::u16string text = nimbrel::platform::Utf8ToUtf16(buffer);
    if (text.empty()) return false;
    return WriteChars(text.data(), text.size());
}

bool CXMLOutputBase::WriteEscaped(const char16_t* text, int32_t count) {
    return WriteEscapedRuns(ViewOf(text, count), false);
}

bool CXMLOutputBase::WriteAttributeValue(const char16_t* text, int32_t count) {
    return WriteEscapedRuns(ViewOf(text, count), true);
}

bool CXMLOutputBase::WriteEscapedRuns(std::u16string_view text, bool attribute) {
    size_t runStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t step = 1;
        const std::u16string_view rep = Replacement(text, i, attribute, &step);
        if (rep.empty()) {
            i += step;
            continue;
        }
        if (i > runStart && !WriteChars(text.data() + runStart, i - runStart)) return false;
        if (!WriteString(rep)) return false;
        ++i;
        runStart = i;
    }
    if (i > runStart && !WriteChars(text.data() + runStart, i - runStart)) return false;
    return true;
}

namespace {
// Appends what stands at text[i] as the writer escapes it: the run from i that needs no
// replacement (as Replacement measures it), or the one character's replacement. The index
// after what it took.
size_t AppendEscapedStep(std::u16string_view text, size_t i, bool attribute, std::u16string& out) {
    size_t step = 1;
    const std::u16string_view rep = Replacement(text, i, attribute, &step);
    if (rep.empty()) {
        out.append(text.substr(i, step));
        return i + step;
    }
    out.append(rep);
    return i + 1;
}
}  // namespace

void AppendXmlEscaped(std::u16string_view text, bool attribute, std::u16string& out) {
    size_t i = 0;
    while (i < text.size()) i = AppendEscapedStep(text, i, attribute, out);
}

void AppendXmlAttributeCompact(std::u16string_view text, char16_t quote, std::u16string& out) {
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == quote) {
            out.append(quote == u'"' ? u"&#34;" : u"&#39;");
            ++i;
            continue;
        }
        if (c == u'"' || c == u'\'' || c == u'>') {
            out.push_back(c);
            ++i;
            continue;
        }
        i = AppendEscapedStep(text, i, true, out);
    }
}
