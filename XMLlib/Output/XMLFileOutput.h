// The in-place writer: saves the dirty parts of a document's element tree into its text.
//
// XMLSaveElement(E) brings E's bytes up to date: an element that changed itself (or is not
// in the text yet, or changed between the empty form and the form with an end tag) is
// rewritten whole by CXMLFileOutput::WriteElement; otherwise its tags stay and only its
// content is walked: bytes of removed children are deleted, clean children are stepped
// over by their recorded ranges, dirty ones saved in turn. A changed text node is written
// with its parent: from the node to the parent's end tag; but one whose text only grew at
// its end since this writer last wrote it gets just the bytes of the characters added, put
// in at its end (so a paragraph that grows at its end costs a save what was added).
// Either way the text is the same byte for byte.
//
// WriteElement never loses bytes: it first builds the complete new UTF-8 text of what it
// rewrites in memory (clean element subtrees inside it are copied verbatim from their old
// ranges, so content that is not loaded in the tree, such as a closed paragraph's, is
// kept), together with the new range of every node in it. Any failure up to there (a hook
// refusing, an element with both text and children, more than 30 levels, a name the parser
// would refuse, a file that would pass 2 GiB) changes nothing. Only then the old bytes are
// deleted (Delete with noTreeUpdate: one negative announcement), the new bytes are
// announced block by block (NotifyChange, at most 8,192 bytes each) and put in with
// RawInsert, and at last every node gets its new range and is left clean. So receivers
// see the old range go and the new bytes come, in order, and every node's new marks are
// set after all bytes up to its end are announced.
//
// An element that is modified itself is written from the tree: a class whose content is
// read on demand makes it present when it is changed (the document's paragraph reads its
// content before a change through the tree) or in BeforeWrite, which runs before anything
// is built. Content that is in the text only still stays as it is: an element whose class builds no children (GetChildVocabulary answers
// build = false, as a closed paragraph's does) and that holds none gets its new start tag,
// then its old content bytes, then its end tag (unless a raw edit or a read marked it:
// its old bytes are not its content then, or are broken). An element whose last read
// found content its class keeps no object for (CXMLElementBase::HoldsContentNotInTree: text
// in an element without text, an element inside a text-only one, a comment or a processing
// instruction) is always written whole,
// and its content is its old content bytes with each child the tree holds written in its
// place: a clean child as it stood, a changed one anew, a new one right after the child
// before it. A text-only element's text is then its old bytes (its text cannot change). A
// raw-edited one is refused, and so is the rewrite of a text node inside one.
//
// What is written: "<name", each attribute as ` name="value"` in the map's order (values
// escaped, TAB, LF and CR as character references, characters XML forbids as U+FFFD),
// then "/>" for an element without content, else ">", the content (text escaped) and
// "</name>". Nothing between elements. A value whose escaped form would pass the parser's
// limit of 1 MiB is written in its shortest form instead ('>' and one kind of quotation
// mark as they are, the value between the other kind), which fits every value the parser
// can have read.
//
// CheckPositions after each save costs a walk of the saved subtree; it runs only when
// enabled (debug builds by default, tests switch it on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XMLlib/Output/XMLOutputBase.h"

class CXMLSource;

// Saves E and its dirty descendants in place (see the top); false at the first failure.
bool XMLSaveElement(CXMLElementBase* element);

// E's content range as its tags were last recorded in the text (GetContentRange gives a
// modified element's whole range as its content); the start, and the end in `contentEnd`.
uint32_t RecordedContentRange(CXMLElementBase* element, uint32_t* contentEnd);

// What a save would write, found without writing: every range of the text it would replace,
// in text order and in the text's present positions, with its new bytes (empty for a
// deletion; an empty range for an insertion). The tree, the text and the marks stay as they
// are. Applying the replacements to the text gives the text the save would leave, and each
// one moves what follows it by its new length less its old one.
struct SXMLReplacement {
    uint32_t start = 0;
    uint32_t end = 0;
    std::string bytes;
    // Runs of the old bytes that come back unchanged inside the new ones (clean elements
    // copied, content kept): old [from, to) stands at `at` in `bytes`. A place inside such a
    // run has a place in the new text.
    struct SKept {
        uint32_t from, to;
        size_t at;
    };
    std::vector<SKept> kept;
};
using SXMLWritePlan = std::vector<SXMLReplacement>;
// The plan of XMLSaveElement (root) or, with `treeOnly`, of XMLSaveTreeEdits (root). False
// where the save itself would fail before writing (a hook refusing, a name or a value it
// cannot write, too many levels).
bool XMLPlanSave(CXMLElementBase* root, bool treeOnly, SXMLWritePlan& plan);

