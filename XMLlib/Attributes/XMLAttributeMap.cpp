// The attribute map's owned keys; see XMLAttributeMap.h.
#include "XMLlib/Attributes/XMLAttributeMap.h"

#include <cstring>

namespace {

// An owned name's block holds its units and a NUL, so a 3-unit name takes (3 + 1) * 2 = 8 bytes.
size_t OwnedNameBytes(size_t length) {
    return (length + 1) * sizeof(char16_t);
}

void FreeKey(const SXMLAttributeKey& key) noexcept {
    // Static names are left alone, and an owned name goes back with the same size it was taken
    // with in SetCopied.
    if (key.owned) XMLPoolGiveBack(const_cast<char16_t*>(key.name), OwnedNameBytes(key.length));
}

}  // namespace

const char16_t* CXMLAttributeMap::FindText(std::u16string_view name) const {
    const auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : it->second.c_str();
}

void CXMLAttributeMap::SetCopied(std::u16string_view name, std::u16string_view value) {
    // Removed first because emplace leaves an existing entry untouched; this also frees the old
    // owned key.
    Remove(name);
    auto* copy = static_cast<char16_t*>(XMLPoolTake(OwnedNameBytes(name.size())));
    // An empty view may carry a null data pointer, so the copy is skipped and the block holds only
    // the NUL.
    if (!name.empty()) std::memcpy(copy, name.data(), name.size() * sizeof(char16_t));
    copy[name.size()] = u'\0';
    const SXMLAttributeKey key{copy, static_cast<uint32_t>(name.size()), true};
    try {
        m_map.emplace(key, CXMLAttributeText(value.begin(), value.end()));
    } catch (...) {
        FreeKey(key);
        throw;
    }
}

void CXMLAttributeMap::SetStatic(CStaticName name, std::u16string_view value) {
    const auto it = m_map.find(name.view());
    if (it != m_map.end()) {
        it->second.assign(value.begin(), value.end());
        return;
    }
    m_map.emplace(SXMLAttributeKey{name.c_str(), static_cast<uint32_t>(name.size()), false},
                  CXMLAttributeText(value.begin(), value.end()));
}

bool CXMLAttributeMap::Remove(std::u16string_view name) {
    const auto it = m_map.find(name);
    if (it == m_map.end()) return false;
    // The key is copied out because erase destroys the node, and the name is freed only after the
    // entry has left the map.
    const SXMLAttributeKey key = it->first;
    m_map.erase(it);
    FreeKey(key);
    return true;
}

void CXMLAttributeMap::Clear() noexcept {
    for (const auto& entry : m_map) FreeKey(entry.first);
    m_map.clear();
}
