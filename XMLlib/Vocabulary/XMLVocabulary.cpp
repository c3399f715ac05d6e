// The element-name map; see XMLVocabulary.h.
#include "XMLlib/Vocabulary/XMLVocabulary.h"

bool CXMLVocabulary::Add(std::u16string_view name, EContentKind kind, const SRuntimeClass* runtimeClass,
                         int32_t elementId, bool enabled) {
    if (name.empty() || m_map.find(name) != m_map.end()) return false;
    auto d = std::make_unique<SElementDescriptor>();
    d->kind = kind;
    d->enabled = enabled;
    d->runtimeClass = runtimeClass;
    d->elementId = elementId;
    m_map.emplace(std::u16string(name), std::move(d));
    return true;
}

const SElementDescriptor* CXMLVocabulary::Find(std::u16string_view name) const {
    const auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : it->second.get();
}

const SElementDescriptor* CXMLVocabulary::FindOrDefault(std::u16string_view name) const {
    if (const SElementDescriptor* d = Find(name)) return d;
    return GetDefault();
}

void CXMLVocabulary::ForEach(const std::function<void(std::u16string_view, const SElementDescriptor&)>& f) const {
    for (const auto& [name, d] : m_map) f(name, *d);
}
