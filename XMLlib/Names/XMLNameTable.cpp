// The element-name table and the global table's references; see XMLNameTable.h.
#include "XMLlib/Names/XMLNameTable.h"

#include <algorithm>
#include <cstring>
#include <string>

CXMLNameTable::CXMLNameTable() : m_ids(kInitialIdCapacity, nullptr) {}

CXMLNameTable::~CXMLNameTable() = default;

const char16_t* CXMLNameTable::Store(std::u16string_view name) {
    const size_t need = name.size() + 1;
    if (m_chunks.empty() || m_chunkUsed + need > m_chunkUnits) {
        // A new chunk; the rest of the old one stays unused, so stored names never move.
        size_t units = m_chunks.empty() ? kFirstChunkUnits : 2 * m_chunkUnits;
        if (units < 2 * need) units = 2 * need;
        if (m_chunks.empty() && units < kFirstChunkUnits) units = kFirstChunkUnits;
        m_chunks.push_back(std::make_unique<char16_t[]>(units));
        m_chunkUnits = units;
        m_chunkUsed = 0;
    }
    char16_t* copy = m_chunks.back().get() + m_chunkUsed;
    if (!name.empty()) std::memcpy(copy, name.data(), name.size() * sizeof(char16_t));
    copy[name.size()] = u'\0';
    m_chunkUsed += need;
    return copy;
}

void CXMLNameTable::GrowIds(int32_t id) {
    if (static_cast<size_t>(id) < m_ids.size()) return;
    size_t capacity = 2 * m_ids.size();
    if (capacity < static_cast<size_t>(id) + 1) capacity = static_cast<size_t>(id) + 1;
    m_ids.resize(capacity, nullptr);
}

bool CXMLNameTable::SetName(const char16_t* name, int32_t id) {
    if (!name) return false;
    return SetName(std::u16string_view(name), id);
}

bool CXMLNameTable::SetName(std::u16string_view name, int32_t id) {
    if (id < 0) return false;
    if (id < m_count && m_ids[static_cast<size_t>(id)])
        return name == std::u16string_view(m_ids[static_cast<size_t>(id)]);
    GrowIds(id);
    // Ids between the old count and this one stay without a name (null slots).
    if (id >= m_count) m_count = id + 1;
    // The same text may already be stored under another id; each id gets the pointer the
    // map already holds, so a name keeps one copy.
    const auto it = m_map.find(name);
    const char16_t* copy = it != m_map.end() ? it->first.data() : Store(name);
    m_ids[static_cast<size_t>(id)] = copy;
    if (it == m_map.end()) m_map.emplace(std::u16string_view(copy, name.size()), id);
    return true;
}

int32_t CXMLNameTable::FindId(std::u16string_view name) const {
    const auto it = m_map.find(name);
    return it == m_map.end() ? -1 : it->second;
}

int32_t CXMLNameTable::GetId(const char16_t* name) {
    return name ? GetId(std::u16string_view(name)) : -1;
}

int32_t CXMLNameTable::GetId(std::u16string_view name) {
    const auto it = m_map.find(name);
    if (it != m_map.end()) return it->second;
    const int32_t id = m_count;
    (void)SetName(name, id);  // a new id never holds a name
    return id;
}

const char16_t* CXMLNameTable::Intern(const char16_t* name) {
    return name ? Intern(std::u16string_view(name)) : nullptr;
}

const char16_t* CXMLNameTable::Intern(std::u16string_view name) {
    const auto it = m_map.find(name);
    if (it != m_map.end()) return it->first.data();
    return GetName(GetId(name));
}

const char16_t* CXMLNameTable::GetName(int32_t id) const noexcept {
    if (id < 0 || id >= m_count) return nullptr;
    return m_ids[static_cast<size_t>(id)];
}

namespace {

CXMLNameTable* g_nameTable = nullptr;
int32_t g_nameTableRefs = 0;

}  // namespace

CXMLNameTable& AcquireElementNameTable() {
    if (!g_nameTable) g_nameTable = new CXMLNameTable();
    ++g_nameTableRefs;
    return *g_nameTable;
}

void ReleaseElementNameTable() noexcept {
    if (g_nameTableRefs <= 0) return;
    if (--g_nameTableRefs == 0) {
        delete g_nameTable;
        g_nameTable = nullptr;
    }
}

CXMLNameTable* GetElementNameTable() noexcept {
    return g_nameTable;
}

int32_t GetElementNameTableReferences() noexcept {
    return g_nameTableRefs;
}
