// The element node: byte range as marks, tag lengths, interned name and the child array;
// see XMLElement.h.
#include "XMLlib/Tree/XMLElement.h"

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Source/XMLSource.h"

RUNTIME_CLASS_IMPLEMENT(CXMLElement, CXMLElementBase)

// ---- positions shared by every node kind ----

namespace xml_positions {

void DropSlot(CXMLSource* document, int32_t& slot) noexcept {
    if (document && document->IsTracking() && slot != 0) {
        if (CMarkManager* marks = document->GetMarkManager()) marks->DeleteMark(slot);
    }
    slot = 0;
}

bool ReplaceSlot(CXMLSource* document, int32_t& slot, uint32_t position, uint32_t flags) {
    if (!document) return false;
    if (!document->IsTracking()) {
        slot = static_cast<int32_t>(position);
        return true;
    }
    DropSlot(document, slot);
    CMarkManager* marks = document->GetMarkManager();
    if (!marks) return true;  // tracking before the document has a mark manager: 0
    const int32_t id = marks->CreateMark(position, flags);
    if (id < 0) return false;  // a position the manager refuses: no mark
    slot = id;
    return true;
}

uint32_t ReadSlot(const CXMLSource* document, int32_t slot) {
    if (!document) return CXMLElementBase::kNoPosition;
    if (!document->IsTracking()) return static_cast<uint32_t>(slot);
    if (slot == 0) return 0;
    const CMarkManager* marks = document->GetMarkManager();
    if (!marks) return 0;
    uint32_t position = 0;
    if (!marks->GetMarkAddress(slot, &position)) return CXMLElementBase::kNoPosition;
    return position;
}

}  // namespace xml_positions

// ---- CXMLElement ----

CXMLElement::CXMLElement() = default;

CXMLElement::~CXMLElement() {
    try {
        RemoveAllChildren();
    } catch (...) {}
    DropMarks();
    if (m_holdsNameTable) ReleaseElementNameTable();
}

void CXMLElement::DropMarks() noexcept {
    xml_positions::DropSlot(m_document, m_start);
    xml_positions::DropSlot(m_document, m_end);
}

bool CXMLElement::ReplacePosition(int32_t& slot, uint32_t position, uint32_t flags) {
    return xml_positions::ReplaceSlot(m_document, slot, position, flags);
}

uint32_t CXMLElement::ReadPosition(int32_t slot) const {
    return xml_positions::ReadSlot(m_document, slot);
}

void CXMLElement::Clear() {
    DropMarks();
    CXMLElementBase::Clear();
}

bool CXMLElement::Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) {
    if (!name || !*name) return false;
    // Marks held in another document go with that document's manager.
    if (m_document && m_document != document) DropMarks();
    // The name is interned before anything changes, so a failure leaves the node as it was.
    if (!m_holdsNameTable) {
        AcquireElementNameTable();
        m_holdsNameTable = true;
    }
    const char16_t* interned = GetElementNameTable()->Intern(name);
    CXMLElementBase::Construct(document, name, elementId, filePosition);
    m_name = interned;
    if (!document) return true;
    return ReplacePosition(m_start, filePosition, kMarkFlagsStart);
}

bool CXMLElement::SetContentStart(uint32_t position) {
    const uint32_t start = GetRange(nullptr);
    m_startTagLength = position - start;
    return position >= start;
}

bool CXMLElement::SetContentEnd(uint32_t position) {
    uint32_t end = 0;
    const uint32_t start = GetRange(&end);
    m_endTagLength = end - position;
    return static_cast<uint64_t>(start) + m_startTagLength <= position && position <= end;
}

bool CXMLElement::SetPositions(uint32_t start, uint32_t end, uint32_t contentStart, uint32_t contentEnd) {
    if (!m_document) return false;
    const bool startOk = ReplacePosition(m_start, start, kMarkFlagsStart);
    const bool endOk = ReplacePosition(m_end, end, kMarkFlagsEnd);
    m_startTagLength = contentStart - start;
    m_endTagLength = end - contentEnd;
    return startOk && endOk && start <= contentStart && contentStart <= contentEnd && contentEnd <= end;
}

bool CXMLElement::MoveContentEnd(uint32_t contentEnd) {
    if (!m_document) return false;
    return ReplacePosition(m_end, contentEnd + m_endTagLength, kMarkFlagsEnd);
}

bool CXMLElement::EndLoad(uint32_t endPosition) {
    if (!m_document) return false;
    if (!ReplacePosition(m_end, endPosition, kMarkFlagsEnd)) return false;
    return CXMLElementBase::EndLoad(endPosition);
}

bool CXMLElement::SetAttribute(const char16_t*, const char16_t*) {
    return true;
}

