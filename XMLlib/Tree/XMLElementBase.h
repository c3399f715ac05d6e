// CXMLElementBase: a node of an XML element tree bound byte for byte to its document's
// UTF-8 text.
//
// Every node knows the byte range it occupies in the text (kept as marks that move with
// edits, see CXMLElement) and four flags that say what must be rewritten at the next save:
//
//   suspended         set from Construct to EndLoad (the node is being built); while set,
//                     SetModified, ClearModified, OnChildModified and OnChildCleared do
//                     nothing
//   modified          the node's own text (tags, attributes, own characters) changed
//   child-modified    some descendant is dirty, or was inserted or removed
//   children-changed  a child was deleted through the tree (DeleteChildAt)
//
// A node is dirty when any of the last three is set. Where a node's own modification came
// from is kept beside it, as the document says at the time of SetModified (see
// CXMLSource::EEditOrigin): an edit through the tree, a raw byte edit being marked
// (MarkEditedRange), or a class completing the tree while a parser run reads it (a skeleton
// element added at EndLoad). A save that must read raw edits first writes the tree's own
// edits before the read and leaves the others to it (see CXMLSource::SaveModified). The
// origins are cleared with the modified flag. The rules, which climb to the root:
//   SetModified             set modified; parent->OnChildModified(this)
//   OnChildModified(c)      set child-modified; parent->OnChildModified(this)
//   ClearModified           clear modified and children-changed; when child-modified is
//                           clear, parent->OnChildCleared(this)
//   OnChildCleared(c)       when dirty: stop at the first child still dirty (nothing
//                           cleared, nothing told); none dirty: clear child-modified. Then,
//                           unless children-changed or modified is set,
//                           parent->OnChildCleared(this)
//   SetParent(p)            a dirty node attached to p marks p with OnChildModified
// So a change marks the whole path to the root, and clean-up climbs only as far as the
// first node that is still dirty for a reason of its own.
//
// Every node keeps a list of the children that may be dirty: a child is listed whenever it
// tells this node OnChildModified, and leaves the list when it is found clean, removed,
// cleared or destroyed. Every dirty child is always listed, so "is a child still dirty?"
// (OnChildCleared) costs in proportion to the dirty children, not to all children, and
// "which children must the save visit?" (GetDirtyChildren) stops at the first of them seen
// from the end. The list decides nothing the flags do not: each entry is checked (dirty,
// and really a child) before it counts.
//
// Life of a node (the parser, the document's load and the inserters all keep this order):
//   CXMLMemory::NewElement (a recycled, cleared object or a new one)
//   -> Construct(document, name, id, position)   bound and suspended
//   -> children, text and attributes added
//   -> EndLoad(end position)                     live; the flag rules act from here
//   -> CXMLMemory::ReleaseElement                Clear()ed and queued for reuse, or deleted
//
// Ownership: a node owns its children (the child array), and every child leaves the array
// through RemoveChild, ReplaceChild or RemoveAllChildren, which give it to CXMLMemory
// unless the caller asks to keep it. The parent and document pointers are non-owning
// links that the tree keeps consistent. A node outside a tree belongs to whoever took it
// from CXMLMemory; CXMLElementHolder gives such a node back on scope exit.
//
// Positions are u32 byte offsets into the UTF-8 text; kNoPosition (all bits set) stands
// for none. A node without a document has no positions.
//
// Failure is reported by false or null; earlier steps are not rolled back.
//
// The document adds what needs its bytes: saving a dirty subtree in place (the writer walks
// these flags and ranges), re-parsing, and finding a node by file position from the root.
//
// Not thread-safe: tree work runs on one thread under the document's tree lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLlib/Attributes/XMLAttributeMap.h"
#include "XMLlib/Runtime/RuntimeClass.h"

class CXMLSource;
class CXMLOutputBase;
class CXMLInsertorBase;
// The element registry's vocabulary (element name -> class and id); defined by the registry.
class CXMLVocabulary;

class CXMLElementBase : public CRuntimeObject {
    RUNTIME_CLASS_DECLARE(CXMLElementBase)
public:
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
    // Element ids the registry reserves for the engine's own nodes.
    static constexpr int32_t kDefaultElementId = 1;
    static constexpr int32_t kTextElementId = 2;
    // A child array grows to twice its capacity, at least this many slots.
    static constexpr uint32_t kMinChildCapacity = 16;
    // RemoveAllChildren frees a child array larger than this (smaller ones are kept).
    static constexpr uint32_t kKeepChildCapacity = 1000;

    // Clears document, parent, children and every flag.
    CXMLElementBase();
    // Gives every child back (RemoveAllChildren) and frees the child array.
    ~CXMLElementBase() override;

