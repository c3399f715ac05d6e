// The issue definitions of an annotations document: each names an issue a reviewer can
// raise and carries the colours in which passages with that issue are highlighted.
//
// COOVtxIssueDef ("vtx:issue-def", id 11, empty). Attributes, compared in this order:
//   vtx:last-modified    date-time, cleared
//   vtx:last-used        date-time, cleared
//   vtx:name             text; the key of the parent's name index (SetVtxName)
//   vtx:text-color       colour 0x00BBGGRR, default 0 (black)
//   vtx:times-used       int, 0
//   vtx:visible          bool, false
//   fo:background-color  colour, default 1 (transparent)
//
// COOVtxIssueDefs ("vtx:issue-defs", id 12, elements): holds the definitions, with an index
// of its vtx:issue-def children by vtx:name compared without regard to letter case. A
// definition without a name is indexed under the empty name: it is the default definition,
// the one an issue without a name refers to. The index (Vtx/ChildIndex.h) owns its keys,
// follows every insertion, rename (SetVtxName, and the EndLoad of a definition read again)
// and removal, and takes entries out by element identity; of several definitions whose
// names differ only in case, the first in child order is the one found, through the index
// and by a search alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "XMLlib/Attributes/TypedAttributes.h"
#include "document/Vtx/ChildIndex.h"
#include "document/Vtx/NoCase.h"

class COOVtxIssueDef : public TTypedAttributes<COOVtxIssueDef> {
    RUNTIME_CLASS_DECLARE(COOVtxIssueDef)
public:
    static constexpr int32_t kElementId = 11;

    COOVtxIssueDef() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxIssueDef>> AttributeRows() noexcept;

    // vtx:name through SetVtxName; the rows; other names to the base.
    bool SetAttribute(const char16_t* name, const char16_t* value) override;
    // The base EndLoad; a definition of a vtx:issue-defs is then indexed under its name.
    bool EndLoad(uint32_t endPosition) override;

    // Marks modified, stores the name and, under a vtx:issue-defs, moves its index entry
    // to the new name; false for a null text.
    virtual bool SetVtxName(const char16_t* text);
    bool SetVtxTextColor(const char16_t* t) { return SetColorAttribute(*this, u"vtx:text-color", t, m_textColor); }
    bool SetFoBackgroundColor(const char16_t* t) {
        return SetColorAttribute(*this, u"fo:background-color", t, m_backgroundColor);
    }
    // The value and its text: "transparent" for 1, else "#rrggbb" (lowercase).
    bool SetVtxTextColorValue(uint32_t v) { return SetColorAttributeValue(*this, u"vtx:text-color", v, m_textColor); }
    bool SetFoBackgroundColorValue(uint32_t v) {
        return SetColorAttributeValue(*this, u"fo:background-color", v, m_backgroundColor);
    }

    // vtx:name, "" when absent.
    std::u16string_view GetVtxName() const;
    // vtx:name equals `name` without regard to case.
    bool HasName(std::u16string_view name) const { return EqualsNoCase(GetVtxName(), name); }

    CXMLDateTime m_lastModified;
    CXMLDateTime m_lastUsed;
    uint32_t m_textColor = 0;
    int32_t m_timesUsed = 0;
    bool m_visible = false;
    uint32_t m_backgroundColor = kColorTransparent;

private:
    void Reindex();
};

class COOVtxIssueDefs : public CXMLAttributesElement {
    RUNTIME_CLASS_DECLARE(COOVtxIssueDefs)
public:
    static constexpr int32_t kElementId = 12;

    COOVtxIssueDefs() = default;
    // Empties the index, then lets every child go.
    ~COOVtxIssueDefs() override;

    // Empties the index, then the base Clear.
    void Clear() override;
    bool OnPostChildInsertion(uint32_t index) override;
    bool OnPreChildRemoval(uint32_t index) override;
    bool RemoveAllChildren() override;
    // The clone takes the children, so both indexes are rebuilt from their children.
    CXMLElementBase* CloneTakingContent() override;

    // With `useIndex`, the definition indexed under `name` (case ignored); without, a
    // depth-first search of the subtree (CXMLIter, under the tree lock) for the first
    // vtx:issue-def bearing the name. Null when none.
    COOVtxIssueDef* FindLocalIssueDef(std::u16string_view name, bool useIndex);
    // Null when this element belongs to no document; otherwise FindLocalIssueDef.
    COOVtxIssueDef* FindIssueDef(std::u16string_view name, bool useIndex);

    // The index operations behind the notices: AddToIndex enters a definition child under
    // its current name (also after a rename); RemoveFromIndex takes it out (its name passes
    // to the next child of that name). Children only; anything else is ignored.
    void AddToIndex(COOVtxIssueDef* issueDef);
    void RemoveFromIndex(COOVtxIssueDef* issueDef);

    size_t GetIndexSize() const noexcept { return m_index.Size(); }
    // The index holds exactly what a fresh one built from the children would (tests).
    bool IndexMatchesChildren() { return m_index.Matches(this); }

private:
    struct SNameOf {
        static bool Get(CXMLElementBase* child, std::u16string* key);
    };
    TChildIndex<std::u16string, std::u16string_view, SNoCaseLess, SNameOf> m_index;
    bool m_removingAll = false;
};
