// CXMLElementizer: turns the UTF-8 text of a document source into its element tree, or
// brings an existing tree back in line with the text (re-parse).
//
// It reads the text through a 16 KiB window (bytes of an unfinished UTF-8 sequence at the
// window's end are held back until the next refill) and never recurses: an explicit stack
// of at most 30 open levels holds the elements being built. Every node it builds records
// its byte range (start, content start, content end, end), so the writer can rewrite
// elements in place and a re-parse can start anywhere. Element names become classes
// through the vocabularies: the innermost open level's child vocabulary first, then the
// root vocabulary, then a "default element" record (the element keeps its own name).
//
// What it reads: elements, attributes (in double or single quotation marks), text with the
// five named references and numeric character references, CDATA sections (kept as text);
// it skips comments, the XML declaration and a document type declaration (its internal
// subset is skipped, never expanded). Outside the root element only white space (and a
// byte-order mark at the start) may stand; "]]>" may not stand in character data. It is
// not a validating reader.
//
// Re-parse: a re-read element is built again in place (Construct) and its start tag,
// attributes and content are read from the text; children met again at their old start
// with the same class and name are reused, the rest are removed or built anew. Only the
// target is built again by ReparseElement: its ancestors keep their pending changes. A
// failed re-parse leaves no element suspended: what it had built again is ended where its
// marks stand and marked modified. After a failed ReparseElement the next save writes the
// tree back over the text, except where the element's content was only in the text and
// memory ran out: then it is left as it was (old range, its own marks), its bytes sound.
// After a failed ReparseDirty the document source gives the half-read tree up and reads the
// whole text (CXMLSource::ReparseDirty; the source judges the text with a full parse first,
// so only a failure that parse does not foresee, such as the memory exception, gets that
// far).
//
// Text in element content (content kind 2) becomes one text node per run: a run of white
// space becomes one space, a reference its character, anything else the run of characters
// up to white space, '&' or '<'. Text-only elements (kind 1) get the runs appended to
// their own text; text in kind-0 elements is dropped. Where content is dropped because of
// the element's kind (text other than white space in a kind-0 element, an element inside a
// kind-1 element), and where an element holds a comment or a processing instruction (which
// no node stands for), the element is told that it holds content not in the tree
// (CXMLElementBase::HoldsContentNotInTree), so that a save keeps those bytes.
//
// Limits (hostile input gives an error code, never a crash or unbounded memory):
//   - 30 open levels (code 1);
//   - names of 1 to 255 bytes (code 6 for longer, code 7 for an empty name);
//   - attribute values of at most 1 MiB as they stand in the file (code 6);
//   - at most kMaxDistinctNames names in the global element-name table (code 6);
//   - invalid UTF-8 and characters XML forbids (NUL among them) are refused (code 7);
//   - numeric references to 0, to surrogates, above U+10FFFF or to characters XML forbids
//     are refused (code 8); references above U+FFFF become surrogate pairs; a reference is
//     at most 32 bytes long (code 7).
//
// Errors: every failing run leaves a result (SXMLParseResult): a named status (the numeric
// codes 1 nesting, 2 tree inconsistency, 3 truncated or malformed document, 4 re-parse
// set-up, 6 a name or value too long, 7 syntax, 8 element refused, 9 namespace binding stay
// the statuses' values), the byte offset in the text where the fault was found, and a text.
// Each run clears it at its start. The parser prints nothing unless asked (SetVerbose);
// then a failing run also writes "Error %d: %s\n\n" to the standard error stream.
//
// Runs do not nest; one parser belongs to one document source. User-interface thread only.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "XMLlib/Vocabulary/XMLVocabulary.h"

class CXMLSource;
class CXMLElementBase;

// A node MarkEditedRange took out of the tree: its parent and the index it left from.
struct SXMLTakenNode {
    CXMLElementBase* parent;
    uint32_t index;
    CXMLElementBase* node;
};

class CXMLElementizer {
public:
    static constexpr int32_t kWindowSize = 16384;
    static constexpr int32_t kMaxLevels = 30;
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kMaxAttributeValueBytes = 1u << 20;
    static constexpr size_t kMaxReferenceBytes = 32;
    static constexpr int32_t kMaxDistinctNames = 200000;

