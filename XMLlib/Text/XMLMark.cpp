// The placeholder mark node; see XMLMark.h.
#include "XMLlib/Text/XMLMark.h"

#include "VLLib/Source/MarkManager/MarkTypes.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElement.h"
#include "XMLlib/Tree/XMLMarkKeeper.h"

RUNTIME_CLASS_IMPLEMENT(CXMLMark, CXMLElementBase)

CXMLMark::CXMLMark() {
    m_notInFile = true;
}

// Releases the position slot in its document, then leaves the keeper.
CXMLMark::~CXMLMark() {
    xml_positions::DropSlot(m_document, m_position);
    Unregister();
}

// Exceptions from the keeper are swallowed so that the destructor and Clear cannot throw;
// resetting the keeper and setting the id to -1 makes a second call do nothing.
void CXMLMark::Unregister() noexcept {
    if (m_keeper) {
        try {
            m_keeper->UnregisterMark(this);
        } catch (...) {}
    }
    m_keeper = nullptr;
    m_keeperId = -1;
}

void CXMLMark::Clear() {
    xml_positions::DropSlot(m_document, m_position);
    Unregister();
    CXMLElementBase::Clear();
}

bool CXMLMark::Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) {
    // A mark moved to another document first gives up the slot it held in the old one.
    if (m_document && m_document != document) xml_positions::DropSlot(m_document, m_position);
    CXMLElementBase::Construct(document, name, elementId, filePosition);
    if (document) {
        // A failed slot update returns false after the base Construct has already run.
        if (!xml_positions::ReplaceSlot(document, m_position, filePosition, kMarkFlagsStart)) return false;
        if (m_keeper) {
            // A node constructed again leaves its old entry before it takes a new id.
            if (m_keeperId >= 0) m_keeper->UnregisterMark(this);
            m_keeper->RegisterMark(this, &m_keeperId);
        }
    }
    return true;
}

// Only start is used; the mark keeps one position, stored with left gravity.
bool CXMLMark::SetPositions(uint32_t start, uint32_t, uint32_t, uint32_t) {
    if (!m_document) return false;
    return xml_positions::ReplaceSlot(m_document, m_position, start, kMarkLeftGravity);
}

bool CXMLMark::EndLoad(uint32_t endPosition) {
    if (!m_document) return false;
    return CXMLElementBase::EndLoad(endPosition);
}

// A mark holds no text: appends get no room, while setting or clearing reports success and stores
// nothing.
char16_t* CXMLMark::AppendText(int32_t) {
    return nullptr;
}
bool CXMLMark::SetText(const char16_t*) {
    return true;
}
bool CXMLMark::ClearText() {
    return true;
}
CXMLElementBase* CXMLMark::CloneTakingContent() {
    return nullptr;
}

// Start and end are the same slot position, or kNoPosition when there is no document.
uint32_t CXMLMark::GetRange(uint32_t* end) const {
    const uint32_t position = m_document ? xml_positions::ReadSlot(m_document, m_position) : kNoPosition;
    if (end) *end = position;
    return position;
}

const char16_t* CXMLMark::GetText() const {
    return u"";
}
int32_t CXMLMark::GetTextLength() {
    return 0;
}
const char16_t* CXMLMark::GetName() const {
    return kName;
}
bool CXMLMark::WriteXml(CXMLOutputBase&) {
    return true;
}
