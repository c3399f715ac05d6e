// The mark table: one entry per mark id, in chunks of 512 entries that never move.
//
// A loaded document holds millions of marks, created one after the other while it is
// parsed. A single array that doubles would copy the whole table at each doubling and
// touch twice the memory it needs; chunks are added as the ids reach them and stay where
// they are, so an entry's address is stable and growth costs one small allocation per 512
// ids. The capacity still grows by doubling (512 at the start), as the diagnostics report
// it; only the chunks below the highest id handed out are allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "VLLib/Source/MarkManager/MarkTypes.h"

class CMarkTable {
public:
    static constexpr uint32_t kChunkShift = 9;
    static constexpr uint32_t kChunkSize = 1u << kChunkShift;  // 512 entries

    explicit CMarkTable(uint32_t capacity) : m_capacity(capacity) { AddChunk(); }

    // Entry `id`; the id must lie below Allocated().
    SMarkEntry& operator[](size_t id) noexcept { return m_chunks[id >> kChunkShift][id & (kChunkSize - 1)]; }
    const SMarkEntry& operator[](size_t id) const noexcept {
        return m_chunks[id >> kChunkShift][id & (kChunkSize - 1)];
    }

    // The capacity as the table reports it (doubling from 512).
    uint32_t Capacity() const noexcept { return m_capacity; }
    // Ids below this have an entry.
    size_t Allocated() const noexcept { return m_chunks.size() * kChunkSize; }

    // Makes entry `id` usable (at most one past the highest id in use): adds its chunk and
    // doubles the reported capacity when the id reaches it. Raises on no memory, with
    // nothing changed.
    void MakeRoom(uint32_t id) {
        if (id >= Allocated()) AddChunk();
        if (id >= m_capacity) m_capacity *= 2;
    }

private:
    void AddChunk() { m_chunks.push_back(std::make_unique<SMarkEntry[]>(kChunkSize)); }

    std::vector<std::unique_ptr<SMarkEntry[]>> m_chunks;
    uint32_t m_capacity;
};
