// The parser's run loop and full parse; see XMLElementizer.h. Start tags and attributes
// are read in XMLStartTag.cpp, the re-parses in XMLReparse.cpp.
#include "XMLlib/Parser/XMLElementizer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Parser/XMLParseRun.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/text_codec.h"

// ---- character helpers ----

namespace xml_parse {

namespace {

// The strict UTF-8 decoder behind AppendUtf8Strict and CheckUtf8Strict: with kStore the
// characters are appended to *out, without it the text is only judged.
template <bool kStore>
bool DecodeUtf8Strict(const uint8_t* s, size_t n, std::u16string* out) {
    // Judges the text strictly: every sequence must be complete, shortest-form, outside the
    // surrogate range and a character IsXmlChar accepts. The first bad byte fails the whole call,
    // and with kStore the characters before it may already be in *out.
    size_t i = 0;
    while (i < n) {
        // ASCII fast path.
        size_t j = i;
        while (j < n && s[j] >= 0x20 && s[j] < 0x80) ++j;
        if (j > i) {
            if constexpr (kStore) {
                const size_t old = out->size();
                out->resize(old + (j - i));
                char16_t* to = out->data() + old;
                for (size_t k = i; k < j; ++k) *to++ = static_cast<char16_t>(s[k]);
            }
            i = j;
            // The run reached the end of the input; otherwise s[i] is now a byte the fast path
            // would not take.
            if (i >= n) break;
        }
        const uint8_t b = s[i];
        uint32_t c = 0;
        size_t len = 0;
        uint32_t min = 0;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            len = 2;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            len = 3;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            len = 4;
            min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails; it is never read past n.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const uint8_t t = s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        // `min` refuses overlong forms. For example, E0 80 80 decodes to 0, below 0x800, and
        // fails, while C3 A9 gives c = (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so U+00E9 is
        // appended.
        if (c < min || (c >= 0xD800 && c <= 0xDFFF) || !IsXmlChar(c)) return false;
        if constexpr (kStore) AppendCodePoint(c, *out);
        i += len;
    }
    return true;
}

}  // namespace

bool AppendUtf8Strict(const uint8_t* s, size_t n, std::u16string& out) {
    return DecodeUtf8Strict<true>(s, n, &out);
}

bool CheckUtf8Strict(const uint8_t* s, size_t n) {
    return DecodeUtf8Strict<false>(s, n, nullptr);
}

// `s` is the whole reference as Reference gathered it, from '&' through ';'. The five predefined
// names come first, then numeric forms. Only a lower-case 'x' marks hexadecimal, so "&#x41;" gives
// U+0041 and "&#X41;" fails on the 'X'.
bool DecodeReference(const char* s, size_t n, std::u16string& out) {
    const std::string_view r(s, n);
    if (r == "&amp;") return out.push_back(u'&'), true;
    if (r == "&lt;") return out.push_back(u'<'), true;
    if (r == "&gt;") return out.push_back(u'>'), true;
    if (r == "&quot;") return out.push_back(u'"'), true;
    if (r == "&apos;") return out.push_back(u'\''), true;
    // "&#;" (n = 3) is too short. "&#x;" passes this check, but then first = 3 is not below n - 1
    // = 3, so a reference without digits fails either way.
    if (n < 4 || r[1] != '#' || r.back() != ';') return false;
    const bool hex = r[2] == 'x';
    const size_t first = hex ? 3 : 2;
    if (first >= n - 1) return false;
    uint32_t value = 0;
    for (size_t i = first; i < n - 1; ++i) {
        const char d = r[i];
        uint32_t digit = 0;
        if (d >= '0' && d <= '9') {
            digit = static_cast<uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = static_cast<uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = static_cast<uint32_t>(d - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) return false;  // also keeps the digit run from overflowing
    }
    if (!IsXmlChar(value)) return false;
    AppendCodePoint(value, out);
    return true;
}

}  // namespace xml_parse

using namespace xml_parse;

// ---- CXMLElementizer ----

CXMLElementizer::CXMLElementizer() {
    // Each parser holds a reference on the shared name table for as long as it lives; the
    // destructor gives it back.
    AcquireElementNameTable();
}

CXMLElementizer::~CXMLElementizer() {
    // m_names caches pointers that came from the table, so it is emptied before the table is
    // released.
    m_names.clear();
    ReleaseElementNameTable();
}

// Short fixed names for reports; a value outside the enumeration gives "unknown".
const char* CXMLElementizer::StatusName(EError status) noexcept {
    switch (status) {
        case kErrorNone: return "ok";
        case kErrorNesting: return "nesting";
        case kErrorTree: return "tree";
        case kErrorTruncated: return "truncated";
        case kErrorReparseSetup: return "reparse-setup";
        case kErrorTooLong: return "too-long";
        case kErrorSyntax: return "syntax";
        case kErrorRefused: return "refused";
        case kErrorNamespace: return "namespace";
    }
    return "unknown";
}

namespace {
// Keeps only the latest error: status, byte offset and message, with the message cut at 1,023
// bytes by vsnprintf and empty for a null format. It always returns false, so callers can end with
// `return Fail(...)`.
bool KeepError(CXMLElementizer::SXMLParseResult& result, bool verbose, CXMLElementizer::EError status, uint32_t offset,
               const char* format, va_list args) {
    char buffer[1024];
    buffer[0] = '\0';
    if (format) std::vsnprintf(buffer, sizeof buffer, format, args);
    result.status = status;
    result.offset = offset;
    result.text = nimbrel::platform::Utf8ToUtf16(buffer);
    if (verbose) std::fprintf(stderr, "Error %d: %s\n\n", static_cast<int>(status), buffer);
    return false;
}
}  // namespace

// ReportError and SXMLParseState::Fail share KeepError and differ only in where the result is
// reached from.
bool CXMLElementizer::ReportError(EError status, uint32_t offset, const char* format, ...) {
    va_list args;
    va_start(args, format);
    KeepError(m_result, m_verbose, status, offset, format, args);
    va_end(args);
    return false;
}

bool SXMLParseState::Fail(CXMLElementizer::EError status, uint32_t offset, const char* format, ...) {
    va_list args;
    va_start(args, format);
    KeepError(parser.m_result, parser.m_verbose, status, offset, format, args);
    va_end(args);
    return false;
}

// Maps a UTF-8 name to its interned UTF-16 pointer and caches the pair per parser, so a name that
// repeats is converted only once. Failures return nullptr and are not cached: bytes that are not
// strict UTF-8, or a table that is full.
const char16_t* CXMLElementizer::InternName(std::string_view name) {
    const auto it = m_names.find(name);
    if (it != m_names.end()) return it->second;
    CXMLNameTable* table = GetElementNameTable();
    if (!table) return nullptr;
    std::u16string wide;
    if (!AppendUtf8Strict(reinterpret_cast<const uint8_t*>(name.data()), name.size(), wide)) return nullptr;
    // A name the table already holds is still found when the table has reached kMaxDistinctNames;
    // only a new name is refused then.
    if (table->FindId(wide) < 0 && table->GetCount() >= kMaxDistinctNames) return nullptr;
    const char16_t* interned = table->Intern(wide);
    m_names.emplace(std::string(name), interned);
    return interned;
}

// Returns the root only after a run that succeeded and closed every level. Any other outcome
// releases whatever was built and leaves the error in the result.
CXMLElementBase* CXMLElementizer::Parse(CXMLSource* source, const CXMLVocabulary* vocabulary) {
    ClearError();
    if (!source) {
        ReportError(kErrorRefused, kNoOffset, "No document source.");
        return nullptr;
    }
    auto run = std::make_unique<SXMLParseState>(*this, source, vocabulary);
    bool ok = false;
    try {
        ok = run->Run();
    } catch (const std::bad_alloc&) {
        if (run->root) CXMLMemory::Global().ReleaseElement(run->root);
        throw;
    } catch (const std::exception& e) {
        ok = ReportError(kErrorTruncated, run->position, "Read error: %s", e.what());
    }
    // level < 0 means every opened element was closed. A run that stopped with a level still open
    // is reported as having no root.
    if (ok && run->root && run->level < 0) return run->root;
    if (ok) ReportError(kErrorTruncated, run->position, "No root element.");
    // What was built is given back: nothing else references it.
    if (run->root) CXMLMemory::Global().ReleaseElement(run->root);
    return nullptr;
}

// ---- the run ----

SXMLParseState::SXMLParseState(CXMLElementizer& p, CXMLSource* s, const CXMLVocabulary* vocabulary)
    : parser(p), source(s), rootVocabulary(vocabulary) {
    // The length is read once, and the window never reads past it. BeginRead here is paired with
    // EndRead in the destructor, so the unique_ptr in Parse ends the read on every path, including
    // the rethrown exception.
    total = source->GetLength();
    textElementName = parser.InternName("text element");
    // textElementName is the name AddRun looks up for text nodes. When interning fails it is null,
    // and AddRun then falls back to CXMLTextHolder.
    source->BeginRead();
}

SXMLParseState::~SXMLParseState() {
    source->EndRead();
}

// A token-driven loop. kNext asks MarkupKind which markup starts at the position, and each handler
// consumes its construct. StartTag, Attributes, EndTag and Text set the next token themselves; the
// others are reset to kNext here. The loop ends when the data ends or EndOfLevel sets done.
bool SXMLParseState::Run() {
    while (!done) {
        switch (token) {
            case kNext: token = MarkupKind(); break;
            case kStartTag:
                if (!StartTag()) return false;
                break;
            case kAttributes:
                if (!Attributes()) return false;
                break;
            case kEndTag:
                if (!EndTag()) return false;
                break;
            case kComment:
                if (!Comment()) return false;
                token = kNext;
                break;
            case kDeclaration:
                if (!ProcessingInstruction()) return false;
                token = kNext;
                break;
            case kDocType:
                // A document type declaration is taken only in the prolog: no element open and no
                // root read yet. A second one is refused.
                if (level >= 0 || rootSeen)
                    return Fail(kErrorSyntax, tokenStart,
                                "Document type declaration outside the prolog at file location 0x%8.8x", tokenStart);
                if (docTypeSeen)
                    return Fail(kErrorSyntax, tokenStart, "Second document type declaration at file location 0x%8.8x",
                                tokenStart);
                docTypeSeen = true;
                if (!SkipDocType()) return false;
                SkipWhite();
                token = kNext;
                break;
            case kCData:
                if (!CData()) return false;
                token = kNext;
                break;
            case kText:
                if (!Text()) return false;
                break;
            case kEndOfData:
                // The end of the data with an element still open fails; with none open, the run is
                // complete.
                if (level >= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
                done = true;
                break;
            case kMalformed: return Fail(kErrorTruncated, position, "Error at file location 0x%8.8x", position);
            default: return Fail(kErrorRefused, position, "Internal error at file location 0x%8.8x", position);
        }
    }
    return true;
}

// ---- reading ----

int32_t SXMLParseState::Peek(int32_t wanted, const uint8_t** data) {
    // Returns how many bytes from the position lie in the window, not counting held-back bytes. It
    // refills when there are none, or fewer than `wanted`. Near the end of the text the count can
    // still be below `wanted`, and zero at the end.
    const int64_t offset = static_cast<int64_t>(position) - windowStart;
    int64_t available = -1;
    // A position before the window or past its usable end counts as nothing available, which
    // forces a refill that moves the window to it.
    if (offset >= 0 && offset <= windowLength - heldBack) available = windowLength - heldBack - offset;
    if (available <= 0 || (wanted > 0 && available < wanted)) {
        Refill();
        available = windowLength - heldBack;
    }
    *data = window + (position - windowStart);
    return static_cast<int32_t>(available);
}

// Moves the unread tail, held-back bytes included, to the window's front and reads the rest from
// the source after it. For example, with 8,192 bytes from 0 and position 8,000, it keeps 192 bytes
// and reads from 8,192.
void SXMLParseState::Refill() {
    int32_t keep = 0;
    const int64_t offset = static_cast<int64_t>(position) - windowStart;
    if (offset >= 0 && offset < windowLength) {
        keep = windowLength - static_cast<int32_t>(offset);
        std::memmove(window, window + offset, static_cast<size_t>(keep));
    }
    windowStart = position;
    windowLength = keep;
    heldBack = 0;
    const uint64_t at = static_cast<uint64_t>(position) + static_cast<uint32_t>(keep);
    if (at < total) {
        const uint64_t want = std::min<uint64_t>(CXMLElementizer::kWindowSize - keep, total - at);
        // The source may give fewer bytes than asked; the length grows by what came, and never by
        // more than was asked.
        const uint32_t got = source->Read(static_cast<uint32_t>(at), static_cast<uint32_t>(want), window + keep);
        windowLength += static_cast<int32_t>(std::min<uint64_t>(got, want));
    }
    // An unfinished UTF-8 sequence at the window's end waits for the next refill (unless the
    // text ends there).
    if (static_cast<uint64_t>(windowStart) + static_cast<uint32_t>(windowLength) < total) {
        // Looks back at most three bytes for the last lead byte. If the window ends with E2 82, i
        // = 1 is a continuation byte and i = 2 is E2, which needs 3 > 2, so two bytes are held
        // back until a refill brings the third. An ASCII byte ends the search at once.
        for (int32_t i = 1; i <= 3 && i <= windowLength; ++i) {
            const uint8_t b = window[windowLength - i];
            if ((b & 0xC0) == 0x80) continue;
            if (b >= 0xC0) {
                const int32_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                if (need > i) heldBack = i;
            }
            break;
        }
    }
}

// Advances over white space across refills and stops at the first other byte or at the end of the
// data.
void SXMLParseState::SkipWhite() {
    for (;;) {
        const uint8_t* d = nullptr;
        const int32_t n = Peek(1, &d);
        if (n <= 0) return;
        int32_t i = 0;
        while (i < n && IsWhite(d[i])) ++i;
        position += static_cast<uint32_t>(i);
        if (i < n) return;
    }
}

// `out` must hold kMaxNameBytes + 1 bytes for the terminating NUL; the callers' buffers do. An
// empty name succeeds here, and each caller decides what an empty name means.
bool SXMLParseState::ReadName(char* out, uint32_t* length) {
    uint32_t len = 0;
    for (;;) {
        const uint8_t* d = nullptr;
        const int32_t n = Peek(1, &d);
        if (n <= 0) break;
        int32_t i = 0;
        while (i < n && IsNameByte(d[i])) {
            // A name longer than kMaxNameBytes fails with kErrorTooLong at the first byte that
            // does not fit.
            if (len >= CXMLElementizer::kMaxNameBytes)
                return Fail(kErrorTooLong, position + static_cast<uint32_t>(i),
                            "too much data at file location 0x%8.8x", position + static_cast<uint32_t>(i));
            out[len++] = static_cast<char>(d[i++]);
        }
        position += static_cast<uint32_t>(i);
        if (i < n) break;
    }
    out[len] = '\0';
    *length = len;
    // A name may not start with a digit, '-' or '.' (a reader would not take it back).
    if (len > 0 && ((out[0] >= '0' && out[0] <= '9') || out[0] == '-' || out[0] == '.'))
        return Fail(kErrorSyntax, position - len, "Invalid name start at file location 0x%8.8x", position - len);
    return true;
}

// Finds `terminator` across refills. With `copy`, the bytes before it are appended to scratch,
// which the caller clears first. With `include`, the position moves past the terminator, otherwise
// onto it. `found` stays false when the data ends first.
void SXMLParseState::ScanTo(const char* terminator, bool include, bool copy, bool* found) {
    const int32_t tlen = static_cast<int32_t>(std::strlen(terminator));
    *found = false;
    for (;;) {
        const uint8_t* d = nullptr;
        const int32_t n = Peek(tlen, &d);
        if (n <= 0) return;
        int32_t i = 0;
        // A match must lie wholly inside the bytes Peek returned. A terminator split across the
        // window's end is found after the refill below.
        for (; i + tlen <= n; ++i) {
            if (d[i] == static_cast<uint8_t>(terminator[0]) &&
                std::memcmp(d + i, terminator, static_cast<size_t>(tlen)) == 0) {
                if (copy) scratch.append(reinterpret_cast<const char*>(d), static_cast<size_t>(i));
                position += static_cast<uint32_t>(i + (include ? tlen : 0));
                *found = true;
                return;
            }
        }
        // Peek asked for tlen bytes, so fewer can only mean the text ends here. The rest is
        // consumed without a match.
        if (n < tlen) {
            // The data ends before a whole terminator.
            if (copy) scratch.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
            position += static_cast<uint32_t>(n);
            return;
        }
        // Keep the last tlen - 1 bytes: the terminator may straddle the refill.
        const int32_t step = n - (tlen - 1);
        // For "?>" and a window of 100 bytes without a match, step is 99, so a '?' in the last
        // byte is looked at again with the next refill's first byte.
        if (copy) scratch.append(reinterpret_cast<const char*>(d), static_cast<size_t>(step));
        position += static_cast<uint32_t>(step);
    }
}

// After "<!DOCTYPE": up to the closing '>', stepping over quoted literals and an internal
// subset in brackets (whose declarations are never acted on).
bool SXMLParseState::SkipDocType() {
    // The scan keeps its state across refills in `quote` and `inSubset`. A ']' or '>' inside a
    // quoted literal is passed over, and one ']' ends the subset, since brackets are not counted
    // as a depth.
    bool inSubset = false;
    uint8_t quote = 0;
    for (;;) {
        const uint8_t* d = nullptr;
        const int32_t n = Peek(1, &d);
        if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t c = d[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                inSubset = true;
            } else if (c == ']') {
                inSubset = false;
            } else if (c == '>' && !inSubset) {
                position += static_cast<uint32_t>(i + 1);
                return true;
            }
        }
        position += static_cast<uint32_t>(n);
    }
}

namespace {
// Compares n bytes of `a`, folded to ASCII lower case, with `lower`, which must already be lower
// case. The caller must make n bytes readable.
bool EqualNoCase(const uint8_t* a, const char* lower, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        if (c != static_cast<uint8_t>(lower[i])) return false;
    }
    return true;
}
}  // namespace

