// CXMLLeafNode: what every node without children, attributes or content range of its own
// answers (the mark node and the text node). Such a node is written with its parent; it
// refuses children and attributes, finds nothing, has no siblings of its own to report,
// and its content range is its range.
//
// It is an implementation base, not a class of its own for run-time class checks: the
// nodes built on it name CXMLElementBase as their run-time base.
#pragma once

#include "XMLlib/Tree/XMLElementBase.h"

class CXMLLeafNode : public CXMLElementBase {
public:
    bool ReplaceChild(uint32_t index, CXMLElementBase* child) override;  // false
    bool InsertChild(uint32_t index, CXMLElementBase* child) override;  // false
    bool RemoveChild(uint32_t index, bool keepObject) override;  // false
    bool SetContentStart(uint32_t position) override;  // true, nothing stored
    bool SetContentEnd(uint32_t position) override;  // true, nothing stored
    bool MoveContentEnd(uint32_t contentEnd) override;  // false
    bool SetAttribute(const char16_t* name, const char16_t* value) override;  // false
    bool ClearAttributes() override;  // true
    bool RemoveAllChildren() override;  // true
    CXMLElementBase* FindChildByName(std::u16string_view name, int32_t* cursor) override;  // null
    CXMLElementBase* GetChild(uint32_t index) const override;  // null
    CXMLElementBase* GetPreviousSibling() override;  // null
    CXMLElementBase* GetNextSibling() override;  // null
    bool RemoveAttribute(const char16_t* name) override;  // false
    bool GetAttribute(const char16_t* name, const char16_t** value) override;  // false
    bool FindChild(const CXMLElementBase* child, uint32_t* index) const override;  // false
    uint32_t GetContentRange(uint32_t* contentEnd) const override;  // = GetRange
    int32_t GetChildCount() const override;  // 0
    bool WriteAttributes(CXMLOutputBase& output) override;  // true, nothing written

protected:
    // Written with its parent.
    CXMLLeafNode() { m_writtenWithParent = true; }
};
