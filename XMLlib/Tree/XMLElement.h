// CXMLElement: an element node: the element tree's node plus its byte range, tag lengths
// and name.
//
// Byte range: [start, end) holds the whole element; the content lies in
// [start + start-tag length, end - end-tag length). The end-tag length is 0 for an element
// written in empty form ("<name .../>"). While the element is modified, its content range
// is its whole range (its old tags are about to be rewritten).
//
// Start and end are held as the document decides at every access:
//   - tracking with a mark manager: mark ids; the start mark has flags 0x14 (survives
//     deletion, right gravity: bytes inserted exactly at the start go in front of the
//     element), the end mark 0x0C (survives, left gravity: bytes inserted exactly at the
//     end go behind it). 0 means no mark yet and reads as position 0.
//   - tracking before the document has a mark manager: 0.
//   - not tracking: the plain byte positions.
// Every replacement of a mark first deletes the old one (when tracking and not 0).
//
// The name is interned in the global element-name table when the element is constructed,
// so the element never keeps a pointer to its caller's text; the element holds a reference
// on the table for as long as it keeps the name.
//
// CXMLElement is the base of CXMLAttributesElement, the class of every document element;
// its own run-time class "CXMLElement" is creatable but never used for document nodes.
#pragma once

#include "XMLlib/Tree/XMLElementBase.h"

class CXMLElement : public CXMLElementBase {
    RUNTIME_CLASS_DECLARE(CXMLElement)
public:
    CXMLElement();
    // Recycles the children, frees the child array, deletes both marks and drops the name.
    ~CXMLElement() override;

    // Deletes both marks, then the base steps.
    void Clear() override;
    // Drops marks held in another document; the base steps; then, with a document, a new
    // start at the file position (mark 0x14, 0 or the position itself). Interns the name;
    // false for a null or empty name.
    bool Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) override;
    // True when position >= start; start-tag length = position - start in any case.
    bool SetContentStart(uint32_t position) override;
    // True when start + start-tag length <= position <= end; end-tag length = end - position
    // in any case.
    bool SetContentEnd(uint32_t position) override;
    // False without a document; start, end and both tag lengths replaced; true only when
    // start <= contentStart <= contentEnd <= end (the values are stored in any case). A
    // refused mark (position of 2 GiB or more) also answers false.
    bool SetPositions(uint32_t start, uint32_t end, uint32_t contentStart, uint32_t contentEnd) override;
    // False without a document; end = contentEnd + end-tag length (mark 0x0C); true.
    bool MoveContentEnd(uint32_t contentEnd) override;
    // False without a document; end = endPosition (mark 0x0C); then suspended is cleared.
    bool EndLoad(uint32_t endPosition) override;
    // True, nothing stored (attributes live in CXMLAttributesElement).
    bool SetAttribute(const char16_t* name, const char16_t* value) override;

    // Child array: see the .cpp for the exact rules.
    bool ReplaceChild(uint32_t index, CXMLElementBase* child) override;
    bool InsertChild(uint32_t index, CXMLElementBase* child) override;
    bool RemoveChild(uint32_t index, bool keepObject) override;
    bool RemoveAllChildren() override;

    char16_t* AppendText(int32_t count) override;
    bool SetText(const char16_t* text) override;
    bool ClearText() override;
    CXMLElementBase* CloneTakingContent() override;
    bool ClearAttributes() override;
    bool RemoveAttribute(const char16_t* name) override;
    bool GetAttribute(const char16_t* name, const char16_t** value) override;
    uint32_t GetRange(uint32_t* end) const override;
    uint32_t GetContentRange(uint32_t* contentEnd) const override;
    const char16_t* GetText() const override;
    int32_t GetTextLength() override;
    const char16_t* GetName() const override;
    bool WriteAttributes(CXMLOutputBase& output) override;

    uint32_t GetStartTagLength() const noexcept { return m_startTagLength; }
    uint32_t GetEndTagLength() const noexcept { return m_endTagLength; }

protected:
    // Replaces the start or end slot by a mark at `position` with `flags` (or 0 / the plain
    // position, see the top). False when the mark manager refuses the position.
    bool ReplacePosition(int32_t& slot, uint32_t position, uint32_t flags);
    // Deletes both marks when the document tracks, and zeroes them.
    void DropMarks() noexcept;
    // Reads one slot as a position.
    uint32_t ReadPosition(int32_t slot) const;

    int32_t m_start = 0;
    int32_t m_end = 0;
    uint32_t m_startTagLength = 0;
    uint32_t m_endTagLength = 0;
    const char16_t* m_name = nullptr;  // interned in the global element-name table
    bool m_holdsNameTable = false;
};

// Helpers shared by every node kind that keeps positions as marks or plain values.
namespace xml_positions {
// Deletes the mark in `slot` (when `document` tracks with a mark manager and slot != 0);
// zeroes the slot.
void DropSlot(CXMLSource* document, int32_t& slot) noexcept;
// Replaces `slot` by a new mark (or 0 / the plain position); false when refused.
bool ReplaceSlot(CXMLSource* document, int32_t& slot, uint32_t position, uint32_t flags);
// The position a slot stands for: kNoPosition without a document; 0 for mark 0.
uint32_t ReadSlot(const CXMLSource* document, int32_t slot);
}  // namespace xml_positions
