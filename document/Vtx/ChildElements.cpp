// Fixed children of the vtx: containers; see ChildElements.h.
#include "document/Vtx/ChildElements.h"

#include "XMLlib/Tree/Inserters.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "document/Registry/ElementRegistry.h"

CXMLElementBase* FindChildElement(const CXMLElementBase* parent, std::u16string_view name, const SRuntimeClass* rc,
                                  uint32_t* index, uint32_t from) {
    if (!parent) return nullptr;
    const int32_t count = parent->GetChildCount();
    // The scan starts at `from`, so a caller can resume after a previous match by passing its
    // index plus one; a `from` at or past the child count finds nothing.
    for (int32_t i = static_cast<int32_t>(from); i < count; ++i) {
        CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(i));
        const char16_t* childName = child ? child->GetName() : nullptr;
        // A child must match both the name and the class (IsKindOf also accepts derived classes);
        // a null child, or one without a name, is skipped.
        if (childName && std::u16string_view(childName) == name && child->IsKindOf(rc)) {
            if (index) *index = static_cast<uint32_t>(i);
            return child;
        }
    }
    return nullptr;
}

CXMLElementBase* InsertNewChild(CXMLElementBase* parent, const char16_t* name, uint32_t at) {
    if (!parent) return nullptr;
    CXMLInsertOne inserter(name, &DocumentVocabulary());
    CXMLElementBase* created = nullptr;
    // Null when the vocabulary has no class for `name` or when the parent refuses the insertion.
    if (!inserter.HasClass() || !parent->InsertAt(at, inserter, &created)) return nullptr;
    return created;
}
