// Pool blocks for the engine's small strings, names and map nodes.
//
// Attribute names and values, text buffers and the nodes of the attribute maps come from
// the process-wide size-class pools (Pools/SmallBlockPools.h): requests of up to 1024
// bytes from the pool of their size class, larger ones from the heap. A block must be given
// back with the size it was taken with.
//
// Every block taken here also holds one user of the process-wide pool table, and giving
// it back drops that user. So the table lives exactly as long as some block of it is in
// use, whatever the order in which documents, recyclers and loose elements go away: no
// block can outlive its pool.
//
// Not thread-safe: the pools belong to the user-interface thread.
#pragma once

#include <cstddef>
#include <new>

// A block of `bytes` bytes (null for 0). Raises CVLMemoryException when none can be had.
[[nodiscard]] void* XMLPoolTake(size_t bytes);
// The same, but null (and nothing held) when no memory can be had.
[[nodiscard]] void* XMLPoolTryTake(size_t bytes) noexcept;
// Gives back a block taken with `bytes` bytes; null or 0 bytes are ignored.
void XMLPoolGiveBack(void* block, size_t bytes) noexcept;

// A standard allocator over XMLPoolTake, for the engine's containers. Stateless: any two
// compare equal.
template <typename T>
struct TXMLPoolAllocator {
    using value_type = T;
    static_assert(alignof(T) <= 8, "pool blocks are 8-byte aligned");

    TXMLPoolAllocator() noexcept = default;
    template <typename U>
    TXMLPoolAllocator(const TXMLPoolAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(XMLPoolTake(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { XMLPoolGiveBack(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const TXMLPoolAllocator<U>&) const noexcept {
        return true;
    }
};
