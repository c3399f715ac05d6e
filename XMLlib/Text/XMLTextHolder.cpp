// The text node; see XMLTextHolder.h.
#include "XMLlib/Text/XMLTextHolder.h"

#include "VLLib/Source/MarkManager/MarkTypes.h"
#include "XMLlib/Output/XMLOutputBase.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElement.h"

RUNTIME_CLASS_IMPLEMENT(CXMLTextHolder, CXMLElementBase)

CXMLTextHolder::CXMLTextHolder() = default;

// Both position slots are dropped against the node's document, so neither mark outlives the node.
CXMLTextHolder::~CXMLTextHolder() {
    xml_positions::DropSlot(m_document, m_start);
    xml_positions::DropSlot(m_document, m_end);
}

void CXMLTextHolder::Clear() {
    xml_positions::DropSlot(m_document, m_start);
    xml_positions::DropSlot(m_document, m_end);
    CTextHolderImpl::ClearText();
    CXMLElementBase::Clear();
    // The record of an earlier write is forgotten, so GetWrittenPrefix answers -1 for whatever
    // text the node gets next until the writer calls SetWritten again.
    m_writtenUnits = -1;
}

bool CXMLTextHolder::Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) {
    // Slots taken in another document are dropped against that document before the base step
    // rebinds m_document; with the same document they are left for ReplaceSlot below to replace.
    if (m_document && m_document != document) {
        xml_positions::DropSlot(m_document, m_start);
        xml_positions::DropSlot(m_document, m_end);
    }
    CXMLElementBase::Construct(document, name, elementId, filePosition);
    m_writtenUnits = -1;
    // Without a document no slot is taken, and construction still succeeds.
    if (!document) return true;
    return xml_positions::ReplaceSlot(document, m_start, filePosition, kMarkFlagsStart);
}

bool CXMLTextHolder::SetPositions(uint32_t start, uint32_t end, uint32_t, uint32_t) {
    if (!m_document) return false;
    // An empty node keeps left gravity, so text typed at its place goes after it.
    const uint32_t startFlags = start == end ? kMarkFlagsEnd : kMarkFlagsStart;
    // Both slots are replaced even when the start is refused, so the end is not left at an old
    // position; the result is false if either was refused.
    const bool startOk = xml_positions::ReplaceSlot(m_document, m_start, start, startFlags);
    const bool endOk = xml_positions::ReplaceSlot(m_document, m_end, end, kMarkFlagsEnd);
    return startOk && endOk;
}

bool CXMLTextHolder::EndLoad(uint32_t endPosition) {
    if (!m_document) return false;
    // The end is placed first; when it is refused the base EndLoad is skipped, so the node stays
    // suspended.
    if (!xml_positions::ReplaceSlot(m_document, m_end, endPosition, kMarkFlagsEnd)) return false;
    return CXMLElementBase::EndLoad(endPosition);
}

char16_t* CXMLTextHolder::AppendText(int32_t count) {
    return CTextHolderImpl::AppendText(count);
}

bool CXMLTextHolder::SetText(const char16_t* text) {
    SetModified();
    return CTextHolderImpl::SetText(text);
}

bool CXMLTextHolder::ClearText() {
    SetModified();
    return CTextHolderImpl::ClearText();
}

bool CXMLTextHolder::TruncateText(int32_t length) {
    // Checked first: a refused length changes nothing, and a longer length would expose
    // characters past the end of the text.
    if (length < 0 || length > GetLength()) return false;
    SetModified();
    CutTo(length);
    return true;
}

CXMLElementBase* CXMLTextHolder::CloneTakingContent() {
    // After the swap this node holds the clone's empty buffer, so the text moves without a copy;
    // the clone comes from new, not from CXMLMemory.
    auto* clone = new CXMLTextHolder();
    clone->SwapText(*this);
    return clone;
}

uint32_t CXMLTextHolder::GetRange(uint32_t* end) const {
    if (!m_document) {
        if (end) *end = kNoPosition;
        return kNoPosition;
    }
    if (end) *end = xml_positions::ReadSlot(m_document, m_end);
    return xml_positions::ReadSlot(m_document, m_start);
}

const char16_t* CXMLTextHolder::GetText() const {
    return GetBuffer();
}
int32_t CXMLTextHolder::GetTextLength() {
    return GetLength();
}
const char16_t* CXMLTextHolder::GetName() const {
    return kName;
}
bool CXMLTextHolder::WriteXml(CXMLOutputBase& output) {
    return WriteContent(output);
}

void CXMLTextHolder::SetWritten(int32_t units, uint32_t bytes) noexcept {
    m_writtenUnits = units;
    m_writtenBytes = bytes;
    // The rewrite count is kept with the record; a different count later means the text changed
    // otherwise than by an append, and GetWrittenPrefix answers -1.
    m_writtenRewrites = GetRewriteCount();
}

int32_t CXMLTextHolder::GetWrittenPrefix() {
    uint32_t end = 0;
    const uint32_t start = GetRange(&end);
    // end < start is refused here because end - start below is unsigned and would wrap.
    if (start == kNoPosition || end < start) return -1;
    // No bytes stand for no characters (a node not written yet, or written empty).
    if (start == end) return 0;
    // Example: 5 characters written as 7 bytes, then 3 appended; with an unchanged rewrite count
    // and a range still 7 bytes wide the answer is 5. Had the text been cut to 4 characters, 5 > 4
    // gives -1.
    if (m_writtenUnits < 0 || m_writtenRewrites != GetRewriteCount() || m_writtenUnits > GetLength()) return -1;
    return end - start == m_writtenBytes ? m_writtenUnits : -1;
}
