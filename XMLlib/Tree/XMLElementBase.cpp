// The element tree's node: flag rules, child navigation, lookups by position and name,
// tree edits that count as document changes, and whole-node writing; see XMLElementBase.h.
#include "XMLlib/Tree/XMLElementBase.h"

#include <algorithm>
#include <cstring>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Output/XMLOutputBase.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLInsertor.h"

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CXMLElementBase, CRuntimeObject)

void SXMLElementReleaser::operator()(CXMLElementBase* element) const noexcept {
    try {
        CXMLMemory::Global().ReleaseElement(element);
    } catch (...) {
        delete element;
    }
}

CXMLElementBase::CXMLElementBase() = default;

CXMLElementBase::~CXMLElementBase() {
    // A node deleted without being released first (see Clear).
    if (m_document) m_document->ForgetNode(this, false);
    // Children never outlive their parent, whatever the derived class did.
    try {
        RecycleAllChildren();
    } catch (...) {
        // Recycling only allocates to grow a ring; what could not be recycled was deleted.
    }
    LeaveDirtyLists();
}

// ---- life cycle ----

void CXMLElementBase::Clear() {
    // The document's raw log forgets the node before its memory is used again.
    if (m_document) m_document->ForgetNode(this, false);
    RemoveAllChildren();
    LeaveDirtyLists();
    ClearAttributes();
    // Suspended while the text goes, so that clearing it marks nothing.
    m_suspended = true;
    ClearText();
    m_document = nullptr;
    m_parent = nullptr;
    m_suspended = false;
    m_modified = false;
    m_childModified = false;
    m_childrenChanged = false;
    m_contentNotInTree = false;
    ClearOrigins();
}

bool CXMLElementBase::Construct(CXMLSource* document, const char16_t*, int32_t elementId, uint32_t) {
    m_document = document;
    m_elementId = elementId;
    m_childModified = false;
    m_suspended = true;
    m_modified = false;
    m_contentNotInTree = false;  // the read that follows finds it again
    ClearOrigins();
    if (m_parent) m_parent->OnChildCleared(this);
    return true;
}

bool CXMLElementBase::SetParent(CXMLElementBase* parent) {
    m_parent = parent;
    if (parent && IsDirty()) parent->OnChildModified(this);
    return true;
}

bool CXMLElementBase::EndLoad(uint32_t) {
    m_suspended = false;
    return true;
}

CXMLElementBase* CXMLElementBase::GetRoot() {
    if (!m_document) return nullptr;
    CXMLElementBase* node = this;
    while (node->m_parent) node = node->m_parent;
    return node;
}

bool CXMLElementBase::OnPreChildInsertion(uint32_t, CXMLElementBase*) {
    return true;
}
bool CXMLElementBase::OnPostChildInsertion(uint32_t) {
    return true;
}
bool CXMLElementBase::OnPreChildRemoval(uint32_t) {
    return true;
}

bool CXMLElementBase::RemoveAllChildren() {
    return true;
}

// ---- flag rules ----

void CXMLElementBase::SetModified() {
    if (m_suspended) return;
    const CXMLSource::EEditOrigin origin = m_document ? m_document->GetEditOrigin() : CXMLSource::EEditOrigin::kTree;
    if (origin == CXMLSource::EEditOrigin::kRaw) {
        m_rawEdited = true;
    } else if (origin == CXMLSource::EEditOrigin::kRead) {
        // Made at a read only while nothing else modified it.
        if (!m_modified) m_madeAtRead = true;
    } else if (!m_notInFile) {
        // (A node that is never in the text, a mark node, has nothing for a save to write.)
        m_treeEdited = true;
        m_madeAtRead = false;
    }
    m_modified = true;
    if (m_parent) m_parent->OnChildModified(this);
}

void CXMLElementBase::ClearModified() {
    if (m_suspended) return;
    m_modified = false;
    m_childrenChanged = false;
    ClearOrigins();
    if (!m_childModified && m_parent) m_parent->OnChildCleared(this);
}