    // ---- virtual operations, in slot order ----

    // Makes the node reusable: children recycled, attributes and text cleared, document and
    // parent null, flags cleared (written-with-parent and not-in-file stay).
    virtual void Clear();
    // Binds the node to `document` (may be null) with its element id; suspends it; true.
    virtual bool Construct(CXMLSource* document, const char16_t* name, int32_t elementId, uint32_t filePosition);
    // Stores the parent; a dirty node marks the new parent (OnChildModified); true.
    virtual bool SetParent(CXMLElementBase* parent);
    // Child array operations (see CXMLElement). Neither counts as a document change nor
    // sets a flag; DeleteChildAt does.
    virtual bool ReplaceChild(uint32_t index, CXMLElementBase* child) = 0;
    virtual bool InsertChild(uint32_t index, CXMLElementBase* child) = 0;
    virtual bool RemoveChild(uint32_t index, bool keepObject) = 0;
    // Positions (see CXMLElement and the leaf nodes).
    virtual bool SetContentStart(uint32_t position) = 0;
    virtual bool SetContentEnd(uint32_t position) = 0;
    virtual bool SetPositions(uint32_t start, uint32_t end, uint32_t contentStart, uint32_t contentEnd) = 0;
    virtual bool MoveContentEnd(uint32_t contentEnd) = 0;
    // Ends the build: clears suspended; true. Derived classes set the end position first.
    virtual bool EndLoad(uint32_t endPosition);
    // Attribute operations (see CXMLAttributesElement for the real ones).
    virtual bool SetAttribute(const char16_t* name, const char16_t* value) = 0;
    // The topmost ancestor (the node itself without a parent); null without a document.
    virtual CXMLElementBase* GetRoot();
    // Class hooks around child changes; true lets the change happen.
    virtual bool OnPreChildInsertion(uint32_t index, CXMLElementBase* child);
    virtual bool OnPostChildInsertion(uint32_t index);
    virtual bool OnPreChildRemoval(uint32_t index);
    // Own text (text nodes and text-only elements; null / false for the others).
    virtual char16_t* AppendText(int32_t count) = 0;
    virtual bool SetText(const char16_t* text) = 0;
    virtual bool ClearText() = 0;
    // A new node of the same class that takes over this node's content; null on failure.
    virtual CXMLElementBase* CloneTakingContent() = 0;
    virtual bool ClearAttributes() = 0;
    // Recycles every child; true. (Nothing to do here.)
    virtual bool RemoveAllChildren();
    // The flag rules (see the top).
    virtual void SetModified();
    virtual void ClearModified();
    virtual void OnChildModified(CXMLElementBase* child);
    virtual void OnChildCleared(CXMLElementBase* child);
    // The deepest node whose range holds `position` (see the .cpp for the tie-breaks), and
    // in `childIndex` the index of its child just before the position (-1 for none).
    virtual CXMLElementBase* FindElementAt(uint32_t position, int32_t* childIndex);
    // The next child after *cursor whose name equals `name` (ordinal); the cursor follows
    // every child tried. A negative cursor starts before the first child. Null when none is
    // left (the cursor then stands on the last child).
    virtual CXMLElementBase* FindChildByName(std::u16string_view name, int32_t* cursor);
    virtual CXMLElementBase* GetPreviousSibling();
    virtual CXMLElementBase* GetNextSibling();
    virtual bool RemoveAttribute(const char16_t* name);
    // True with a pointer to the stored text (valid until the attribute changes).
    virtual bool GetAttribute(const char16_t* name, const char16_t** value) = 0;
    // The byte range [start, end) and the content range; kNoPosition without a document.
    // `end` may be null.
    virtual uint32_t GetRange(uint32_t* end) const = 0;
    virtual uint32_t GetContentRange(uint32_t* contentEnd) const = 0;
    virtual const char16_t* GetText() const = 0;
    virtual int32_t GetTextLength() = 0;
    // Linear search by pointer; false for null or not found. `index` may be null.
    virtual bool FindChild(const CXMLElementBase* child, uint32_t* index) const;
    // Null when index >= count.
    virtual CXMLElementBase* GetChild(uint32_t index) const;
    virtual int32_t GetChildCount() const;
    virtual bool IsModified() const;
    virtual bool IsDirty() const;
    virtual CXMLElementBase* GetParent() const;
    virtual CXMLSource* GetDocument() const;
    virtual const char16_t* GetName() const = 0;
    // The vocabulary in force for this node's children; null here (`open` is not written).
    virtual const CXMLVocabulary* GetChildVocabulary(bool* open);
    // Copies every attribute to `target` through its SetAttribute; true here (none).
    virtual bool CopyAttributesTo(CXMLElementBase* target);
    virtual bool WriteAttributes(CXMLOutputBase& output) = 0;
    // The node's attribute map, in writing order; null for a node without attributes.
    virtual const CXMLAttributeMap* GetAttributeMap() const;
    // The first attribute entry and the end of the attributes, in writing order; an empty
    // range for a node without attributes. The writer walks them.
    CXMLAttributeMap::const_iterator AttributesBegin() const;
    CXMLAttributeMap::const_iterator AttributesEnd() const;
    // Writes the whole node through an output: "<name", attributes, then ">" + content +
    // "</name>" or "/>". An enabled output leaves the node clean.
    virtual bool WriteXml(CXMLOutputBase& output);
    // Hooks of the writer: before the start tag and after the end tag (which clears
    // child-modified and ClearModified).
    virtual bool BeforeWrite(CXMLOutputBase& output);
    virtual bool AfterWrite(CXMLOutputBase& output);
    // Writes the node's own text, escaped.
    virtual bool WriteContent(CXMLOutputBase& output);
    // Consistency of the recorded ranges with the children's (a check for tests and debug
    // builds): s <= cs <= ce <= e, children in order inside the content.
    virtual bool CheckPositions();
    // Makes the node's content present in the tree for a reader that copies it (a class
    // whose content is read on demand reads it), taking one hold; true here (nothing to
    // do). Every call, also a failed one, is matched by one ReleaseContent.
    virtual bool HoldContent();
    // Gives back one hold of HoldContent; nothing here.
    virtual void ReleaseContent();