// Decides the next token from the bytes at the position and moves past its opening marks, leaving
// tokenStart at the '<'. Text does not move the position, and tokenStart is left as it was for
// text.
int32_t SXMLParseState::MarkupKind() {
    const uint8_t* d = nullptr;
    // Nine bytes cover the longest opener, "<!DOCTYPE" or "<![CDATA[". Fewer are only available
    // near the end of the text, and then the longer keywords are not matched.
    const int32_t n = Peek(9, &d);
    if (n <= 0) return kEndOfData;
    if (d[0] != '<') return kText;
    tokenStart = position;
    // A '<' as the last byte of the text can start no markup.
    if (n == 1) return kMalformed;
    if (d[1] == '!') {
        // The document type keyword is matched in any letter case; the CDATA keyword only
        // as XML writes it.
        if (n >= 9 && EqualNoCase(d + 2, "doctype", 7)) {
            position += 9;
            return kDocType;
        }
        if (n >= 9 && std::memcmp(d + 2, "[CDATA[", 7) == 0) {
            position += 9;
            return kCData;
        }
        if (n >= 4 && d[2] == '-' && d[3] == '-') {
            position += 4;
            return kComment;
        }
        return kMalformed;
    }
    if (d[1] == '/') {
        position += 2;
        return kEndTag;
    }
    if (d[1] == '?') {
        position += 2;
        return kDeclaration;
    }
    position += 1;
    return kStartTag;
}