void CXMLElementBase::OnChildModified(CXMLElementBase* child) {
    // Listed even while suspended: the list must hold every dirty child.
    if (child) ListDirtyChild(child);
    if (m_suspended) return;
    // Something below changed through the tree: this node is no longer a class's alone.
    if (m_document && m_document->GetEditOrigin() == CXMLSource::EEditOrigin::kTree) m_madeAtRead = false;
    m_childModified = true;
    if (m_parent) m_parent->OnChildModified(this);
}

template <typename Test>
bool CXMLElementBase::HoldsDirty(Test test) const {
    // Recursive, so that asking allocates nothing (a save asks before it reads); the tree is
    // no deeper than the writer and the parser allow.
    if (test(this)) return true;
    if (!m_dirtyChildren) return false;
    // Every dirty child is listed; an entry counts only when it is dirty and a child.
    for (const CXMLElementBase* c : *m_dirtyChildren)
        if (c->m_parent == this && c->IsDirty() && c->HoldsDirty(test)) return true;
    return false;
}

void CXMLElementBase::RestoreModification(const SModification& modification) {
    if (m_suspended) return;
    m_modified = modification.modified;
    m_childrenChanged = modification.childrenChanged;
    m_treeEdited = modification.treeEdited;
    m_rawEdited = modification.rawEdited;
    m_madeAtRead = modification.madeAtRead;
    if (IsDirty() && m_parent) m_parent->OnChildModified(this);
}

bool CXMLElementBase::HoldsTreeEdit() const {
    return HoldsDirty([](const CXMLElementBase* e) { return e->IsTreeEdited(); });
}

bool CXMLElementBase::HoldsRawEdit() const {
    return HoldsDirty([](const CXMLElementBase* e) { return e->m_rawEdited; });
}

void CXMLElementBase::ForgetRawEdit() {
    if (!m_rawEdited || m_suspended) return;
    m_rawEdited = false;
    if (m_treeEdited || m_madeAtRead) return;
    m_modified = false;
    if (!IsDirty() && m_parent) m_parent->OnChildCleared(this);
}

bool CXMLElementBase::IsProvisional() const {
    if (!m_madeAtRead || m_notInFile || m_writtenWithParent) return false;
    uint32_t end = 0;
    return GetRange(&end) == end && !HoldsTreeEdit();
}

void CXMLElementBase::OnChildCleared(CXMLElementBase* child) {
    if (child && child->m_listedIn == this && !child->IsDirty()) UnlistDirtyChild(child);
    if (m_suspended) return;
    if (IsDirty()) {
        if (HasDirtyChild()) return;  // still dirty below: nothing to clear
        m_childModified = false;
    }
    if (!m_childrenChanged && !m_modified && m_parent) m_parent->OnChildCleared(this);
}

// ---- the list of possibly dirty children ----

void CXMLElementBase::ListDirtyChild(CXMLElementBase* child) {
    if (child->m_listedIn == this) return;
    if (child->m_listedIn) child->m_listedIn->UnlistDirtyChild(child);
    if (!m_dirtyChildren) m_dirtyChildren = std::make_unique<std::vector<CXMLElementBase*>>();
    child->m_listIndex = static_cast<uint32_t>(m_dirtyChildren->size());
    m_dirtyChildren->push_back(child);
    child->m_listedIn = this;
}

void CXMLElementBase::UnlistDirtyChild(CXMLElementBase* child) noexcept {
    if (!child || child->m_listedIn != this || !m_dirtyChildren) return;
    std::vector<CXMLElementBase*>& list = *m_dirtyChildren;
    const uint32_t at = child->m_listIndex;
    CXMLElementBase* last = list.back();
    list[at] = last;
    last->m_listIndex = at;
    list.pop_back();
    child->m_listedIn = nullptr;
}