    // ---- tree edits that count as document changes ----

    // The inserter's Insert(this, index, out).
    bool InsertAt(uint32_t index, CXMLInsertorBase& inserter, CXMLElementBase** out = nullptr);
    // After `child` (at the end when null); false when `child` is not a child of this node.
    bool InsertAfter(CXMLElementBase* child, CXMLInsertorBase& inserter, CXMLElementBase** out = nullptr);
    // Before `child` (at the start when null); false when `child` is not a child.
    bool InsertBefore(CXMLElementBase* child, CXMLInsertorBase& inserter, CXMLElementBase** out = nullptr);
    // Removes and recycles the child at `index`: sets children-changed, marks the
    // ancestors, RemoveChild(index, false). False for an index at or beyond the count, and
    // for a child with bytes in the text of a node that holds content not in the tree (the
    // child's bytes could not be told from that content); nothing changed then.
    bool DeleteChildAt(uint32_t index);
    bool DeleteChild(CXMLElementBase* child);

    // Makes this node a copy of `source`: same class, element id and name required; the
    // attributes and children are replaced by copies of the source's; the node ends loaded
    // and modified. Both hold their content for the copy (HoldContent), so content read on
    // demand is copied, and this node's own is read before anything of it is replaced.
    // False for a source that is this node or one of its descendants, and for a node that
    // holds content not in the tree (see HoldsContentNotInTree: it could neither replace
    // that content nor keep it in a place the copy defines); nothing changed then.
    bool CopyFrom(CXMLElementBase* source);

    // ---- plain accessors ----
    int32_t GetElementId() const noexcept { return m_elementId; }
    bool IsSuspended() const noexcept { return m_suspended; }
    bool IsChildModified() const noexcept { return m_childModified; }
    bool IsChildrenChanged() const noexcept { return m_childrenChanged; }
    bool IsWrittenWithParent() const noexcept { return m_writtenWithParent; }
    bool IsNotInFile() const noexcept { return m_notInFile; }
    uint32_t GetChildCapacity() const noexcept { return m_capacity; }
    // True when `node` is this node or lies below it.
    bool IsAncestorOf(const CXMLElementBase* node) const noexcept;

    // ---- where the edits came from (see the top) ----
    // Modified itself through the tree.
    bool IsModifiedThroughTree() const noexcept { return m_treeEdited; }
    // Modified through the tree, or a child deleted through it.
    bool IsTreeEdited() const noexcept { return m_treeEdited || m_childrenChanged; }
    // Forgets deleted children once the bytes between the children are up to date.
    void ClearChildrenChanged() noexcept { m_childrenChanged = false; }
    // Marked by a raw byte edit (or holding the bytes of a deleted child that was).
    bool IsRawEdited() const noexcept { return m_rawEdited; }
    // Modified only by a class while a parser run read the tree (no edit through the tree
    // on it or below it since).
    bool IsMadeAtRead() const noexcept { return m_madeAtRead; }
    // The node's own modification with its origins, kept across a read that fails and must
    // leave the node as it was (Construct clears them).
    struct SModification {
        bool modified, childrenChanged, treeEdited, rawEdited, madeAtRead;
    };
    SModification GetModification() const noexcept {
        return {m_modified, m_childrenChanged, m_treeEdited, m_rawEdited, m_madeAtRead};
    }
    // Puts a kept modification back on an ended node; a node dirty again tells its parent.
    void RestoreModification(const SModification& modification);

