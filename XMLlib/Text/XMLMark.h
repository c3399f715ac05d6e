// CXMLMark: a placeholder node ("mark element") that occupies no bytes of the document.
//
// Outside code holds a place in the text across edits through a mark node: the node's
// position is a mark (left gravity once placed; it survives deletions), and its keeper
// (the document's mark keeper, which created it through its inserter) hands out counted
// handles to it. The node registers with its keeper while it is constructed in a
// document and unregisters when it is cleared or destroyed.
//
// It is written with its parent and is not in the file: writing it writes nothing, and its
// range is the empty range at its position.
#pragma once

#include "XMLlib/Text/XMLLeafNode.h"
#include "XMLlib/Tree/XMLMarkKeeper.h"

class CXMLMark : public CXMLLeafNode {
    RUNTIME_CLASS_DECLARE(CXMLMark)
public:
    static constexpr char16_t kName[] = u"mark element";

    // Written with its parent, not in the file.
    CXMLMark();
    // Deletes the mark and unregisters at the keeper.
    ~CXMLMark() override;

    // Binds the node to a keeper before it is constructed (the keeper's inserter does this).
    void SetKeeper(CXMLMarkKeeper* keeper) noexcept { m_keeper = keeper; }
    CXMLMarkKeeper* GetKeeper() const noexcept { return m_keeper; }
    // The keeper's id of this node; -1 until registered.
    int32_t GetKeeperId() const noexcept { return m_keeperId; }

    // Deletes the mark, unregisters at the keeper and forgets it, then the base steps.
    void Clear() override;
    // Drops the mark when the document changes; the base steps; with a document, the
    // position becomes a mark at the file position (0x14); then, with a keeper,
    // RegisterMark.
    bool Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) override;
    // False without a document; the position becomes a mark at `start` with left gravity
    // (flags 8); true.
    bool SetPositions(uint32_t start, uint32_t end, uint32_t contentStart, uint32_t contentEnd) override;
    // False without a document; else suspended is cleared.
    bool EndLoad(uint32_t endPosition) override;
    char16_t* AppendText(int32_t count) override;  // null
    bool SetText(const char16_t* text) override;  // true, nothing stored
    bool ClearText() override;  // true
    CXMLElementBase* CloneTakingContent() override;  // null
    // kNoPosition without a document; else the position (0 while there is no mark), and
    // end = start.
    uint32_t GetRange(uint32_t* end) const override;
    const char16_t* GetText() const override;  // ""
    int32_t GetTextLength() override;  // 0
    const char16_t* GetName() const override;
    bool WriteXml(CXMLOutputBase& output) override;  // true, nothing written

private:
    void Unregister() noexcept;

    CXMLMarkKeeper* m_keeper = nullptr;  // not owned
    int32_t m_keeperId = -1;
    int32_t m_position = 0;
};
