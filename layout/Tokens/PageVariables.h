// COPPageVariables: the values of text variables page by page, as the layout meets
// text:variable-set fields.
//
// Names are interned once (the table owns a copy of each); every name keeps one value per
// page. A value set on a page stays in force on the following pages until another page
// sets the name again, so reading a name on a page answers the value of the highest page at
// or before it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class COPPageVariables {
public:
    // Keeps `value` for `name` on `page`: an equal value is left alone, a different one
    // replaces it, a missing entry is added.
    void Set(std::u16string_view name, std::u16string_view value, int32_t page);
    // The value of the entry with that name on the highest page not above `page`; empty
    // when there is none. `found` (may be null) tells an empty value from none.
    std::u16string Get(std::u16string_view name, int32_t page, bool* found = nullptr) const;
    // Forgets the values of the pages from `page` on (they are laid out again).
    void ForgetFrom(int32_t page);
    void Clear();
    // Distinct names interned (tests).
    size_t GetNameCount() const noexcept { return m_names.size(); }

private:
    // Name -> its id, and per id the values by page.
    std::unordered_map<std::u16string, int32_t> m_names;
    std::vector<std::map<int32_t, std::u16string>> m_values;
};