void CXMLElementBase::LeaveDirtyLists() noexcept {
    if (m_listedIn) m_listedIn->UnlistDirtyChild(this);
    if (m_dirtyChildren) {
        for (CXMLElementBase* e : *m_dirtyChildren) e->m_listedIn = nullptr;
        m_dirtyChildren->clear();
    }
}

bool CXMLElementBase::FindChildFromEnd(const CXMLElementBase* child, uint32_t* index) const noexcept {
    for (uint32_t i = m_count; i > 0; --i) {
        if (m_children[i - 1] == child) {
            if (index) *index = i - 1;
            return true;
        }
    }
    return false;
}

bool CXMLElementBase::HasDirtyChild() {
    while (m_dirtyChildren && !m_dirtyChildren->empty()) {
        CXMLElementBase* e = m_dirtyChildren->back();
        if (e->m_parent == this && e->IsDirty() && FindChildFromEnd(e, nullptr)) return true;
        UnlistDirtyChild(e);
    }
    return false;
}

void CXMLElementBase::GetDirtyChildren(std::vector<std::pair<uint32_t, CXMLElementBase*>>& out) {
    out.clear();
    if (!m_dirtyChildren) return;
    std::vector<CXMLElementBase*> gone;
    size_t wanted = 0;
    for (CXMLElementBase* e : *m_dirtyChildren) {
        if (e->m_parent == this && e->IsDirty()) {
            ++wanted;
        } else {
            gone.push_back(e);
        }
    }
    for (CXMLElementBase* e : gone) UnlistDirtyChild(e);
    // One walk back from the last child until all are found (dirty children are mostly the
    // last ones): it costs the distance of the first of them from the end, where a search
    // for each would cost that for each (many children appended at once).
    for (uint32_t i = m_count; i > 0 && out.size() < wanted; --i) {
        CXMLElementBase* c = m_children[i - 1];
        if (c && c->m_listedIn == this && c->IsDirty()) out.emplace_back(i - 1, c);
    }
    std::reverse(out.begin(), out.end());
    if (out.size() == wanted) return;
    // Listed as children but not in the array: they leave the list.
    gone.clear();
    for (CXMLElementBase* e : *m_dirtyChildren)
        if (!std::any_of(out.begin(), out.end(), [e](const auto& found) { return found.second == e; }))
            gone.push_back(e);
    for (CXMLElementBase* e : gone) UnlistDirtyChild(e);
}

bool CXMLElementBase::CheckDirtyChildList() const {
    for (uint32_t i = 0; i < m_count; ++i) {
        const CXMLElementBase* c = m_children[i];
        if (c && c->IsDirty() && c->m_listedIn != this) return false;
    }
    return true;
}

// ---- lookups ----

// The deepest node whose range holds `position`:
//  1. Outside [start, end] of this node: null.
//  2. Inside this node's start tag: this node.
//  3. Descend: past the current node's content end, or no children: the current node.
//     Otherwise walk its children [cs, ce] in order: position before cs -> between
//     children (childIndex = i - 1, the current node); position below ce, or exactly ce at
//     the last child when that child is an element (not written with its parent) -> the
//     child becomes current (returned at once when the position is in its start tag).
//     After the last child: childIndex = count - 1, the current node.
// Tie-breaks: a boundary between two children belongs to the later one; the position just
// after the last child belongs to that child when it is an element (its end tag) and to
// the parent, with childIndex = the last child, when it is a text or mark node.
CXMLElementBase* CXMLElementBase::FindElementAt(uint32_t position, int32_t* childIndex) {
    int32_t dummy;
    if (!childIndex) childIndex = &dummy;
    *childIndex = -1;
    uint32_t end = 0;
    const uint32_t start = GetRange(&end);
    if (position < start || position > end) return nullptr;
    CXMLElementBase* current = this;
    uint32_t contentEnd = 0;
    if (position < current->GetContentRange(&contentEnd)) return current;
    for (;;) {
        contentEnd = 0;
        current->GetContentRange(&contentEnd);
        const int32_t count = current->GetChildCount();
        if (position > contentEnd || count <= 0) return current;
        CXMLElementBase* next = nullptr;
        for (int32_t i = 0; i < count; ++i) {
            CXMLElementBase* child = current->GetChild(static_cast<uint32_t>(i));
            if (!child) continue;
            uint32_t childEnd = 0;
            const uint32_t childStart = child->GetRange(&childEnd);
            if (position < childStart) {
                *childIndex = i - 1;
                return current;
            }
            if (position < childEnd || (position == childEnd && i == count - 1 && !child->IsWrittenWithParent())) {
                next = child;
                break;
            }
        }
        if (!next) {
            *childIndex = count - 1;
            return current;
        }
        current = next;
        if (position < current->GetContentRange(nullptr)) return current;
    }
}

