// One run of the parser: its state (window, levels, position) and the run loop shared by
// the full parse and the re-parses. Private to the parser's source files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "XMLlib/Parser/XMLElementizer.h"

class CXMLElementBase;
class CXMLSource;

// One open level.
struct SXMLParseFrame {
    CXMLElementBase* element = nullptr;  // none when no object is built for the level
    int32_t childIndex = 0;  // children met in this run; the next is expected here
    char name[CXMLElementizer::kMaxNameBytes + 1] = {};  // as read from the file, NUL-terminated
    uint32_t nameLength = 0;
    bool setUp = false;  // opened by a start tag of this run, or the re-parse target
    bool stop = false;  // returning to this level ends the run
    bool buildChildren = false;  // child elements get objects
    EContentKind kind = ContentEmpty;
    bool insertedNew = false;  // the parent's OnPostChildInsertion runs when it closes
    bool textCleared = false;  // a text-only element's old text was cleared in this run
    const CXMLVocabulary* childVocabulary = nullptr;
    // The "text element" record in force for this level's text runs (looked up once).
    const SElementDescriptor* textDescriptor = nullptr;
    bool textDescriptorKnown = false;
};

// The state of one run (all of it fresh at the start of a run) and the run loop.
struct SXMLParseState {
    enum EToken : int32_t {
        kNext = 0,
        kStartTag = 1,
        kAttributes = 2,
        kEndTag = 3,
        kComment = 4,
        kDeclaration = 5,
        kDocType = 6,
        kCData = 7,
        kText = 8,
        kEndOfData = 9,
        kMalformed = 10,
    };

    static constexpr CXMLElementizer::EError kErrorNesting = CXMLElementizer::kErrorNesting;
    static constexpr CXMLElementizer::EError kErrorTree = CXMLElementizer::kErrorTree;
    static constexpr CXMLElementizer::EError kErrorTruncated = CXMLElementizer::kErrorTruncated;
    static constexpr CXMLElementizer::EError kErrorReparseSetup = CXMLElementizer::kErrorReparseSetup;
    static constexpr CXMLElementizer::EError kErrorTooLong = CXMLElementizer::kErrorTooLong;
    static constexpr CXMLElementizer::EError kErrorSyntax = CXMLElementizer::kErrorSyntax;
    static constexpr CXMLElementizer::EError kErrorRefused = CXMLElementizer::kErrorRefused;
    static constexpr CXMLElementizer::EError kErrorNamespace = CXMLElementizer::kErrorNamespace;

    // The source is told that a run reads it (CXMLSource::BeginRead / EndRead) for the
    // state's lifetime: what classes modify meanwhile is made at a read.
    SXMLParseState(CXMLElementizer& parser, CXMLSource* source, const CXMLVocabulary* vocabulary);
    ~SXMLParseState();
    SXMLParseState(const SXMLParseState&) = delete;
    SXMLParseState& operator=(const SXMLParseState&) = delete;

