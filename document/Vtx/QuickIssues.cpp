// Quick issues and their two indexes; see QuickIssues.h.
#include "document/Vtx/QuickIssues.h"

#include "document/Vtx/XMLIter.h"

RUNTIME_CLASS_IMPLEMENT(COOVtxQuickIssue, CXMLAttributesElement)
RUNTIME_CLASS_IMPLEMENT(COOVtxQuickIssues, CXMLAttributesElement)

namespace {
using Row = TAttributeRow<COOVtxQuickIssue>;
// vtx:assigned-key is also kept in m_assignedKey and keys the parent's key index; vtx:issue-name
// is kept as text only and keys the name index.
constexpr Row kRows[] = {
    Row::Int(u"vtx:assigned-key", &COOVtxQuickIssue::m_assignedKey, 0),
    Row::Text(u"vtx:issue-name"),
};
}  // namespace

// ---- COOVtxQuickIssue ----

std::span<const TAttributeRow<COOVtxQuickIssue>> COOVtxQuickIssue::AttributeRows() noexcept {
    return kRows;
}

bool COOVtxQuickIssue::SetAttribute(const char16_t* name, const char16_t* value) {
    if (name && value) {
        const std::u16string_view n(name);
        // Both indexed attributes go through their setters so that the parent's two indexes
        // follow; a null name or value, and every other name, goes to the base.
        if (n == u"vtx:assigned-key") return SetVtxAssignedKey(value);
        if (n == u"vtx:issue-name") return SetVtxIssueName(value);
    }
    return TTypedAttributes::SetAttribute(name, value);
}

std::u16string_view COOVtxQuickIssue::GetIssueName() const {
    const char16_t* name = FindAttributeText(u"vtx:issue-name");
    return name ? std::u16string_view(name) : std::u16string_view();
}

void COOVtxQuickIssue::Reindex() {
    // Reindex places the quick issue in both indexes; for an index whose key did not change, Place
    // takes the entry out and enters the same child again.
    CXMLElementBase* parent = GetParent();
    if (parent && parent->IsKindOf(RUNTIME_CLASS(COOVtxQuickIssues)))
        static_cast<COOVtxQuickIssues*>(parent)->AddToIndex(this);
}

// A failed store leaves the indexes untouched; after a success the old name passes to the next
// child that bears it.
bool COOVtxQuickIssue::SetVtxIssueName(const char16_t* text) {
    if (!SetTextAttribute(*this, u"vtx:issue-name", text)) return false;
    Reindex();
    return true;
}

bool COOVtxQuickIssue::SetVtxAssignedKey(const char16_t* text) {
    if (!SetIntAttribute(*this, u"vtx:assigned-key", text, m_assignedKey)) return false;
    Reindex();
    return true;
}

bool COOVtxQuickIssue::SetVtxAssignedKeyValue(int32_t key) {
    SetIntAttributeValue(*this, u"vtx:assigned-key", key, m_assignedKey);
    // Reindexes after storing the number directly.
    Reindex();
    return true;
}

bool COOVtxQuickIssue::EndLoad(uint32_t endPosition) {
    if (!TTypedAttributes::EndLoad(endPosition)) return false;
    Reindex();
    return true;
}

// ---- COOVtxQuickIssues ----

bool COOVtxQuickIssues::SNameOf::Get(CXMLElementBase* child, std::u16string* key) {
    if (!child || !child->IsKindOf(RUNTIME_CLASS(COOVtxQuickIssue))) return false;
    *key = static_cast<COOVtxQuickIssue*>(child)->GetIssueName();
    return true;
}

bool COOVtxQuickIssues::SKeyOf::Get(CXMLElementBase* child, int32_t* key) {
    if (!child || !child->IsKindOf(RUNTIME_CLASS(COOVtxQuickIssue))) return false;
    *key = static_cast<COOVtxQuickIssue*>(child)->m_assignedKey;
    return true;
}