CXMLElementBase* CXMLElementBase::FindChildByName(std::u16string_view name, int32_t* cursor) {
    int32_t dummy = -1;
    if (!cursor) cursor = &dummy;
    if (*cursor < 0) *cursor = -1;
    const int32_t count = GetChildCount();
    for (int32_t i = *cursor + 1; i < count; ++i) {
        *cursor = i;
        CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
        if (!child) continue;
        const char16_t* childName = child->GetName();
        if (childName && std::u16string_view(childName) == name) return child;
    }
    return nullptr;
}

CXMLElementBase* CXMLElementBase::GetPreviousSibling() {
    uint32_t index = 0;
    if (!m_parent || !m_parent->FindChild(this, &index) || index == 0) return nullptr;
    return m_parent->GetChild(index - 1);
}

CXMLElementBase* CXMLElementBase::GetNextSibling() {
    uint32_t index = 0;
    if (!m_parent || !m_parent->FindChild(this, &index)) return nullptr;
    return m_parent->GetChild(index + 1);
}

bool CXMLElementBase::RemoveAttribute(const char16_t*) {
    return false;
}

bool CXMLElementBase::FindChild(const CXMLElementBase* child, uint32_t* index) const {
    if (!child) return false;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_children[i] == child) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

CXMLElementBase* CXMLElementBase::GetChild(uint32_t index) const {
    if (!m_children || index >= m_count) return nullptr;
    return m_children[index];
}

int32_t CXMLElementBase::GetChildCount() const {
    return static_cast<int32_t>(m_count);
}
bool CXMLElementBase::IsModified() const {
    return m_modified;
}
bool CXMLElementBase::IsDirty() const {
    return m_modified || m_childModified || m_childrenChanged;
}
CXMLElementBase* CXMLElementBase::GetParent() const {
    return m_parent;
}
CXMLSource* CXMLElementBase::GetDocument() const {
    return m_document;
}
const CXMLVocabulary* CXMLElementBase::GetChildVocabulary(bool*) {
    return nullptr;
}
bool CXMLElementBase::CopyAttributesTo(CXMLElementBase*) {
    return true;
}
const CXMLAttributeMap* CXMLElementBase::GetAttributeMap() const {
    return nullptr;
}
CXMLAttributeMap::const_iterator CXMLElementBase::AttributesBegin() const {
    const CXMLAttributeMap* map = GetAttributeMap();
    return map ? map->begin() : CXMLAttributeMap::const_iterator{};
}
CXMLAttributeMap::const_iterator CXMLElementBase::AttributesEnd() const {
    const CXMLAttributeMap* map = GetAttributeMap();
    return map ? map->end() : CXMLAttributeMap::const_iterator{};
}

bool CXMLElementBase::IsAncestorOf(const CXMLElementBase* node) const noexcept {
    for (; node; node = node->m_parent)
        if (node == this) return true;
    return false;
}

// ---- writing ----

