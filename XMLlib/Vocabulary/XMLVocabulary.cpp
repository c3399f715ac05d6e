// The element-name map; see XMLVocabulary.h.
#include "XMLlib/Vocabulary/XMLVocabulary.h"

bool CXMLVocabulary::Add(std::u16string_view name, EContentKind kind, const SRuntimeClass* runtimeClass,
                         int32_t elementId, bool enabled) {
    // Empty and already-present names are refused, so the first registration of a name stays in
    // force.
    if (name.empty() || m_map.find(name) != m_map.end()) return false;
    // Each descriptor lives on the heap behind its own unique_ptr. Its address stays the same when
    // the map grows, which is why callers may keep the pointer.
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
    // Only this vocabulary's own "default element" is the fallback; with neither entry the result
    // is null.
    if (const SElementDescriptor* d = Find(name)) return d;
    return GetDefault();
}

void CXMLVocabulary::ForEach(const std::function<void(std::u16string_view, const SElementDescriptor&)>& f) const {
    // Entries are visited in the map's key order.
    for (const auto& [name, d] : m_map) f(name, *d);
}

bool CXMLVocabulary::AddNamespace(std::string_view prefix, std::string_view uri) {
    // Both directions are checked before anything is inserted, so the two maps stay mirrors: each
    // prefix has one uri and each uri one prefix.
    if (prefix.empty() || uri.empty() || m_namespaces.find(prefix) != m_namespaces.end() ||
        m_prefixes.find(uri) != m_prefixes.end())
        return false;
    m_namespaces.emplace(std::string(prefix), std::string(uri));
    m_prefixes.emplace(std::string(uri), std::string(prefix));
    return true;
}

const std::string* CXMLVocabulary::FindNamespace(std::string_view prefix) const {
    const auto it = m_namespaces.find(prefix);
    // The returned pointer points into the map, and stays valid until Clear or destruction.
    return it == m_namespaces.end() ? nullptr : &it->second;
}

const std::string* CXMLVocabulary::FindPrefix(std::string_view uri) const {
    const auto it = m_prefixes.find(uri);
    return it == m_prefixes.end() ? nullptr : &it->second;
}