    // The statuses of a run; the values are the parser's long-standing numeric codes.
    enum EError : int32_t {
        kErrorNone = 0,
        kErrorNesting = 1,
        kErrorTree = 2,
        kErrorTruncated = 3,
        kErrorReparseSetup = 4,
        kErrorTooLong = 6,
        kErrorSyntax = 7,
        kErrorRefused = 8,
        kErrorNamespace = 9,
    };
    // The offset of a result that is not tied to a place in the text.
    static constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

    // The outcome of the last run: kErrorNone and kNoOffset after a success.
    struct SXMLParseResult {
        EError status = kErrorNone;
        uint32_t offset = kNoOffset;
        std::u16string text;
        bool Ok() const noexcept { return status == kErrorNone; }
        int32_t Code() const noexcept { return static_cast<int32_t>(status); }
    };
    // The status's name ("syntax", "truncated" ...), for messages and tests.
    static const char* StatusName(EError status) noexcept;

    CXMLElementizer();
    ~CXMLElementizer();
    CXMLElementizer(const CXMLElementizer&) = delete;
    CXMLElementizer& operator=(const CXMLElementizer&) = delete;

    // Parses the whole text: the new root element, or null (the last error says why; the
    // elements built so far are given back). The caller holds the tree lock.
    [[nodiscard]] CXMLElementBase* Parse(CXMLSource* source, const CXMLVocabulary* vocabulary);

    // Marks the elements around a byte edit that is about to happen (insert: `length`
    // bytes at `position`; else `length` bytes removed there) modified; for a deletion the
    // children wholly inside the range are removed. False when the edit lies outside the
    // root. With `taken`, the removed children are kept out of the tree, not recycled: each
    // with its parent and the index it had when it left, in the order they left (the caller
    // owns them).
    bool MarkEditedRange(CXMLElementBase* root, uint32_t position, uint32_t length, bool insert,
                         std::vector<SXMLTakenNode>* taken = nullptr);
    // How many nodes MarkEditedRange has taken out of trees (wholly inside a deletion).
    uint64_t GetNodesRemovedByMarking() const noexcept { return m_removedByMarking; }
    // Re-reads the element's byte range, building, reusing and removing its content; its
    // ancestors stay as they are except for their child-modified state.
    bool ReparseElement(CXMLElementBase* element, CXMLSource* source, const CXMLVocabulary* vocabulary);
    // Re-reads from the first modified element to the end of the text; with readAll false
    // clean elements met at their places are skipped by their recorded ranges. True at once
    // for a clean root, and when the only dirty nodes have no bytes in the text yet (mark
    // nodes, elements no save has written: nothing of them to read); false when the tree is
    // dirty but nothing is modified.
    bool ReparseDirty(CXMLElementBase* root, const CXMLVocabulary* vocabulary, bool readAll);
    // Reads the text after the root's end as a full parse does (white space, comments and
    // processing instructions only), for an edit there that no element of the tree covers;
    // false with the run's result when something else stands there.
    bool CheckAfterRoot(CXMLElementBase* root, CXMLSource* source);

    const SXMLParseResult& GetLastResult() const noexcept { return m_result; }
    int32_t GetLastErrorCode() const noexcept { return m_result.Code(); }
    const std::u16string& GetLastErrorText() const noexcept { return m_result.text; }
    uint32_t GetLastErrorOffset() const noexcept { return m_result.offset; }
    // Keeps status, offset and message (printf style, at most 1,023 bytes); writes them to
    // the standard error stream only when verbose; false.
    bool ReportError(EError status, uint32_t offset, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Quiet (the default): failures are only kept as the result. Verbose: also written to
    // the standard error stream.
    void SetVerbose(bool verbose) noexcept { m_verbose = verbose; }
    void SetQuiet(bool quiet) noexcept { m_verbose = !quiet; }

private:
    uint64_t m_removedByMarking = 0;
    friend struct SXMLParseState;
    void ClearError() noexcept { m_result = SXMLParseResult(); }
    // The interned UTF-16 name for UTF-8 `name` (entered in the global element-name table
    // when new); null when the table is full.
    const char16_t* InternName(std::string_view name);

    SXMLParseResult m_result;
    bool m_verbose = false;
    struct SNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };
    // UTF-8 name -> its copy in the global element-name table (which this parser holds).
    std::unordered_map<std::string, const char16_t*, SNameHash, std::equal_to<>> m_names;
};