// The tree's own edits written before raw edits are read (CXMLSource::SaveModified).
//
// Raw edits mark the elements around them; the read that follows reads those elements
// again from their bytes, so a tree edit there that is not in the text yet would be lost.
// So every edit made through the tree (see CXMLElementBase: tree-edited nodes, children
// deleted, nodes put in) is written first, touching as few bytes as it can, since raw bytes
// may lie anywhere around it:
//   - an element changed itself is written by its start tag alone where its children stand
//     in the text (its content is walked as below), else whole;
//   - a changed text node is written from itself to its parent's end tag;
//   - a new child goes right behind the child before it;
//   - bytes between children (white space, raw bytes) stay, except in an element whose
//     children were deleted through the tree, whose content between its remaining children
//     goes (the deleted children's bytes among it);
//   - what is dirty only for the read is passed over by its range, its bytes as they stand:
//     a raw-marked node without a tree edit in it, and a node a class added at a read that no
//     save wrote, which the read gives up or keeps (CXMLElementBase::IsProvisional).
// Whether that write would put bytes over raw-edited bytes is for the caller to judge on the
// plan (XMLPlanSave with treeOnly): the source knows where the raw bytes lie. The elements
// only read-modified or raw-marked keep their flags for the read and the save after it.
// False at the first write that fails (what was written before stays).
bool XMLSaveTreeEdits(CXMLElementBase* root);

// The announcing insertion buffer: bytes appended are announced (NotifyChange) and put in
// (RawInsert) at the file position, in blocks of at most kSize bytes.
class CXMLWriteBuffer {
public:
    static constexpr uint32_t kSize = 8192;

    CXMLWriteBuffer(CXMLSource* source, uint32_t filePosition) : m_source(source), m_filePosition(filePosition) {}
    // Flushes what is left (a failure there is lost: call Flush first to see it).
    ~CXMLWriteBuffer();
    CXMLWriteBuffer(const CXMLWriteBuffer&) = delete;
    CXMLWriteBuffer& operator=(const CXMLWriteBuffer&) = delete;

    [[nodiscard]] bool Append(const char* data, size_t length);
    // Announces the bytes not announced yet.
    [[nodiscard]] bool Announce();
    // Announces and inserts the buffer; the file position moves past it.
    [[nodiscard]] bool Flush();
    // Where the next byte goes.
    uint64_t CurrentPosition() const noexcept { return static_cast<uint64_t>(m_filePosition) + m_used; }

private:
    CXMLSource* m_source;
    uint32_t m_filePosition;
    uint32_t m_used = 0;
    uint32_t m_announced = 0;
    char m_bytes[kSize];
};

class CXMLFileOutput : public CXMLOutputBase {
public:
    CXMLFileOutput() = default;