bool CXMLElementBase::WriteXml(CXMLOutputBase& output) {
    const char16_t* name = GetName();
    if (!name) return false;
    if (!output.WriteString(u"<") || !output.WriteString(name) || !WriteAttributes(output)) return false;
    if (GetChildCount() > 0 || GetTextLength() != 0) {
        if (!output.WriteString(u">") || !output.WriteChildren(this)) return false;
        if (!output.WriteString(u"</") || !output.WriteString(name) || !output.WriteString(u">")) return false;
    } else if (!output.WriteString(u"/>")) {
        return false;
    }
    if (output.IsEnabled()) {
        m_childModified = false;
        ClearModified();
    }
    return true;
}

bool CXMLElementBase::BeforeWrite(CXMLOutputBase&) {
    return true;
}

bool CXMLElementBase::AfterWrite(CXMLOutputBase&) {
    m_childModified = false;
    ClearModified();
    return true;
}

bool CXMLElementBase::WriteContent(CXMLOutputBase& output) {
    return output.WriteEscaped(GetText(), GetTextLength());
}

// 1. s <= cs <= ce <= e. 2. Children start at or after the previous child's end, inside the
// content, each consistent itself. 3. The last child ends by the content end (or the node
// has pending child changes).
bool CXMLElementBase::CheckPositions() {
    uint32_t e = 0, ce = 0;
    const uint32_t s = GetRange(&e);
    const uint32_t cs = GetContentRange(&ce);
    if (!(s <= cs && cs <= ce && ce <= e)) return false;
    uint32_t p = cs;
    const int32_t count = GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        CXMLElementBase* child = GetChild(static_cast<uint32_t>(i));
        if (!child) return false;
        uint32_t childEnd = 0;
        const uint32_t childStart = child->GetRange(&childEnd);
        if (childStart < p || !child->CheckPositions()) return false;
        p = childEnd;
    }
    return p <= ce || m_childModified;
}

// ---- tree edits ----

void CXMLElementBase::CountDocumentChange() noexcept {
    if (m_document) m_document->RaiseChangeCounter();
}

bool CXMLElementBase::InsertAt(uint32_t index, CXMLInsertorBase& inserter, CXMLElementBase** out) {
    CountDocumentChange();
    return inserter.Insert(this, index, out);
}

bool CXMLElementBase::InsertAfter(CXMLElementBase* child, CXMLInsertorBase& inserter, CXMLElementBase** out) {
    uint32_t index = m_count;
    if (child) {
        if (!FindChild(child, &index)) return false;
        ++index;
    }
    CountDocumentChange();
    return inserter.Insert(this, index, out);
}

bool CXMLElementBase::InsertBefore(CXMLElementBase* child, CXMLInsertorBase& inserter, CXMLElementBase** out) {
    uint32_t index = 0;
    if (child && !FindChild(child, &index)) return false;
    CountDocumentChange();
    return inserter.Insert(this, index, out);
}

bool CXMLElementBase::DeleteChildAt(uint32_t index) {
    // A bad index changes nothing: no change counted, no flag set.
    if (index >= static_cast<uint32_t>(GetChildCount())) return false;
    const CXMLElementBase* child = GetChild(index);
    // The bytes between this node's children hold content the tree does not: a save could
    // not tell the deleted child's bytes from it (a child without bytes, such as a mark
    // node or one no save has written, can go).
    if (m_contentNotInTree && child && !child->IsNotInFile()) {
        uint32_t end = 0;
        if (child->GetRange(&end) < end) return false;
    }
    CountDocumentChange();
    // A child holding raw-edited bytes takes them along out of the tree, not out of the
    // text: they now lie in this node's content, which is marked as the raw edit would have
    // marked it, so that the deletion and the raw edit are seen to meet.
    if (child && child->IsDirty() && child->HoldsRawEdit()) {
        m_rawEdited = true;
        m_modified = true;
    }
    m_childrenChanged = true;
    m_madeAtRead = false;
    if (m_parent) m_parent->OnChildModified(this);
    return RemoveChild(index, false);
}

bool CXMLElementBase::DeleteChild(CXMLElementBase* child) {
    uint32_t index = 0;
    if (!FindChild(child, &index)) return false;
    return DeleteChildAt(index);
}

