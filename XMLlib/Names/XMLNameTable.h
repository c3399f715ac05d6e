// CXMLNameTable: every element name stored once and numbered, both ways.
//
// The element registry enters the names of its vocabularies under their element ids at
// start-up (SetName); the parser and elements add names they meet (GetId, Intern). A
// stored name never moves and is never removed, so the pointers the table hands out stay
// valid for the table's whole life, and two interned names are equal exactly when their
// pointers are.
//
// Storage: the names one after another, each with its NUL, in chunks that never move. The
// first chunk holds 128 UTF-16 units; a name that does not fit into the rest of the current
// chunk begins a new chunk of twice the current chunk's size, or of twice the name's size
// (NUL included) when that is more. The id array starts with 512 slots and grows to twice
// its capacity, or to id + 1 when that is more. The name map orders names by ordinal
// comparison of their 16-bit units.
//
// The global element-name table: AcquireElementNameTable takes a reference (creating the
// table for the first), ReleaseElementNameTable drops one (the last deletes the table). The
// registry holds one reference from its start-up to exit, and every constructed element
// holds one while it keeps an interned name, so a name never dangles under an element.
//
// Not thread-safe: used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

class CXMLNameTable {
public:
    static constexpr size_t kFirstChunkUnits = 128;
    static constexpr int32_t kInitialIdCapacity = 512;

    CXMLNameTable();
    ~CXMLNameTable();
    CXMLNameTable(const CXMLNameTable&) = delete;
    CXMLNameTable& operator=(const CXMLNameTable&) = delete;

    // Enters `name` under `id`. False (nothing changed) for a negative id, a null name, or an
    // id that already holds a different name; true when it holds the same name already.
    // Ids between the old count and `id` are left without a name.
    [[nodiscard]] bool SetName(const char16_t* name, int32_t id);
    [[nodiscard]] bool SetName(std::u16string_view name, int32_t id);

    // The id of a known name; an unknown name is entered under the next free id (GetCount)
    // and that id returned. -1 for a null name.
    int32_t GetId(std::u16string_view name);
    int32_t GetId(const char16_t* name);
    // The id of a known name, or -1; enters nothing.
    int32_t FindId(std::u16string_view name) const;

    // The stored copy of `name` (entered under a new id when unknown); null for a null name.
    // The pointer stays valid for the table's life.
    const char16_t* Intern(std::u16string_view name);
    const char16_t* Intern(const char16_t* name);

    // The name stored under `id`, or null (no such id or no name).
    const char16_t* GetName(int32_t id) const noexcept;

    // One more than the highest id in use (the next free id).
    int32_t GetCount() const noexcept { return m_count; }
    // Slots of the id array.
    int32_t GetIdCapacity() const noexcept { return static_cast<int32_t>(m_ids.size()); }
    // Chunks of the text store, and the size in units of the current one.
    size_t GetChunkCount() const noexcept { return m_chunks.size(); }
    size_t GetCurrentChunkUnits() const noexcept { return m_chunkUnits; }

private:
    // Appends a copy of `name` and its NUL to the store; returns the copy.
    const char16_t* Store(std::u16string_view name);
    void GrowIds(int32_t id);

    std::vector<std::unique_ptr<char16_t[]>> m_chunks;
    size_t m_chunkUnits = 0;  // size of the current chunk
    size_t m_chunkUsed = 0;  // units used in it
    std::vector<const char16_t*> m_ids;  // size = capacity; null = no name
    int32_t m_count = 0;
    std::map<std::u16string_view, int32_t> m_map;  // views into the store
};

// The global element-name table (see the top). Acquire returns it, creating it for the
// first reference; Release drops one reference and deletes it at 0 (a release without a
// reference is ignored). Get returns it without taking a reference (null when there is none).
CXMLNameTable& AcquireElementNameTable();
void ReleaseElementNameTable() noexcept;
CXMLNameTable* GetElementNameTable() noexcept;
int32_t GetElementNameTableReferences() noexcept;
