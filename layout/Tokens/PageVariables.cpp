// Text variables page by page: see PageVariables.h.
#include "layout/Tokens/PageVariables.h"

void COPPageVariables::Set(std::u16string_view name, std::u16string_view value, int32_t page) {
    // A new name gets the next free id, the current size of m_values, so ids always index
    // m_values.
    auto [it, added] = m_names.try_emplace(std::u16string(name), static_cast<int32_t>(m_values.size()));
    // A new id gets its own empty page map, keeping m_values one entry per interned name.
    if (added) m_values.emplace_back();
    std::map<int32_t, std::u16string>& pages = m_values[static_cast<size_t>(it->second)];
    auto entry = pages.find(page);
    if (entry == pages.end()) {
        pages.emplace(page, std::u16string(value));
    } else if (entry->second != value) {
        entry->second.assign(value);
    }
}

std::u16string COPPageVariables::Get(std::u16string_view name, int32_t page, bool* found) const {
    if (found) *found = false;
    auto it = m_names.find(std::u16string(name));
    if (it == m_names.end()) return {};
    const std::map<int32_t, std::u16string>& pages = m_values[static_cast<size_t>(it->second)];
    // upper_bound finds the first page above `page`; the entry before it is the highest page not
    // above it. With values on pages 2 and 5, page 4 reads page 2's value.
    auto entry = pages.upper_bound(page);
    // No entry at or before `page`: empty, with `found` left false.
    if (entry == pages.begin()) return {};
    --entry;
    if (found) *found = true;
    return entry->second;
}

void COPPageVariables::ForgetFrom(int32_t page) {
    // Names stay interned and keep their ids; only their page entries from `page` on are dropped.
    for (auto& pages : m_values) pages.erase(pages.lower_bound(page), pages.end());
}

// Both containers are emptied together so that no id outlives its page map.
void COPPageVariables::Clear() {
    m_names.clear();
    m_values.clear();
}
