// The issue definitions and their name index; see IssueDefs.h.
#include "document/Vtx/IssueDefs.h"

#include "document/Vtx/XMLIter.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxIssueDef, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxIssueDefs, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOVtxIssueDef>;
// The rows cover only the typed attributes held in members; vtx:name has no row and is kept as
// attribute text, read back through FindAttributeText.
constexpr Row kRows[] = {
    Row::DateTime(u"vtx:last-modified", &COOVtxIssueDef::m_lastModified),
    Row::DateTime(u"vtx:last-used", &COOVtxIssueDef::m_lastUsed),
    Row::Color(u"vtx:text-color", &COOVtxIssueDef::m_textColor, 0),
    Row::Int(u"vtx:times-used", &COOVtxIssueDef::m_timesUsed, 0),
    Row::Bool(u"vtx:visible", &COOVtxIssueDef::m_visible, false),
    Row::Color(u"fo:background-color", &COOVtxIssueDef::m_backgroundColor, kColorTransparent),
};
}  // namespace

// ---- COOVtxIssueDef ----

std::span<const TAttributeRow<COOVtxIssueDef>> COOVtxIssueDef::AttributeRows() noexcept {
    return kRows;
}

bool COOVtxIssueDef::SetAttribute(const char16_t* name, const char16_t* value) {
    // vtx:name goes through SetVtxName so that the parent's name index follows the change; a null
    // name or value falls through to the base.
    if (name && value && std::u16string_view(name) == u"vtx:name") return SetVtxName(value);
    return TTypedAttributes::SetAttribute(name, value);
}

std::u16string_view COOVtxIssueDef::GetVtxName() const {
    const char16_t* name = FindAttributeText(u"vtx:name");
    return name ? std::u16string_view(name) : std::u16string_view();
}

void COOVtxIssueDef::Reindex() {
    // Only a COOVtxIssueDefs parent keeps an index, and AddToIndex there also checks that this
    // definition is still one of its children.
    CXMLElementBase* parent = GetParent();
    if (parent && parent->IsKindOf(RUNTIME_CLASS(COOVtxIssueDefs)))
        static_cast<COOVtxIssueDefs*>(parent)->AddToIndex(this);
}

bool COOVtxIssueDef::SetVtxName(const char16_t* text) {
    if (!SetTextAttribute(*this, u"vtx:name", text)) return false;
    Reindex();
    return true;
}

bool COOVtxIssueDef::EndLoad(uint32_t endPosition) {
    if (!TTypedAttributes::EndLoad(endPosition)) return false;
    // Read again (its attributes cleared and set anew): the index follows its name.
    Reindex();
    return true;
}

// ---- COOVtxIssueDefs ----

bool COOVtxIssueDefs::SNameOf::Get(CXMLElementBase* child, std::u16string* key) {
    // The key is a copy of the stored name, so the index owns it; a definition without vtx:name
    // yields the empty key, the default definition.
    if (!child || !child->IsKindOf(RUNTIME_CLASS(COOVtxIssueDef))) return false;
    *key = static_cast<COOVtxIssueDef*>(child)->GetVtxName();
    return true;
}

COOVtxIssueDefs::~COOVtxIssueDefs() {
    m_index.Clear();
    // The index is emptied and m_removingAll set first, so OnPreChildRemoval skips Remove, whose
    // Refill would rescan the remaining children for every departing child.
    m_removingAll = true;
    // Anything thrown while the children go is swallowed, since no exception may leave the
    // destructor.
    try {
        CXMLAttributesElement::RemoveAllChildren();
    } catch (...) {}
}

void COOVtxIssueDefs::Clear() {
    m_index.Clear();
    CXMLAttributesElement::Clear();
}

bool COOVtxIssueDefs::RemoveAllChildren() {
    m_index.Clear();
    m_removingAll = true;
    const bool removed = CXMLAttributesElement::RemoveAllChildren();
    // The flag is reset so that later single removals update the index again.
    m_removingAll = false;
    // Children a refusal kept are indexed again.
    if (GetChildCount() > 0) m_index.Rebuild(this);
    return removed;
}

bool COOVtxIssueDefs::OnPostChildInsertion(uint32_t index) {
    CXMLElementBase* child = GetChild(index);
    // Passing the known position spares Add a FindChild search when another child already holds
    // the name.
    if (child && child->IsKindOf(RUNTIME_CLASS(COOVtxIssueDef))) m_index.Place(this, child, index);
    return true;
}

bool COOVtxIssueDefs::OnPreChildRemoval(uint32_t index) {
    // During a bulk removal the index was already emptied, so there is nothing to take out.
    if (m_removingAll) return true;
    CXMLElementBase* child = GetChild(index);
    if (child) m_index.Remove(this, child);
    return true;
}

CXMLElementBase* COOVtxIssueDefs::CloneTakingContent() {
    CXMLElementBase* clone = CXMLAttributesElement::CloneTakingContent();
    // After the base call the clone holds the children, so this element's entries may name
    // children it lost; both indexes are rebuilt from the children each now has.
    m_index.Rebuild(this);
    if (clone && clone->IsKindOf(RUNTIME_CLASS(COOVtxIssueDefs)))
        static_cast<COOVtxIssueDefs*>(clone)->m_index.Rebuild(clone);
    return clone;
}

void COOVtxIssueDefs::AddToIndex(COOVtxIssueDef* issueDef) {
    // A child only: a definition taken out and kept may still point here as its parent.
    uint32_t index = 0;
    if (issueDef && FindChild(issueDef, &index)) m_index.Place(this, issueDef, index);
}

void COOVtxIssueDefs::RemoveFromIndex(COOVtxIssueDef* issueDef) {
    if (issueDef) m_index.Remove(this, issueDef);
}

COOVtxIssueDef* COOVtxIssueDefs::FindLocalIssueDef(std::u16string_view name, bool useIndex) {
    // Find checks that the indexed child still bears the name and rebuilds once if it does not;
    // the other path walks the subtree in order.
    if (useIndex) return static_cast<COOVtxIssueDef*>(m_index.Find(this, name));
    CXMLIter<COOVtxIssueDef> it(this);
    while (COOVtxIssueDef* def = it.Next())
        if (def->HasName(name)) return def;
    return nullptr;
}

COOVtxIssueDef* COOVtxIssueDefs::FindIssueDef(std::u16string_view name, bool useIndex) {
    // A detached issue-defs finds nothing, even when it has children.
    if (!GetDocument()) return nullptr;
    return FindLocalIssueDef(name, useIndex);
}