    // Rewrites the element (a text node: from it to its parent's end) in the text.
    bool WriteElement(CXMLElementBase* element) override;
    // A changed text node (the child at `index` of its parent) whose text only grew at its
    // end since the writer last wrote it (CXMLTextHolder::GetWrittenPrefix), outside an
    // element holding content not in the tree: the bytes of the characters added go in at
    // its end, the nodes without bytes standing there move behind them, and the node is left
    // clean, the text as a whole write would leave it. kWhole, nothing changed, for any other
    // node, and with a plan (which stays the whole write's: it leaves the same text).
    enum class EAppend {
        kWhole,
        kWritten,
        kFailed
    };
    EAppend WriteAppendedText(CXMLElementBase* element, uint32_t index);
    // Rewrites the element's start tag alone (its name and attributes as the tree holds
    // them), its content and end tag left as they stand; the element must have an end tag.
    // The element's recorded positions follow. With a plan (SetPlan), only planned.
    bool WriteStartTag(CXMLElementBase* element);
    // Not used in place: false (the in-place writer writes whole elements only).
    bool WriteChildren(CXMLElementBase* element) override;
    bool WriteChars(const char16_t* text, size_t count) override;
    // Puts bytes into the document as they stand at the write position, through the
    // source's Insert with noTreeUpdate (counted, announced, marks shifted; the tree is not
    // marked); on success the write position moves past them. False on a disabled output,
    // without a source or write position, for more than 4 GiB - 1 bytes, or when the
    // source refuses the insertion (nothing moves then). An empty write succeeds.
    bool WriteRaw(const void* data, size_t length) override;
    // Aims the output at `source`, position `position` (WriteElement aims it at the end of
    // what it wrote).
    void SetWritePosition(CXMLSource* source, uint32_t position) noexcept {
        m_source = source;
        m_writePosition = position;
    }
    // kNoWritePosition until aimed.
    uint32_t GetWritePosition() const noexcept { return m_writePosition; }
    // From now on WriteElement only adds what it would replace to `plan` (see XMLPlanSave)
    // and changes nothing.
    void SetPlan(SXMLWritePlan* plan) noexcept { m_plan = plan; }
    // With a plan: the element is planned as written at the empty range at `position` (where
    // the save's walk would first move it), not over its recorded range.
    void SetPlannedRange(uint32_t position) noexcept { m_plannedAt = position; }
    static constexpr uint32_t kNoWritePosition = 0xFFFFFFFFu;

    // CheckPositions after saves (see the top); failures are counted.
    static void SetCheckPositions(bool on) noexcept;
    static bool GetCheckPositions() noexcept;
    static uint64_t GetPositionCheckFailures() noexcept;
    static void RunCheckPositions(CXMLElementBase* element);

private:
    struct SPlaced {
        CXMLElementBase* node;
        uint64_t start, end, contentStart, contentEnd;
        bool written;  // written anew (hooks and flags), else copied or a leaf
    };
    struct SLevel {
        CXMLElementBase* element;
        int32_t next;  // -1: start tag not written yet
        uint64_t start;
        uint64_t contentStart;
        bool hadContent;
        // Content the tree holds only in part (HoldsContentNotInTree): the old content bytes
        // [gapFrom, gapTo) not yet passed, written between the children as they stood.
        bool around = false;
        uint32_t gapFrom = 0;
        uint32_t gapTo = 0;
    };
    bool Build(CXMLElementBase* top, uint32_t firstChild, bool parentCase, uint32_t oldStart, uint32_t oldEnd);
    bool AppendName(std::u16string_view name);
    // "<name" and the attributes.
    bool AppendOpenTag(CXMLElementBase* element);
    // `="value"` with the value escaped; false when even its shortest form passes the
    // parser's limit on values (see AppendXmlAttributeCompact).
    bool AppendAttributeValue(std::u16string_view value);
    void AppendEscaped(const char16_t* text, int32_t count, bool attribute);
    bool CopyClean(CXMLElementBase* element, uint32_t oldStart, uint32_t oldEnd);
    // The text's bytes [from, to) appended; false (nothing appended) when they cannot be read.
    bool AppendOldBytes(uint32_t from, uint32_t to);
    // Whether the element holds content the tree does not (see the top): in [from, to) of
    // the text, inside the range being rewritten.
    static bool FindContentOnlyInText(CXMLElementBase* element, uint32_t oldStart, uint32_t oldEnd, uint32_t* from,
                                      uint32_t* to);
    // The element's old content [from, to) as its recorded tags bound it, inside the range
    // being rewritten; false when the ranges do not fit.
    static bool RecordedContent(CXMLElementBase* element, uint32_t oldStart, uint32_t oldEnd, uint32_t* from,
                                uint32_t* to);
    // The old bytes from the level's gap start to the child's old start, when the child
    // stands in the text inside what is left of the gap; the gap then starts at its end.
    bool AppendGapTo(SLevel& level, CXMLElementBase* child);
    uint64_t Here() const noexcept { return m_base + m_bytes.size(); }

    CXMLSource* m_source = nullptr;
    SXMLWritePlan* m_plan = nullptr;
    uint32_t m_plannedAt = kNoWritePosition;
    std::vector<SXMLReplacement::SKept> m_kept;  // the old runs in m_bytes (with a plan)
    uint32_t m_writePosition = kNoWritePosition;
    uint64_t m_base = 0;
    std::string m_bytes;
    std::u16string m_scratch;
    std::vector<SPlaced> m_placed;
};
