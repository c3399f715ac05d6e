// TChildIndex: an index of an element's children by a key that the children carry in an
// attribute (an issue definition's vtx:name, a quick issue's vtx:issue-name or
// vtx:assigned-key), kept by the parent from its child notices.
//
// What it promises, whatever sequence of insertions, renames and removals the parent
// reports:
//   - it owns its keys (copies), and never keeps a pointer to a caller's text;
//   - every entry names a current child that bears the entry's key, and for each key the
//     FIRST such child in child order, so a lookup through the index finds what a search
//     of the children in order finds;
//   - entries are taken out by element identity: a child that goes (or is renamed) leaves
//     no entry behind, and another child bearing the same key takes the key over.
// The parent calls Place on an insertion notice and after a child's key changed, Remove on
// a removal notice (before the child goes), Clear when it empties or goes away.
//
// KeyOf is a type with
//     static bool Get(CXMLElementBase* child, Key* key);   // false: not an indexed child
// and Less orders keys (equal = neither less), transparent for lookups by KeyView.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "XMLlib/Tree/XMLElementBase.h"

template <typename Key, typename KeyView, typename Less, typename KeyOf>
class TChildIndex {
public:
    static constexpr uint32_t kUnknownIndex = 0xFFFFFFFFu;

    void Clear() noexcept { m_map.clear(); }
    size_t Size() const noexcept { return m_map.size(); }

    // `child` (a child of `parent`, at `index` when known) is indexed under its current key;
    // the keys it held before are handed to the next children that bear them.
    void Place(CXMLElementBase* parent, CXMLElementBase* child, uint32_t index = kUnknownIndex) {
        Key key{};
        const bool keyed = KeyOf::Get(child, &key);
        for (const Key& old : Erase(child))
            if (!keyed || !Equal(old, key)) Refill(parent, old, nullptr);
        if (keyed) Add(parent, child, key, index);
    }

    // `child` is about to leave `parent`: its entries go, and each of its keys passes to the
    // first other child that bears it.
    void Remove(CXMLElementBase* parent, const CXMLElementBase* child) {
        for (const Key& old : Erase(child)) Refill(parent, old, child);
    }

    // The child indexed under `key`, or null. An entry whose child no longer bears the key
    // (changed without a notice) makes the index rebuild itself from the children first.
    CXMLElementBase* Find(CXMLElementBase* parent, const KeyView& key) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto it = m_map.find(key);
            if (it == m_map.end()) return nullptr;
            Key held{};
            if (KeyOf::Get(it->second, &held) && Equal(held, it->first)) return it->second;
            Rebuild(parent);
        }
        return nullptr;
    }

    // Builds the index afresh from the children, first bearer of each key winning.
    void Rebuild(CXMLElementBase* parent) {
        m_map.clear();
        const int32_t count = parent->GetChildCount();
        for (int32_t i = 0; i < count; ++i) {
            CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(i));
            Key key{};
            if (child && KeyOf::Get(child, &key) && m_map.find(key) == m_map.end()) m_map.emplace(key, child);
        }
    }

    // True when the index holds exactly what Rebuild would make (a check for tests).
    bool Matches(CXMLElementBase* parent) const {
        TChildIndex fresh;
        fresh.Rebuild(parent);
        if (fresh.m_map.size() != m_map.size()) return false;
        for (const auto& [key, child] : fresh.m_map) {
            const auto it = m_map.find(key);
            if (it == m_map.end() || it->second != child) return false;
        }
        return true;
    }

private:
    static bool Equal(const Key& a, const Key& b) { return !Less()(a, b) && !Less()(b, a); }

    // Erases every entry naming `child`; their keys.
    std::vector<Key> Erase(const CXMLElementBase* child) {
        std::vector<Key> keys;
        for (auto it = m_map.begin(); it != m_map.end();) {
            if (it->second == child) {
                keys.push_back(it->first);
                it = m_map.erase(it);
            } else {
                ++it;
            }
        }
        return keys;
    }

    // Enters `child` under `key` unless a child before it bears the key already.
    void Add(CXMLElementBase* parent, CXMLElementBase* child, const Key& key, uint32_t index) {
        const auto it = m_map.find(key);
        if (it == m_map.end()) {
            m_map.emplace(key, child);
            return;
        }
        if (it->second == child) return;
        uint32_t held = 0;
        if (index == kUnknownIndex && !parent->FindChild(child, &index)) return;
        if (parent->FindChild(it->second, &held) && held < index) return;
        m_map.erase(it);
        m_map.emplace(key, child);
    }

    // The entry of `key` names the first child other than `except` that bears it, or goes.
    void Refill(CXMLElementBase* parent, const Key& key, const CXMLElementBase* except) {
        m_map.erase(key);
        const int32_t count = parent->GetChildCount();
        for (int32_t i = 0; i < count; ++i) {
            CXMLElementBase* child = parent->GetChild(static_cast<uint32_t>(i));
            Key held{};
            if (child && child != except && KeyOf::Get(child, &held) && Equal(held, key)) {
                m_map.emplace(held, child);
                return;
            }
        }
    }

    std::map<Key, CXMLElementBase*, Less> m_map;  // children; not owned
};
