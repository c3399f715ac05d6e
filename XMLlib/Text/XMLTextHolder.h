// CXMLTextHolder: a text node ("text element", element id 2): a run of character data
// between the child elements of an element with mixed content, such as a paragraph's text
// between its spans and spaces.
//
// It is written only as part of its parent (written-with-parent), escaped. It keeps its
// start and end like an element (marks 0x14 / 0x0C, or plain positions), except that an
// empty text node placed with SetPositions(p, p, ...) gets a start of left gravity (0x0C),
// so text inserted at p later goes after the empty node.
//
// Text operations: AppendText does not mark the node modified (the parser and inserters
// fill new nodes with it); SetText, ClearText and TruncateText do.
//
// The in-place writer records what it wrote of the node (SetWritten): while the text only
// grew at its end since and the node's range still holds as many bytes as were written,
// the next save puts in only the bytes of the characters added (GetWrittenPrefix).
#pragma once

#include "XMLlib/Text/TextHolderImpl.h"
#include "XMLlib/Text/XMLLeafNode.h"

class CXMLTextHolder : public CXMLLeafNode, public CTextHolderImpl {
    RUNTIME_CLASS_DECLARE(CXMLTextHolder)
public:
    static constexpr char16_t kName[] = u"text element";

    // Written with its parent.
    CXMLTextHolder();
    // Deletes both marks.
    ~CXMLTextHolder() override;

    // Deletes both marks, empties the text (buffer kept), then the base steps.
    void Clear() override;
    // The base steps, then, with a document, a start at the file position (mark 0x14).
    bool Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) override;
    // False without a document; start at s (0x0C when s = e, else 0x14), end at e (0x0C);
    // true (false when the mark manager refuses a position).
    bool SetPositions(uint32_t start, uint32_t end, uint32_t contentStart, uint32_t contentEnd) override;
    // False without a document; end at the position (0x0C); then suspended is cleared.
    bool EndLoad(uint32_t endPosition) override;
    // The buffer's AppendText; the node is not marked.
    char16_t* AppendText(int32_t count) override;
    // SetModified, then the buffer's.
    bool SetText(const char16_t* text) override;
    bool ClearText() override;
    // A new text node (made directly, bound to no document) takes this node's buffer; this
    // node keeps the new node's empty one.
    CXMLElementBase* CloneTakingContent() override;
    uint32_t GetRange(uint32_t* end) const override;
    const char16_t* GetText() const override;
    int32_t GetTextLength() override;
    const char16_t* GetName() const override;
    // The text, escaped (= WriteContent).
    bool WriteXml(CXMLOutputBase& output) override;

    // Ends the text at `length`, marking the node modified. False (nothing changed) for a
    // negative length or one above the current length.
    virtual bool TruncateText(int32_t length);

    // The writer wrote the first `units` characters of the text, escaped, as the node's
    // `bytes` bytes.
    void SetWritten(int32_t units, uint32_t bytes) noexcept;
    // How many characters at the start of the text stand in the node's range as the writer
    // wrote them: 0 for an empty range; else -1 when not known (not written by the writer
    // since the node was built or read, the text changed otherwise than by an append since,
    // or the range holds another number of bytes than were written).
    int32_t GetWrittenPrefix();

private:
    int32_t m_start = 0;
    int32_t m_end = 0;
    // What SetWritten recorded, with the text's rewrite count at the time.
    int32_t m_writtenUnits = -1;
    uint32_t m_writtenBytes = 0;
    uint32_t m_writtenRewrites = 0;
};