// After "<!--": up to "-->"; "--" may not stand inside a comment.
bool SXMLParseState::Comment() {
    // The first "--" after the opener must be followed by '>'. In "<!-- a -- b -->" the "--" after
    // " a " is followed by a space, so the comment fails there with a syntax error.
    bool found = false;
    ScanTo("--", false, false, &found);
    if (!found) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
    const uint32_t dashes = position;
    position += 2;
    const uint8_t* d = nullptr;
    if (Peek(1, &d) <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
    // The error offset is the dashes, not the '>' position, so the report points at the "--" that
    // broke the rule.
    if (d[0] != '>') return Fail(kErrorSyntax, dashes, "\"--\" inside a comment at file location 0x%8.8x", dashes);
    ++position;
    // At top level, the white space after the comment is consumed here, so Text is not entered for
    // it.
    if (level < 0) SkipWhite();
    NoteContentNotInTree();
    return true;
}

namespace {
// The XML declaration's pseudo-attributes, in their fixed order: version (required),
// encoding, standalone. `text` is what stands between "<?xml" and "?>". Only UTF-8 (and
// its subset US-ASCII) is read: a text in any other encoding would be misread.
bool DeclarationIsValid(std::string_view text) {
    // `text` is what ScanTo copied: everything after the "xml" target up to "?>". `pseudo`
    // restores `i` when a pseudo-attribute does not match. White space is required before
    // "version", and its value must be "1." followed by at least one digit.
    size_t i = 0;
    const auto white = [&] {
        const size_t from = i;
        while (i < text.size() && IsWhite(static_cast<uint8_t>(text[i]))) ++i;
        return i > from;
    };
    // Reads `name`, optional white space, '=', optional white space and a value in either
    // quotation mark. On any mismatch `i` goes back to where the attempt began.
    const auto pseudo = [&](std::string_view name, std::string_view* value) {
        const size_t from = i;
        if (text.substr(i, name.size()) != name) return false;
        i += name.size();
        white();
        if (i >= text.size() || text[i] != '=') return i = from, false;
        ++i;
        white();
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return i = from, false;
        const char quote = text[i++];
        const size_t end = text.find(quote, i);
        if (end == std::string_view::npos) return i = from, false;
        *value = text.substr(i, end - i);
        i = end + 1;
        return true;
    };
    std::string_view value;
    if (!white() || !pseudo("version", &value)) return false;
    if (value.size() < 3 || value.substr(0, 2) != "1." ||
        value.find_first_not_of("0123456789", 2) != std::string_view::npos)
        return false;
    // `mark` is where to return when an optional pseudo-attribute is absent. In ` version="1.0"
    // standalone='yes'`, the white space is consumed, "encoding" does not match, `i` returns to
    // `mark`, and that white space is read again before "standalone".
    size_t mark = i;
    if (white()) {
        if (pseudo("encoding", &value)) {
            std::string lower(value);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            // The encoding name is compared in any letter case, so "UTF-8" and "Ascii" pass and
            // "ISO-8859-1" fails.
            if (lower != "utf-8" && lower != "us-ascii" && lower != "ascii") return false;
            mark = i;
        } else {
            i = mark;
        }
    }
    if (white()) {
        if (pseudo("standalone", &value)) {
            if (value != "yes" && value != "no") return false;
        } else {
            i = mark;
        }
    }
    white();
    // Only white space may follow the last pseudo-attribute; anything else left over fails the
    // declaration.
    return i == text.size();
}
}  // namespace

// After "<?": the XML declaration (only at the very start of the text) or a processing
// instruction, which is skipped (its bytes stay in the file).
bool SXMLParseState::ProcessingInstruction() {
    // A processing instruction's target is read as a name; an empty target is a truncation error
    // at the end of the data and a syntax error elsewhere.
    const uint32_t at = tokenStart;
    char target[CXMLElementizer::kMaxNameBytes + 1];
    uint32_t targetLength = 0;
    if (!ReadName(target, &targetLength)) return false;
    if (targetLength == 0) {
        const uint8_t* d = nullptr;
        if (Peek(1, &d) <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        return Fail(kErrorSyntax, position, "Missing processing instruction target at file location 0x%8.8x", position);
    }
    // Only a target of exactly three letters is reserved, so "xml-stylesheet" is an ordinary
    // instruction.
    const bool reserved = targetLength == 3 && EqualNoCase(reinterpret_cast<const uint8_t*>(target), "xml", 3);
    if (reserved) {
        // The declaration: "xml" in lower case, at offset 0 or right after a byte-order mark.
        bool atStart = at == 0;
        // Offset 3 counts as the start only after a byte-order mark. It is read from the source
        // directly because those bytes may no longer be in the window.
        if (at == 3) {
            uint8_t bom[3] = {};
            atStart = source->Read(0, 3, bom) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF;
        }
        // A reserved target anywhere else, or in any case other than "xml", fails, so "XML" at
        // offset 0 is refused.
        if (!atStart || std::memcmp(target, "xml", 3) != 0)
            return Fail(kErrorSyntax, at, "XML declaration not at the start of the text (0x%8.8x)", at);
        scratch.clear();
        bool found = false;
        ScanTo("?>", true, true, &found);
        if (!found) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        if (!DeclarationIsValid(scratch))
            return Fail(kErrorSyntax, at, "Malformed or unsupported XML declaration at file location 0x%8.8x", at);
    } else {
        // After the target, white space or the closing '?' must follow: "<?pi?>" and "<?pi data?>"
        // pass, "<?pi-x" cannot, since '-' would have been read into the name.
        const uint8_t* d = nullptr;
        if (Peek(2, &d) <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        if (!IsWhite(d[0]) && d[0] != '?')
            return Fail(kErrorSyntax, position, "Malformed processing instruction at file location 0x%8.8x", position);
        bool found = false;
        ScanTo("?>", true, false, &found);
        if (!found) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        NoteContentNotInTree();
    }
    // At top level, white space after the instruction is consumed here, as after a comment.
    if (level < 0) SkipWhite();
    return true;
}

void SXMLParseState::NoteContentNotInTree() {
    // A comment or a processing instruction inside an element is kept by no object: it stays
    // in the text, and the element's save keeps it (see HoldsContentNotInTree).
    if (level >= 0 && levels[level].element) levels[level].element->SetHoldsContentNotInTree();
}

// ---- lookups ----

const SElementDescriptor* SXMLParseState::Lookup(const CXMLVocabulary* vocabulary, const char16_t* name) {
    // Memoises vocabulary lookups by the vocabulary and the name pointer. Misses are cached too,
    // so a name not in a vocabulary is not looked up there again.
    const SKey key{vocabulary, name};
    const auto it = lookups.find(key);
    if (it != lookups.end()) return it->second;
    const SElementDescriptor* d = vocabulary->Find(name);
    lookups.emplace(key, d);
    return d;
}

// Innermost child vocabulary below `belowLevel` first, then the root vocabulary; with the
// fallback the outermost level vocabulary's "default element", else the root's.
const SElementDescriptor* SXMLParseState::FindDescriptor(const char16_t* name, bool fallback, int32_t belowLevel) {
    // Searches the levels below `belowLevel`, innermost first. With the fallback, each open
    // vocabulary's default overwrites `remembered` as the search moves outward, so if levels 0 and
    // 2 both have defaults and neither knows the name, level 0's default wins.
    const SElementDescriptor* remembered = nullptr;
    for (int32_t i = belowLevel - 1; i >= 0; --i) {
        const CXMLVocabulary* v = levels[i].childVocabulary;
        if (!v) continue;
        if (const SElementDescriptor* d = Lookup(v, name)) return d;
        // A closed vocabulary ends the search (see XMLVocabulary.h).
        if (v->IsClosed()) return fallback ? v->GetDefault() : nullptr;
        if (fallback) {
            if (const SElementDescriptor* def = v->GetDefault()) remembered = def;
        }
    }
    if (rootVocabulary) {
        if (const SElementDescriptor* d = Lookup(rootVocabulary, name)) return d;
    }
    if (!fallback) return nullptr;
    if (remembered) return remembered;
    return rootVocabulary ? rootVocabulary->GetDefault() : nullptr;
}

// ---- end tag ----

bool SXMLParseState::EndTag() {
    // The end tag must repeat the open level's name byte for byte. A mismatch at the end of the
    // data is reported as truncation, elsewhere as a syntax error at the name.
    char name[CXMLElementizer::kMaxNameBytes + 1];
    uint32_t nameLength = 0;
    const uint32_t at = position;
    if (!ReadName(name, &nameLength)) return false;
    if (level < 0 || nameLength != levels[level].nameLength || std::memcmp(name, levels[level].name, nameLength) != 0) {
        const uint8_t* d = nullptr;
        if (Peek(1, &d) <= 0 && level >= 0)
            return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        return Fail(kErrorSyntax, at, "Wrong close element tag at location 0x%8.8x", at);
    }
    // White space may stand between the name and '>', as in "</p >".
    SkipWhite();
    const uint8_t* d = nullptr;
    const int32_t n = Peek(1, &d);
    if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
    if (d[0] != '>') return Fail(kErrorSyntax, at, "Wrong close element tag at location 0x%8.8x", at);
    ++position;
    token = kNext;
    // The element is taken before EndOfLevel pops its level, so its content end can still be set
    // afterwards at tokenStart, the '<' of "</".
    CXMLElementBase* element = levels[level].element;
    if (!EndOfLevel()) return false;
    if (element && !element->SetContentEnd(tokenStart))
        return Fail(kErrorRefused, position, "Failure setting content start.");
    return true;
}

bool SXMLParseState::EndOfLevel() {
    SXMLParseFrame& frame = levels[level];
    CXMLElementBase* element = frame.element;
    if (element) {
        // A text-only element whose content is now empty loses its old text.
        if (frame.kind == ContentText && frame.setUp && !frame.textCleared && !element->ClearText())
            return Fail(kErrorRefused, position, "Tree element refuses to delete its text (0x%8.8x)", position);
        // Children from childIndex on were not met by this read, so they are removed. Going from
        // the last one down keeps the lower indexes valid.
        for (int32_t i = element->GetChildCount() - 1; i >= frame.childIndex && i >= 0; --i) {
            if (!element->RemoveChild(static_cast<uint32_t>(i), false))
                return Fail(kErrorRefused, position, "Unable to delete an element.");
        }
        // What a class added at an earlier read and no save has written yet goes: the
        // element's EndLoad adds it again when the text it was read from lacks it, and does
        // not when the text now holds it (a second one would be written).
        for (int32_t i = frame.childIndex - 1; i >= 0; --i) {
            CXMLElementBase* c = element->GetChild(static_cast<uint32_t>(i));
            if (c && c->IsProvisional() && !element->RemoveChild(static_cast<uint32_t>(i), false))
                return Fail(kErrorRefused, position, "Unable to delete an element.");
        }
        // EndLoad receives the position just after the end tag's '>'.
        if (!element->EndLoad(position)) return Fail(kErrorRefused, position, "Element returned an error");
        // The parent's childIndex still indexes this child here; it is incremented only after the
        // pop below.
        if (frame.insertedNew && level > 0 && levels[level - 1].element) {
            if (!levels[level - 1].element->OnPostChildInsertion(static_cast<uint32_t>(levels[level - 1].childIndex)))
                return Fail(kErrorRefused, position, "Element fails inside OnPostChildInsertion.");
        }
    }
    // A frame that is not setUp, or one marked stop, ends the run once it closes.
    const bool endRun = !frame.setUp || frame.stop;
    --level;
    if (endRun) done = true;
    if (level < 0) return true;
    SXMLParseFrame& up = levels[level];
    // Only a level with an element object counts as a child of its parent.
    if (element) ++up.childIndex;
    if (up.stop) done = true;
    // When the parent frame is not setUp and its next existing child is not modified, the read
    // ends here: what follows stands as it was read before.
    if (!up.setUp && up.element) {
        CXMLElementBase* next = up.element->GetChild(static_cast<uint32_t>(up.childIndex));
        if (next && !next->IsModified()) done = true;
    }
    return true;
}

// ---- text ----

bool SXMLParseState::Text() {
    // Outside the root, only a byte-order mark at offset 0 and white space may stand before the
    // next '<'. The end of the data is fine here; Run's kEndOfData handles it.
    if (level < 0) {
        // Outside the root only white space may stand (and a byte-order mark at the start).
        const uint8_t* d = nullptr;
        const int32_t n = Peek(3, &d);
        if (position == 0 && n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) position += 3;
        SkipWhite();
        if (Peek(1, &d) > 0 && d[0] != '<')
            return Fail(kErrorTruncated, position, "Error at file location 0x%8.8x", position);
        token = kNext;
        return true;
    }
    for (;;) {
        const uint8_t* d = nullptr;
        int32_t n = Peek(1, &d);
        if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        const uint8_t c = d[0];
        if (c == '<') {
            token = kNext;
            return true;
        }
        const uint32_t start = position;
        // A run of white space becomes one space covering all its bytes. For "a \n\tb", the runs
        // are "a", " " (3 bytes) and "b".
        if (IsWhite(c)) {
            SkipWhite();
            if (!AddRun(u" ", 1, start, position - start)) return false;
        } else if (c == '&') {
            text16.clear();
            if (!Reference(text16)) return false;
            if (!AddRun(text16.data(), text16.size(), start, position - start)) return false;
        } else {
            // A word runs up to '<', '&' or white space. It is read in place when it ends
            // inside the window, and gathered across refills otherwise.
            auto wordLength = [](const uint8_t* p, int32_t count) {
                int32_t i = 0;
                while (i < count && p[i] != '<' && p[i] != '&' && !IsWhite(p[i])) ++i;
                return i;
            };
            const uint8_t* word = d;
            int32_t i = wordLength(d, n);
            size_t length = static_cast<size_t>(i);
            position += static_cast<uint32_t>(i);
            // The word reaches the window's end, so it may go on. Its bytes are gathered in
            // scratch, because `d` no longer points at them once Peek refills.
            if (i == n) {
                scratch.assign(reinterpret_cast<const char*>(d), length);
                for (;;) {
                    n = Peek(1, &d);
                    if (n <= 0) break;
                    i = wordLength(d, n);
                    scratch.append(reinterpret_cast<const char*>(d), static_cast<size_t>(i));
                    position += static_cast<uint32_t>(i);
                    if (i < n) break;
                }
                word = reinterpret_cast<const uint8_t*>(scratch.data());
                length = scratch.size();
            }
            // "]]>" may not stand in character data.
            if (std::string_view(reinterpret_cast<const char*>(word), length).find("]]>") != std::string_view::npos)
                return Fail(kErrorSyntax, start, "Invalid character at file location 0x%8.8x", start);
            // Text that no object keeps (a closed paragraph, an empty element) is only judged.
            const SXMLParseFrame& frame = levels[level];
            // Decoded text is kept for a text-only element, or for element content whose children
            // are built. Otherwise the bytes are only judged, and AddRun receives the run with no
            // characters, so its position bookkeeping still takes place.
            const bool kept = frame.kind == ContentText || (frame.kind == ContentElements && frame.buildChildren);
            text16.clear();
            if (!(kept ? AppendUtf8Strict(word, length, text16) : CheckUtf8Strict(word, length)))
                return Fail(kErrorSyntax, start, "Invalid character at file location 0x%8.8x", start);
            if (!AddRun(text16.data(), text16.size(), start, position - start)) return false;
        }
    }
}

bool SXMLParseState::Reference(std::u16string& out) {
    // Gathers the bytes from '&' through ';', at most kMaxReferenceBytes. After the first byte, a
    // '<', white space or another '&' stops the gathering without a ';', so "&amp b" fails as
    // unterminated.
    const uint32_t start = position;
    char buffer[CXMLElementizer::kMaxReferenceBytes + 1];
    size_t len = 0;
    bool terminated = false;
    for (;;) {
        const uint8_t* d = nullptr;
        const int32_t n = Peek(1, &d);
        if (n <= 0) break;
        int32_t i = 0;
        for (; i < n; ++i) {
            const uint8_t c = d[i];
            if (len > 0 && (c == '<' || IsWhite(c) || c == '&')) break;
            if (len >= CXMLElementizer::kMaxReferenceBytes) break;
            buffer[len++] = static_cast<char>(c);
            if (c == ';') {
                terminated = true;
                ++i;
                break;
            }
        }
        position += static_cast<uint32_t>(i);
        // Only a window used up without a stop, a ';' or a full buffer makes the loop read
        // further.
        if (i < n || terminated || len >= CXMLElementizer::kMaxReferenceBytes) break;
    }
    buffer[len] = '\0';
    if (!terminated)
        return Fail(kErrorSyntax, start, "Escape Sequence not terminated properly (\"...%s...\" at 0x%8.8x)", buffer,
                    position);
    // An unknown name such as "&foo;" is a kErrorRefused, not a syntax error; the message shows at
    // most nine of its bytes.
    if (!DecodeReference(buffer, len, out)) return Fail(kErrorRefused, start, "Can't unescape \"%.9s\".", buffer);
    return true;
}

// A CDATA section's content is kept as one run of text, as it stands.
bool SXMLParseState::CData() {
    // The section's bytes up to "]]>" are copied unchanged and strictly decoded, whatever kind the
    // element is. The run covers from the "<![CDATA[" to just past "]]>".
    const uint32_t start = tokenStart;
    scratch.clear();
    bool found = false;
    if (level < 0)
        return Fail(kErrorSyntax, start, "CDATA section outside the root element at file location 0x%8.8x", start);
    ScanTo("]]>", true, true, &found);
    if (!found) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
    text16.clear();
    if (!AppendUtf8Strict(reinterpret_cast<const uint8_t*>(scratch.data()), scratch.size(), text16))
        return Fail(kErrorSyntax, start, "Invalid character at file location 0x%8.8x", start);
    // An empty section, "<![CDATA[]]>", adds no run.
    if (text16.empty()) return true;
    return AddRun(text16.data(), text16.size(), start, position - start);
}

bool SXMLParseState::AddRun(const char16_t* text, size_t count, uint32_t start, uint32_t covered) {
    SXMLParseFrame& frame = levels[level];
    if (frame.kind == ContentEmpty) {
        // Text in an element without text is kept by no object: it stays in the text only
        // (white space between elements aside; a word is passed with no characters).
        const auto isWhite = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
        // `white` needs at least one character, so a word passed with no characters still marks
        // the element as holding content not in the tree.
        const bool white = count > 0 && std::all_of(text, text + count, isWhite);
        if (frame.element && !white) frame.element->SetHoldsContentNotInTree();
        return true;
    }
    CXMLElementBase* element = frame.element;
    if (!element) return Fail(kErrorTree, start, "Weird, a tree element is missing (0x%8.8x)", start);
    // A text-only element: the first run of this read clears the old text, and each run appends to
    // it.
    if (frame.kind == ContentText) {
        if (element->GetChildCount() > 0)
            return Fail(kErrorTree, start, "a tree element has children, but it should only contain text (0x%8.8x)",
                        start);
        if (!frame.textCleared) {
            if (!element->ClearText())
                return Fail(kErrorRefused, start, "Tree element refuses to delete its text (0x%8.8x)", start);
            frame.textCleared = true;
        }
        char16_t* room = element->AppendText(static_cast<int32_t>(count));
        if (!room) return Fail(kErrorRefused, start, "Tree element refuses to delete its text (0x%8.8x)", start);
        std::memcpy(room, text, count * sizeof(char16_t));
        return true;
    }
    // Element content: one text node per run. Where no objects are built, a run only
    // removes old children it passes; with none left there is nothing to do.
    if (!frame.buildChildren && !element->GetChild(static_cast<uint32_t>(frame.childIndex))) return true;
    // Looked up once per frame. Passing level + 1 makes the search start at the current level's
    // own child vocabulary, and no default element is taken for text.
    if (!frame.textDescriptorKnown) {
        frame.textDescriptor = textElementName ? FindDescriptor(textElementName, false, level + 1) : nullptr;
        frame.textDescriptorKnown = true;
    }
    const SElementDescriptor* td = frame.textDescriptor;
    // Without a descriptor that names a class, text nodes are CXMLTextHolder objects with
    // kTextElementId.
    const SRuntimeClass* textClass = td && td->runtimeClass ? td->runtimeClass : RUNTIME_CLASS(CXMLTextHolder);
    const int32_t textId = td && td->runtimeClass ? td->elementId : CXMLElementBase::kTextElementId;
    const uint32_t i = static_cast<uint32_t>(frame.childIndex);
    CXMLElementBase* node = nullptr;
    CXMLElementBase* c = nullptr;
    uint32_t cStart = 0;
    // Old children starting before this run were passed without being met by the read, so they are
    // removed. After each removal the next child moves to index i and is checked again.
    for (;;) {
        c = element->GetChild(i);
        if (!c) break;
        cStart = c->GetRange(nullptr);
        if (cStart < start) {
            if (!element->RemoveChild(i, false))
                return Fail(kErrorRefused, tokenStart,
                            "Unable to remove old element while creating new element at 0x%8.8x.", tokenStart);
            continue;
        }
        break;
    }
    CXMLMemory& memory = CXMLMemory::Global();
    // An old child is reused only when it starts exactly at this run, is of the text class and has
    // the text node's name. Its text is cleared and refilled below.
    if (c && cStart == start) {
        const char16_t* cName = c->GetName();
        if (c->IsKindOf(textClass) && cName && std::u16string_view(cName) == CXMLTextHolder::kName) {
            // Where no objects are built, a matched old text node is removed and nothing takes its
            // place.
            if (!frame.buildChildren) {
                element->RemoveChild(i, false);
                return true;
            }
            c->ClearText();
            node = c;
        } else {
            CXMLElementBase* e = memory.NewElement(textClass);
            if (!e || !e->Construct(source, CXMLTextHolder::kName, textId, start) || !element->ReplaceChild(i, e)) {
                memory.ReleaseElement(e);
                return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
            }
            // insertedNew makes EndOfLevel call the parent's OnPostChildInsertion when this level
            // closes.
            frame.insertedNew = true;
            node = e;
        }
    }
    if (!frame.buildChildren) return true;
    if (!node) {
        CXMLElementBase* e = memory.NewElement(textClass);
        if (!e || !e->Construct(source, CXMLTextHolder::kName, textId, start) || !element->InsertChild(i, e)) {
            memory.ReleaseElement(e);
            return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
        }
        frame.insertedNew = true;
        node = e;
    }
    // A reused or new node gets exactly this run's characters.
    char16_t* room = node->AppendText(static_cast<int32_t>(count));
    if (!room) return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
    std::memcpy(room, text, count * sizeof(char16_t));
    // The node's end is the run's start plus its bytes: a "&amp;" at 100 gives 105, while its text
    // is one '&'.
    if (!node->EndLoad(start + covered)) return Fail(kErrorRefused, position, "Element returned an error");
    // A node just read from its bytes matches them, so it leaves the read clean whatever the fill
    // marked.
    node->ClearModified();
    // The next run or element is matched against the following child.
    ++frame.childIndex;
    return true;
}