// Refused: an index at or beyond the count, or a refusal of OnPreChildRemoval, of the
// child's SetParent or of OnPreChildInsertion. The old child goes to CXMLMemory.
bool CXMLElement::ReplaceChild(uint32_t index, CXMLElementBase* child) {
    if (!child || index >= m_count) return false;
    if (!OnPreChildRemoval(index) || !child->SetParent(this) || !OnPreChildInsertion(index, child)) return false;
    CXMLElementBase* old = m_children[index];
    m_children[index] = child;
    UnlistDirtyChild(old);
    CXMLMemory::Global().ReleaseElement(old);
    return true;
}

// Refused: a null child, an index above the count, or a refusal of OnPreChildInsertion. The
// array grows to twice its capacity (at least 16) when full. A refusal of the child's
// SetParent takes the child out again (the caller keeps it).
bool CXMLElement::InsertChild(uint32_t index, CXMLElementBase* child) {
    if (!child || index > m_count) return false;
    if (!OnPreChildInsertion(index, child)) return false;
    if (m_count == m_capacity) GrowChildren();
    for (uint32_t i = m_count; i > index; --i) m_children[i] = m_children[i - 1];
    m_children[index] = child;
    ++m_count;
    if (!child->SetParent(this)) {
        // Taken out again directly (no removal hook may keep it): the caller keeps it.
        for (uint32_t i = index + 1; i < m_count; ++i) m_children[i - 1] = m_children[i];
        --m_count;
        m_children[m_count] = nullptr;
        return false;
    }
    return true;
}

// Refused: an index at or beyond the count, or a refusal of OnPreChildRemoval. Unless
// keepObject, the child goes to CXMLMemory; its parent pointer is not touched.
bool CXMLElement::RemoveChild(uint32_t index, bool keepObject) {
    if (index >= m_count) return false;
    if (!OnPreChildRemoval(index)) return false;
    CXMLElementBase* child = m_children[index];
    for (uint32_t i = index + 1; i < m_count; ++i) m_children[i - 1] = m_children[i];
    --m_count;
    m_children[m_count] = nullptr;
    UnlistDirtyChild(child);
    if (!keepObject) CXMLMemory::Global().ReleaseElement(child);
    return true;
}

// Every child recycled in order (a refusal stops with false); the array is kept for reuse
// unless it holds more than 1000 slots.
bool CXMLElement::RemoveAllChildren() {
    return RecycleAllChildren();
}

char16_t* CXMLElement::AppendText(int32_t) {
    return nullptr;
}
bool CXMLElement::SetText(const char16_t*) {
    return false;
}
bool CXMLElement::ClearText() {
    return false;
}
bool CXMLElement::ClearAttributes() {
    return true;
}
bool CXMLElement::RemoveAttribute(const char16_t*) {
    return true;
}
bool CXMLElement::GetAttribute(const char16_t*, const char16_t**) {
    return true;
}
const char16_t* CXMLElement::GetText() const {
    return nullptr;
}
int32_t CXMLElement::GetTextLength() {
    return 0;
}
const char16_t* CXMLElement::GetName() const {
    return m_name;
}
bool CXMLElement::WriteAttributes(CXMLOutputBase&) {
    return true;
}

uint32_t CXMLElement::GetRange(uint32_t* end) const {
    if (!m_document) {
        if (end) *end = kNoPosition;
        return kNoPosition;
    }
    if (end) *end = ReadPosition(m_end);
    return ReadPosition(m_start);
}

uint32_t CXMLElement::GetContentRange(uint32_t* contentEnd) const {
    if (!m_document) {
        if (contentEnd) *contentEnd = kNoPosition;
        return kNoPosition;
    }
    uint32_t end = 0;
    const uint32_t start = GetRange(&end);
    if (m_modified) {
        if (contentEnd) *contentEnd = end;
        return start;
    }
    if (contentEnd) *contentEnd = end - m_endTagLength;
    return start + m_startTagLength;
}

// A new element of the same class takes over this element's children; the clone is bound
// to the same document and given this element's positions. Null (the clone given back) on
// any failure.
CXMLElementBase* CXMLElement::CloneTakingContent() {
    CXMLMemory& memory = CXMLMemory::Global();
    CXMLElementBase* clone = memory.NewElement(GetRuntimeClass());
    if (!clone) return nullptr;
    auto* element = dynamic_cast<CXMLElement*>(clone);
    const uint32_t start = GetRange(nullptr);
    if (!element || !clone->Construct(m_document, m_name, m_elementId, start) || !CopyAttributesTo(clone)) {
        memory.ReleaseElement(clone);
        return nullptr;
    }
    element->SwapChildren(*this);
    element->m_parent = nullptr;
    element->m_modified = m_modified;
    if (m_document) {
        uint32_t end = 0, contentEnd = 0;
        GetRange(&end);
        const uint32_t contentStart = GetContentRange(&contentEnd);
        if (!clone->EndLoad(end) || !clone->SetContentStart(contentStart) || !clone->SetContentEnd(contentEnd)) {
            // Give the children back before the clone goes.
            SwapChildren(*element);
            memory.ReleaseElement(clone);
            return nullptr;
        }
    }
    return clone;
}
