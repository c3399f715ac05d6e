// Quick issues: issue names a reviewer has bound to key numbers, so that a key raises the
// issue at once.
//
// COOVtxQuickIssue ("vtx:quick-issue", id 16, empty):
//   vtx:assigned-key  int, 0 (SetVtxAssignedKey)
//   vtx:issue-name    text (SetVtxIssueName)
//
// COOVtxQuickIssues ("vtx:quick-issues", id 17, elements): holds them, with two indexes of
// its vtx:quick-issue children: by vtx:issue-name without regard to letter case, and by
// vtx:assigned-key. Both follow every insertion, removal and change of either attribute
// (the setters, and the EndLoad of a quick issue read again), own their keys and take
// entries out by element identity (Vtx/ChildIndex.h): a quick issue that goes leaves no
// entry behind, and when several share a name or a key, the first in child order is the
// one found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "document/Vtx/ChildIndex.h"
#include "document/Vtx/NoCase.h"

class COOVtxQuickIssue : public TTypedAttributes<COOVtxQuickIssue> {
    RUNTIME_CLASS_DECLARE(COOVtxQuickIssue)
public:
    static constexpr int32_t kElementId = 16;

    COOVtxQuickIssue() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxQuickIssue>> AttributeRows() noexcept;

    // vtx:assigned-key and vtx:issue-name through their setters; others to the base.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    // The base EndLoad; a quick issue of a vtx:quick-issues is then indexed afresh.
    bool EndLoad(uint32_t endPosition) override;

    // Each marks modified, stores the value and the text, and moves the quick issue's
    // index entries under a vtx:quick-issues; false for a null text.
    bool SetVtxIssueName(const char16_t* text);
    bool SetVtxAssignedKey(const char16_t* text);
    bool SetVtxAssignedKeyValue(int32_t key);

    // vtx:issue-name, "" when absent.
    std::u16string_view GetIssueName() const;
    bool HasIssueName(std::u16string_view name) const { return EqualsNoCase(GetIssueName(), name); }

    int32_t m_assignedKey = 0;

private:
    void Reindex();
};

class COOVtxQuickIssues : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOVtxQuickIssues)
public:
    static constexpr int32_t kElementId = 17;

    COOVtxQuickIssues() = default;
    // Empties both indexes, then lets every child go.
    ~COOVtxQuickIssues() override;

    // Empties both indexes, then the base Clear.
    void Clear() override;
    bool OnPostChildInsertion(uint32_t index) override;
    bool OnPreChildRemoval(uint32_t index) override;
    bool RemoveAllChildren() override;
    CXMLElementBase* CloneTakingContent() override;

    // With `useIndex`, the quick issue indexed under `name` (case ignored); without, a
    // depth-first search of the subtree (CXMLIter, under the tree lock) for the first
    // quick issue bearing the name. Null when none.
    COOVtxQuickIssue* FindQuickIssue(std::u16string_view name, bool useIndex);
    // The quick issue indexed under `key`, or null.
    COOVtxQuickIssue* FindQuickIssueByKey(int32_t key);

    // The index operations behind the notices (children only; anything else is ignored).
    bool AddToIndex(COOVtxQuickIssue* quickIssue);
    bool RemoveFromIndex(COOVtxQuickIssue* quickIssue);

    size_t GetNameIndexSize() const noexcept { return m_names.Size(); }
    size_t GetKeyIndexSize() const noexcept { return m_keys.Size(); }
    // Both indexes hold exactly what fresh ones built from the children would (tests).
    bool IndexesMatchChildren() { return m_names.Matches(this) && m_keys.Matches(this); }

private:
    struct SNameOf {
        static bool Get(CXMLElementBase* child, std::u16string* key);
    };
    struct SKeyOf {
        static bool Get(CXMLElementBase* child, int32_t* key);
    };
    void ClearIndexes() noexcept;
    void RebuildIndexes();

    TChildIndex<std::u16string, std::u16string_view, SNoCaseLess, SNameOf> m_names;
    TChildIndex<int32_t, int32_t, std::less<int32_t>, SKeyOf> m_keys;
    bool m_removingAll = false;
};