bool CXMLElementBase::CopyFrom(CXMLElementBase* source) {
    if (!source || source == this || IsAncestorOf(source)) return false;
    if (source->GetRuntimeClass() != GetRuntimeClass() || source->GetElementId() != GetElementId()) return false;
    const char16_t* a = GetName();
    const char16_t* b = source->GetName();
    if (!a || !b || std::u16string_view(a) != std::u16string_view(b)) return false;
    // This node's content is read before anything of it is replaced (read after, it would
    // bring back what the copy replaced), and the source's so that it is there to copy.
    const bool held = HoldContent();
    const bool sourceHeld = source->HoldContent();
    const bool copied = held && sourceHeld && !m_contentNotInTree && CopyHeldContent(source);
    source->ReleaseContent();
    ReleaseContent();
    return copied;
}

bool CXMLElementBase::CopyHeldContent(CXMLElementBase* source) {
    // Children taken out by an unread raw deletion have no place among the copies.
    if (m_document) m_document->ForgetNode(this, true);
    if (!ClearAttributes() || !RemoveAllChildren() || !source->CopyAttributesTo(this)) return false;
    const int32_t count = source->GetChildCount();
    for (int32_t i = 0; i < count; ++i) {
        CXMLInsertCopy copy(source->GetChild(static_cast<uint32_t>(i)));
        if (!InsertAt(static_cast<uint32_t>(i), copy)) return false;
    }
    // The copy ends loaded where it stands: its end position is kept (EndLoad needs a
    // document; a node outside one simply stays as it is).
    if (m_document) {
        uint32_t end = 0;
        GetRange(&end);
        if (!EndLoad(end)) return false;
    }
    SetModified();
    return true;
}

bool CXMLElementBase::HoldContent() {
    return true;
}

void CXMLElementBase::ReleaseContent() {}

// ---- child array helpers ----

void CXMLElementBase::GrowChildren() {
    uint32_t capacity = m_capacity * 2;
    if (capacity < kMinChildCapacity) capacity = kMinChildCapacity;
    std::unique_ptr<CXMLElementBase*[]> children(new CXMLElementBase*[capacity]());
    if (m_count > 0) std::memcpy(children.get(), m_children.get(), m_count * sizeof(CXMLElementBase*));
    m_children = std::move(children);
    m_capacity = capacity;
}

bool CXMLElementBase::RecycleAllChildren() {
    CXMLMemory& memory = CXMLMemory::Global();
    uint32_t i = 0;
    bool refused = false;
    for (; i < m_count; ++i) {
        if (!OnPreChildRemoval(i)) {
            refused = true;
            break;
        }
        CXMLElementBase* child = m_children[i];
        m_children[i] = nullptr;
        memory.ReleaseElement(child);
    }
    if (refused) {
        // The children from the refusal on stay, moved to the front.
        const uint32_t left = m_count - i;
        for (uint32_t k = 0; k < left; ++k) m_children[k] = m_children[i + k];
        for (uint32_t k = left; k < m_count; ++k) m_children[k] = nullptr;
        m_count = left;
        return false;
    }
    m_count = 0;
    if (m_capacity > kKeepChildCapacity) {
        m_children.reset();
        m_capacity = 0;
    }
    return true;
}

void CXMLElementBase::SwapChildren(CXMLElementBase& other) noexcept {
    // The lists of possibly dirty children go with the children.
    std::swap(m_dirtyChildren, other.m_dirtyChildren);
    if (m_dirtyChildren)
        for (CXMLElementBase* e : *m_dirtyChildren) e->m_listedIn = this;
    if (other.m_dirtyChildren)
        for (CXMLElementBase* e : *other.m_dirtyChildren) e->m_listedIn = &other;
    std::swap(m_children, other.m_children);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_count, other.m_count);
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_children[i]) m_children[i]->m_parent = this;
    for (uint32_t i = 0; i < other.m_count; ++i)
        if (other.m_children[i]) other.m_children[i]->m_parent = &other;
}
