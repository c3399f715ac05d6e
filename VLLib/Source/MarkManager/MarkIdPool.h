// The free-id pool of the mark manager: ids given back by DeleteMark, handed out again
// lowest first so that the mark table stays dense.
//
// One growable bitmap covers every id ever returned (a set bit means "free"), with a
// summary bitmap above it (bit w set when word w holds a free id) and a scan start below
// which no free id lies. Taking the lowest free id costs a scan of summary words from the
// scan start; returning an id is O(1). Tearing down a tree of a million marks therefore
// costs a million O(1) steps, where a sorted list of free ids would cost O(n^2) moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CMarkIdPool {
public:
    CMarkIdPool() = default;

    // Removes and returns the lowest free id, or -1 when no id is free.
    [[nodiscard]] int32_t Take();
    // Makes room for `id` in the bitmap, so that releasing it later allocates nothing (ids
    // are released on paths that must not fail, such as destructors). Raises
    // std::bad_alloc, changing nothing, when there is no memory.
    void Reserve(uint32_t id);
    // Makes `id` free again. Returning an id that is already free changes nothing. Allocates
    // only for an id that was never reserved.
    void Release(uint32_t id);

    [[nodiscard]] bool IsFree(uint32_t id) const noexcept;
    [[nodiscard]] size_t FreeCount() const noexcept { return m_freeCount; }

private:
    std::vector<uint64_t> m_words;  // bit (id % 64) of word (id / 64): id is free
    std::vector<uint64_t> m_summary;  // bit (w % 64) of summary word (w / 64): word w is not 0
    size_t m_scanStart = 0;  // no summary word below this one has a bit set
    size_t m_freeCount = 0;
};
