// The answers shared by the nodes without children; see XMLLeafNode.h.
#include "XMLlib/Text/XMLLeafNode.h"

// A leaf holds no children, so insertion, replacement and removal of a child are all refused.
bool CXMLLeafNode::ReplaceChild(uint32_t, CXMLElementBase*) {
    return false;
}
bool CXMLLeafNode::InsertChild(uint32_t, CXMLElementBase*) {
    return false;
}
bool CXMLLeafNode::RemoveChild(uint32_t, bool) {
    return false;
}
// Content bounds are accepted but not stored, so callers that set them see success; moving the
// content end reports failure instead.
bool CXMLLeafNode::SetContentStart(uint32_t) {
    return true;
}
bool CXMLLeafNode::SetContentEnd(uint32_t) {
    return true;
}
bool CXMLLeafNode::MoveContentEnd(uint32_t) {
    return false;
}
bool CXMLLeafNode::SetAttribute(const char16_t*, const char16_t*) {
    return false;
}
// There is nothing to clear, so clearing attributes and children succeeds.
bool CXMLLeafNode::ClearAttributes() {
    return true;
}
bool CXMLLeafNode::RemoveAllChildren() {
    return true;
}
CXMLElementBase* CXMLLeafNode::FindChildByName(std::u16string_view, int32_t*) {
    return nullptr;
}
CXMLElementBase* CXMLLeafNode::GetChild(uint32_t) const {
    return nullptr;
}
CXMLElementBase* CXMLLeafNode::GetPreviousSibling() {
    return nullptr;
}
CXMLElementBase* CXMLLeafNode::GetNextSibling() {
    return nullptr;
}
bool CXMLLeafNode::RemoveAttribute(const char16_t*) {
    return false;
}
bool CXMLLeafNode::GetAttribute(const char16_t*, const char16_t**) {
    return false;
}
bool CXMLLeafNode::FindChild(const CXMLElementBase*, uint32_t*) const {
    return false;
}
// Forwards to the virtual GetRange, so a derived node's own range, such as a mark's single
// position, also serves as its content range.
uint32_t CXMLLeafNode::GetContentRange(uint32_t* contentEnd) const {
    return GetRange(contentEnd);
}
int32_t CXMLLeafNode::GetChildCount() const {
    return 0;
}
// Reports success with no output, since the node has no attributes.
bool CXMLLeafNode::WriteAttributes(CXMLOutputBase&) {
    return true;
}