    // ---- content the tree does not hold ----
    // The last read of the node found content that its class keeps no object for: text in
    // an element without text (content kind 0, white space aside), an element inside a
    // text-only element, or a comment or a processing instruction. Those bytes are in the text only, so the writer keeps the node's
    // old content bytes around what the tree writes (see XMLFileOutput.h), a text-only
    // node refuses to have its text changed, and children are not deleted from it through
    // the tree. Set by the parser; cleared when the node is constructed again or cleared.
    bool HoldsContentNotInTree() const noexcept { return m_contentNotInTree; }
    void SetHoldsContentNotInTree() noexcept { m_contentNotInTree = true; }
    // The raw edits that marked this node are undone: the mark goes, and with it the
    // modification when it had no other origin (a parent is told when the node is clean).
    void ForgetRawEdit();
    // This node or a dirty node below it is tree-edited / raw-edited. Walks the dirty nodes
    // only (the lists of possibly dirty children).
    bool HoldsTreeEdit() const;
    bool HoldsRawEdit() const;
    // Not in the text yet (empty range) and made by a class at a read, with no edit through
    // the tree on it or below it: the next read that ends its parent gives it up, and the
    // class adds it again only when the text does not hold it.
    bool IsProvisional() const;

    // The children that are dirty now, as {index, child} in child order: the list of
    // possibly dirty children (see the top) says how many, and one walk back from the last
    // child finds them (dirty children are mostly the last ones), however many there are.
    void GetDirtyChildren(std::vector<std::pair<uint32_t, CXMLElementBase*>>& out);
    // True when every dirty child is listed (a check for tests; walks every child).
    bool CheckDirtyChildList() const;

protected:
    // The list of possibly dirty children (see the top). Listing moves a child from the
    // list it was in; unlisting a child that is not in this list does nothing.
    void ListDirtyChild(CXMLElementBase* child);
    void UnlistDirtyChild(CXMLElementBase* child) noexcept;
    // This node out of the list it is in; the entries of its own list forgotten.
    void LeaveDirtyLists() noexcept;
    // True when a listed child is dirty and really a child; clean or foreign entries met on
    // the way are unlisted.
    bool HasDirtyChild();
    // True when this node or a dirty node below it answers `test`.
    template <typename Test>
    bool HoldsDirty(Test test) const;
    // CopyFrom's work once both contents are held.
    bool CopyHeldContent(CXMLElementBase* source);
    // The origins cleared (with the modified flag).
    void ClearOrigins() noexcept { m_treeEdited = m_rawEdited = m_madeAtRead = false; }
    // The index of `child` searched from the end (dirty children are mostly the last ones).
    bool FindChildFromEnd(const CXMLElementBase* child, uint32_t* index) const noexcept;

    // The child array helpers shared by the classes that have children.
    void GrowChildren();
    // Recycles every child and empties the array (see CXMLElement::RemoveAllChildren).
    bool RecycleAllChildren();
    // Takes over `other`'s child array (swapping with this node's own), reparenting the
    // moved children.
    void SwapChildren(CXMLElementBase& other) noexcept;
    // Raises the document's change counter when the node has a document.
    void CountDocumentChange() noexcept;

    CXMLSource* m_document = nullptr;
    CXMLElementBase* m_parent = nullptr;
    std::unique_ptr<CXMLElementBase*[]> m_children;  // owns its children (see the top)
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    int32_t m_elementId = 0;
    bool m_suspended = false;
    bool m_modified = false;
    bool m_childModified = false;
    bool m_childrenChanged = false;
    bool m_writtenWithParent = false;
    bool m_notInFile = false;
    // Where the modification came from (see the top).
    bool m_treeEdited = false;
    bool m_rawEdited = false;
    bool m_madeAtRead = false;
    bool m_contentNotInTree = false;  // see HoldsContentNotInTree
    // The list of children that may be dirty (made on first use), the node whose list holds
    // this one, and this node's place in it.
    std::unique_ptr<std::vector<CXMLElementBase*>> m_dirtyChildren;
    CXMLElementBase* m_listedIn = nullptr;
    uint32_t m_listIndex = 0;
};

// Gives a node that is not in a tree back to CXMLMemory.
struct SXMLElementReleaser {
    void operator()(CXMLElementBase* element) const noexcept;
};
using CXMLElementHolder = std::unique_ptr<CXMLElementBase, SXMLElementReleaser>;
