// The text node; see XMLTextHolder.h.
#include "XMLlib/Text/XMLTextHolder.h"

#include "VLLib/Source/MarkManager/MarkTypes.h"
#include "XMLlib/Output/XMLOutputBase.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElement.h"

RUNTIME_CLASS_IMPLEMENT(CXMLTextHolder, CXMLElementBase)

CXMLTextHolder::CXMLTextHolder() {
    m_writtenWithParent = true;
}

CXMLTextHolder::~CXMLTextHolder() {
    xml_positions::DropSlot(m_document, m_start);
    xml_positions::DropSlot(m_document, m_end);
}

void CXMLTextHolder::Clear() {
    xml_positions::DropSlot(m_document, m_start);
    xml_positions::DropSlot(m_document, m_end);
    CTextHolderImpl::ClearText();
    CXMLElementBase::Clear();
}

bool CXMLTextHolder::Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition) {
    if (m_document && m_document != document) {
        xml_positions::DropSlot(m_document, m_start);
        xml_positions::DropSlot(m_document, m_end);
    }
    CXMLElementBase::Construct(document, name, elementId, filePosition);
    if (!document) return true;
    return xml_positions::ReplaceSlot(document, m_start, filePosition, kMarkFlagsStart);
}

bool CXMLTextHolder::ReplaceChild(uint32_t, CXMLElementBase*) {
    return false;
}
bool CXMLTextHolder::InsertChild(uint32_t, CXMLElementBase*) {
    return false;
}
bool CXMLTextHolder::RemoveChild(uint32_t, bool) {
    return false;
}
bool CXMLTextHolder::SetContentStart(uint32_t) {
    return true;
}
bool CXMLTextHolder::SetContentEnd(uint32_t) {
    return true;
}

bool CXMLTextHolder::SetPositions(uint32_t start, uint32_t end, uint32_t, uint32_t) {
    if (!m_document) return false;
    // An empty node keeps left gravity, so text typed at its place goes after it.
    const uint32_t startFlags = start == end ? kMarkFlagsEnd : kMarkFlagsStart;
    const bool startOk = xml_positions::ReplaceSlot(m_document, m_start, start, startFlags);
    const bool endOk = xml_positions::ReplaceSlot(m_document, m_end, end, kMarkFlagsEnd);
    return startOk && endOk;
}

bool CXMLTextHolder::MoveContentEnd(uint32_t) {
    return false;
}

bool CXMLTextHolder::EndLoad(uint32_t endPosition) {
    if (!m_document) return false;
    if (!xml_positions::ReplaceSlot(m_document, m_end, endPosition, kMarkFlagsEnd)) return false;
    return CXMLElementBase::EndLoad(endPosition);
}

bool CXMLTextHolder::SetAttribute(const char16_t*, const char16_t*) {
    return false;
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
    auto* clone = new CXMLTextHolder();
    clone->SwapText(*this);
    return clone;
}

bool CXMLTextHolder::ClearAttributes() {
    return true;
}
bool CXMLTextHolder::RemoveAllChildren() {
    return true;
}
CXMLElementBase* CXMLTextHolder::FindChildByName(std::u16string_view, int32_t*) {
    return nullptr;
}
CXMLElementBase* CXMLTextHolder::GetChild(uint32_t) const {
    return nullptr;
}
CXMLElementBase* CXMLTextHolder::GetPreviousSibling() {
    return nullptr;
}
CXMLElementBase* CXMLTextHolder::GetNextSibling() {
    return nullptr;
}
bool CXMLTextHolder::RemoveAttribute(const char16_t*) {
    return false;
}
bool CXMLTextHolder::GetAttribute(const char16_t*, const char16_t**) {
    return false;
}
bool CXMLTextHolder::FindChild(const CXMLElementBase*, uint32_t*) const {
    return false;
}

uint32_t CXMLTextHolder::GetRange(uint32_t* end) const {
    if (!m_document) {
        if (end) *end = kNoPosition;
        return kNoPosition;
    }
    if (end) *end = xml_positions::ReadSlot(m_document, m_end);
    return xml_positions::ReadSlot(m_document, m_start);
}

uint32_t CXMLTextHolder::GetContentRange(uint32_t* contentEnd) const {
    return GetRange(contentEnd);
}
const char16_t* CXMLTextHolder::GetText() const {
    return GetBuffer();
}
int32_t CXMLTextHolder::GetTextLength() {
    return GetLength();
}
int32_t CXMLTextHolder::GetChildCount() const {
    return 0;
}
const char16_t* CXMLTextHolder::GetName() const {
    return kName;
}
bool CXMLTextHolder::WriteAttributes(CXMLOutputBase&) {
    return true;
}
bool CXMLTextHolder::WriteXml(CXMLOutputBase& output) {
    return WriteContent(output);
}
