// CXMLAttributeMap: the attributes of an element, an ordered map from name to UTF-16 text.
//
// Order: names are compared ordinally, 16-bit unit by unit (unsigned; a name that is a
// prefix of another sorts first). Iteration, writing and copying follow this order, so
// attributes are written in name order, not in the order they were read or set.
//
// Keys are either owned copies (names that arrive at run time, through SetAttribute) or
// static names of the program (typed setters, CStaticName), which are never copied or
// freed. Owned names, values longer than the string's inline buffer and the map's nodes
// come from the shared small-block pools (Memory/XMLPoolAlloc.h).
//
// Pointers to a value's text (FindText, GetAttribute) stay valid until that attribute is
// set again or removed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "XMLlib/Attributes/StaticName.h"
#include "XMLlib/Memory/XMLPoolAlloc.h"

struct SXMLAttributeKey {
    const char16_t* name;  // NUL-terminated
    uint32_t length;
    bool owned;  // a pool copy this map frees; else a static name of the program
    std::u16string_view View() const noexcept { return {name, length}; }
};

// Ordinal order of the names; the owned flag takes no part. Transparent, so a name can be
// looked up as a view without building a key.
struct SXMLAttributeKeyLess {
    using is_transparent = void;
    bool operator()(const SXMLAttributeKey& a, const SXMLAttributeKey& b) const noexcept { return a.View() < b.View(); }
    bool operator()(const SXMLAttributeKey& a, std::u16string_view b) const noexcept { return a.View() < b; }
    bool operator()(std::u16string_view a, const SXMLAttributeKey& b) const noexcept { return a < b.View(); }
};

using CXMLAttributeText = std::basic_string<char16_t, std::char_traits<char16_t>, TXMLPoolAllocator<char16_t>>;

class CXMLAttributeMap {
public:
    using Map = std::map<SXMLAttributeKey, CXMLAttributeText, SXMLAttributeKeyLess,
                         TXMLPoolAllocator<std::pair<const SXMLAttributeKey, CXMLAttributeText>>>;
    using const_iterator = Map::const_iterator;

    CXMLAttributeMap() = default;
    ~CXMLAttributeMap() { Clear(); }
    CXMLAttributeMap(const CXMLAttributeMap&) = delete;
    CXMLAttributeMap& operator=(const CXMLAttributeMap&) = delete;

    const_iterator begin() const noexcept { return m_map.begin(); }
    const_iterator end() const noexcept { return m_map.end(); }
    size_t size() const noexcept { return m_map.size(); }
    bool empty() const noexcept { return m_map.empty(); }

    // The entry of `name`, or end().
    const_iterator Find(std::u16string_view name) const { return m_map.find(name); }
    // The text stored under `name`, or null when absent.
    const char16_t* FindText(std::u16string_view name) const;

    // Inserts `name` (copied into an owned pool block) with `value`, replacing an entry of
    // that name (whose key is freed). Raises CVLMemoryException when out of memory.
    void SetCopied(std::u16string_view name, std::u16string_view value);
    // Stores `value` under a static name: an existing entry keeps its key and takes the new
    // value; a new entry's key is the static name itself.
    void SetStatic(CStaticName name, std::u16string_view value);
    // Erases the entry of `name` (freeing an owned key); false when absent.
    bool Remove(std::u16string_view name);
    // Erases every entry.
    void Clear() noexcept;

private:
    Map m_map;
};