void COOVtxQuickIssues::ClearIndexes() noexcept {
    m_names.Clear();
    m_keys.Clear();
}

void COOVtxQuickIssues::RebuildIndexes() {
    m_names.Rebuild(this);
    m_keys.Rebuild(this);
}

COOVtxQuickIssues::~COOVtxQuickIssues() {
    // Both indexes are emptied and m_removingAll set so that the removals below skip per-child
    // index work; exceptions are swallowed, since none may leave the destructor.
    ClearIndexes();
    m_removingAll = true;
    try {
        CXMLAttributesElement::RemoveAllChildren();
    } catch (...) {}
}

void COOVtxQuickIssues::Clear() {
    ClearIndexes();
    CXMLAttributesElement::Clear();
}

bool COOVtxQuickIssues::RemoveAllChildren() {
    ClearIndexes();
    m_removingAll = true;
    const bool removed = CXMLAttributesElement::RemoveAllChildren();
    m_removingAll = false;
    // When the base refused some removals, the children it kept are indexed again.
    if (GetChildCount() > 0) RebuildIndexes();
    return removed;
}

bool COOVtxQuickIssues::OnPostChildInsertion(uint32_t index) {
    CXMLElementBase* child = GetChild(index);
    if (child && child->IsKindOf(RUNTIME_CLASS(COOVtxQuickIssue))) {
        // Both indexes get the known position, so neither has to search for the new child.
        m_names.Place(this, child, index);
        m_keys.Place(this, child, index);
    }
    return true;
}

bool COOVtxQuickIssues::OnPreChildRemoval(uint32_t index) {
    // Nothing to do during a bulk removal; both indexes were emptied beforehand.
    if (m_removingAll) return true;
    CXMLElementBase* child = GetChild(index);
    if (child) {
        m_names.Remove(this, child);
        m_keys.Remove(this, child);
    }
    return true;
}

CXMLElementBase* COOVtxQuickIssues::CloneTakingContent() {
    CXMLElementBase* clone = CXMLAttributesElement::CloneTakingContent();
    // The clone took the children, so this element's indexes and the clone's are rebuilt from the
    // children each now holds.
    RebuildIndexes();
    if (clone && clone->IsKindOf(RUNTIME_CLASS(COOVtxQuickIssues)))
        static_cast<COOVtxQuickIssues*>(clone)->RebuildIndexes();
    return clone;
}

bool COOVtxQuickIssues::AddToIndex(COOVtxQuickIssue* quickIssue) {
    // A child only: a quick issue taken out and kept may still point here as its parent.
    uint32_t index = 0;
    // Returns true also when the call is ignored: a null pointer or an element that is not a
    // child.
    if (!quickIssue || !FindChild(quickIssue, &index)) return true;
    m_names.Place(this, quickIssue, index);
    m_keys.Place(this, quickIssue, index);
    return true;
}

bool COOVtxQuickIssues::RemoveFromIndex(COOVtxQuickIssue* quickIssue) {
    if (!quickIssue) return true;
    m_names.Remove(this, quickIssue);
    m_keys.Remove(this, quickIssue);
    return true;
}

COOVtxQuickIssue* COOVtxQuickIssues::FindQuickIssue(std::u16string_view name, bool useIndex) {
    // With the index, a stale entry makes m_names rebuild once before the answer; without it,
    // CXMLIter walks the subtree for the first matching issue name.
    if (useIndex) return static_cast<COOVtxQuickIssue*>(m_names.Find(this, name));
    CXMLIter<COOVtxQuickIssue> it(this);
    while (COOVtxQuickIssue* q = it.Next())
        if (q->HasIssueName(name)) return q;
    return nullptr;
}

COOVtxQuickIssue* COOVtxQuickIssues::FindQuickIssueByKey(int32_t key) {
    // There is no search path: a number written to m_assignedKey without Reindex is caught only
    // here, when Find sees the child no longer bears the key and rebuilds m_keys.
    return static_cast<COOVtxQuickIssue*>(m_keys.Find(this, key));
}