    // The run loop; false at the first error.
    bool Run();
    // Keeps the failure as the parser's result (see CXMLElementizer::ReportError); false.
    bool Fail(CXMLElementizer::EError status, uint32_t offset, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // ---- reading ----
    int32_t Peek(int32_t wanted, const uint8_t** data);
    void Refill();
    void EmptyWindow() noexcept {
        windowStart = position;
        windowLength = 0;
        heldBack = 0;
    }
    void SkipWhite();
    // Reads a name (1..255 bytes expected by the caller) into out; false on error 6.
    bool ReadName(char* out, uint32_t* length);
    // Moves to (include: past) `terminator`; `found` false when the data ended first.
    // With `copy`, the bytes passed over (terminator excluded) are appended to scratch.
    void ScanTo(const char* terminator, bool include, bool copy, bool* found);
    bool SkipDocType();
    int32_t MarkupKind();
    // After "<!--" and "<?" (a processing instruction or the XML declaration).
    bool Comment();
    bool ProcessingInstruction();
    // The open element holds a comment or a processing instruction.
    void NoteContentNotInTree();

    // ---- steps ----
    bool StartTag();
    // The steps of StartTag: the name checked and interned; an old child at this place
    // reused, replaced or dropped (frame.element set when one stands for the tag); a new
    // element built and put in; the content of a clean kept element passed over.
    bool ReadStartTagName(char* name, uint32_t* nameLength, const char16_t** interned);
    bool ReconcileOldChild(SXMLParseFrame& parent, SXMLParseFrame& frame, const SElementDescriptor& d,
                           const char16_t* interned, bool build, bool* skipContent);
    bool BuildNewElement(SXMLParseFrame* parent, SXMLParseFrame& frame, const SElementDescriptor& d,
                         const char16_t* interned);
    bool SkipCleanContent(SXMLParseFrame& frame);
    bool Attributes();
    bool CheckNamespaceBinding(std::string_view attribute, uint32_t at);
    bool EndTag();
    bool EndOfLevel();
    bool Text();
    bool CData();
    bool AddRun(const char16_t* text, size_t count, uint32_t start, uint32_t covered);
    // Decodes one reference at the position (it starts with '&') into out.
    bool Reference(std::u16string& out);

    // ---- lookups ----
    const SElementDescriptor* FindDescriptor(const char16_t* name, bool fallback, int32_t belowLevel);
    const SElementDescriptor* Lookup(const CXMLVocabulary* vocabulary, const char16_t* name);

    // ---- re-parse (XMLReparse.cpp) ----
    bool SetUpLevels(CXMLElementBase* element);
    bool FindFirstModified();
    bool Resynchronise(bool stopFlag, bool constructAncestors);
    // ReparseDirty, when the modified element's start no longer holds its own markup (a raw
    // edit renamed its tag or made it something else): its parent reads on from `start` as
    // a full parse would. `dropped` is the element of the top level, which is given up
    // (a text node's level already is).
    bool ReadOnFromParent(CXMLElementBase* dropped, uint32_t start);
    // After a failed re-parse: every element still suspended is ended, the outermost of them
    // marked modified (after ReparseElement the next save rewrites it from the tree; after
    // ReparseDirty the document gives the tree up and reads the whole text).
    void EndSuspendedAfterFailure();
    // After a failed re-read of an element whose content the tree did not hold: every child
    // the run built is removed, the element gets back its old range and is left ended and
    // clean (its bytes stay the only copy of its content and are never rewritten; out of
    // memory, ReparseElement then puts the element's own marks back).
    struct SSavedRange {
        uint32_t start = 0, end = 0, contentStart = 0, contentEnd = 0;
    };
    void RestoreUnread(CXMLElementBase* element, const SSavedRange& saved);

    CXMLElementizer& parser;
    CXMLSource* source;
    const CXMLVocabulary* rootVocabulary;
    SXMLParseFrame levels[CXMLElementizer::kMaxLevels];
    int32_t level = -1;
    uint8_t window[CXMLElementizer::kWindowSize];
    uint32_t windowStart = 0;
    int32_t windowLength = 0;
    int32_t heldBack = 0;
    uint32_t total = 0;  // the text length at the start of the run
    int32_t token = kNext;
    uint32_t tokenStart = 0;
    bool done = false;
    uint32_t position = 0;
    bool skipClean = false;
    bool rootSeen = false;
    bool docTypeSeen = false;
    // The attribute names of the start tag being read (a name may stand only once).
    std::unordered_set<std::string> attributeNames;
    CXMLElementBase* root = nullptr;  // the element of level 0 built by this run
    // Re-parse: the elements built again in place, outermost first; and the root's end
    // before its range was reset to the start tag found (restored when the run fails).
    std::vector<CXMLElementBase*> rebuilt;
    bool rootMoved = false;
    uint32_t rootOldEnd = 0;
    // FindFirstModified passed over dirty nodes that have no bytes in the text.
    bool unwrittenPassed = false;
    std::string scratch;
    std::u16string text16;
    std::u16string name16;
    std::u16string value16;
    struct SKey {
        const void* vocabulary;
        const char16_t* name;
        bool operator==(const SKey&) const = default;
    };
    struct SKeyHash {
        size_t operator()(const SKey& k) const noexcept {
            return std::hash<const void*>()(k.vocabulary) * 31u ^ std::hash<const void*>()(k.name);
        }
    };
    std::unordered_map<SKey, const SElementDescriptor*, SKeyHash> lookups;
    const char16_t* textElementName = nullptr;
};

// Tells the element's parent whether the element is dirty (XMLReparse.cpp).
void TellParentClean(CXMLElementBase* element);

// A node with no bytes in the text: a mark node, or an element no save has written yet (its
// range is empty, as no element read from the text has it) (XMLReparse.cpp).
bool NotInText(CXMLElementBase* e);

// The index of the element's first child whose range ends at or after `position` (its child
// count when none does), by a binary search: the children stand in text order
// (XMLReparse.cpp).
int32_t FirstChildEndingFrom(CXMLElementBase* element, uint64_t position);

namespace xml_parse {
inline bool IsWhite(uint8_t c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsNameByte(uint8_t c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.' || c >= 0x80;
}
// True for a code point XML allows in a document.
inline bool IsXmlChar(uint32_t c) noexcept {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}
// Appends the strict UTF-8 decoding of [s, s + n) to out: false for invalid or overlong
// sequences, encoded surrogates and characters XML forbids.
bool AppendUtf8Strict(const uint8_t* s, size_t n, std::u16string& out);
// The same judgement without the decoding.
bool CheckUtf8Strict(const uint8_t* s, size_t n);
// Appends code point c (valid) as UTF-16.
inline void AppendCodePoint(uint32_t c, std::u16string& out) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}
// Decodes the reference [s, s + n) (from '&' through ';'): the five named ones and the
// numeric ones. False for anything else or a character XML forbids.
bool DecodeReference(const char* s, size_t n, std::u16string& out);
}  // namespace xml_parse
