// CSmallBlockPools: variable-sized small blocks from a table of size-class pools.
//
// Names, attribute texts, text-node buffers, map nodes and small arrays of the document
// engine come from here. A request of n bytes is served by the pool of its size class,
// n rounded up to a multiple of 8 (8, 16, ... 1024 bytes: 128 classes), so that every block
// keeps 8-byte fields aligned on a 64-bit build; a request above 1024 bytes goes to the
// heap. A pool is created on the first use of its class, with a first chunk of 128 blocks.
// Freed blocks are reused oldest first (CVLBlockAlloc's free ring).
//
// Blocks must be freed with the size they were allocated with: the size picks the class
// (or the heap), and a wrong size puts the block in the wrong pool.
//
// One table is shared by the whole process while it has users: AcquireSmallBlockPools()
// adds a user (creating the table for the first), ReleaseSmallBlockPools() removes one (the
// last destroys the table and every pool, so blocks from it must not be used after that).
// SmallBlockAlloc/SmallBlockFree work on that table.
//
// No locks: the pools belong to the user-interface thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "VLLib/Source/Pools/BlockAlloc.h"

class CSmallBlockPools {
public:
    // The largest request served from a pool; larger ones come from the heap.
    static constexpr size_t kMaxPooledSize = 1024;
    // Size classes are this many bytes apart (and blocks this aligned).
    static constexpr size_t kClassStep = 8;
    static constexpr size_t kClassCount = kMaxPooledSize / kClassStep;  // 128

    CSmallBlockPools();
    // Frees every pool (its ring and its chunks, the last first).
    ~CSmallBlockPools();
    CSmallBlockPools(const CSmallBlockPools&) = delete;
    CSmallBlockPools& operator=(const CSmallBlockPools&) = delete;

    // The size class of a request (1..kClassCount), 0 for 0 bytes and for heap sizes.
    static size_t ClassOf(size_t size) noexcept {
        return size == 0 || size > kMaxPooledSize ? 0 : (size + kClassStep - 1) / kClassStep;
    }

    // The pool for requests of `size` bytes (1..1024), created on first use with block
    // size = its class's size and a ring hint of 128. Raises CVLMemoryException.
    CVLBlockAllocCore& GetPool(size_t size);
    // The pool of a class if it exists yet, else null (for inspection).
    const CVLBlockAllocCore* FindPool(size_t size) const noexcept;

    // Null for 0 bytes; above 1024 bytes, heap memory; otherwise a block of the class's
    // pool (its free ring first). Raises CVLMemoryException when there is no memory.
    [[nodiscard]] void* Alloc(size_t size);
    // Gives back a block allocated with `size` bytes. Null or 0 bytes are ignored; heap
    // sizes go back to the heap; the rest go into the class's free ring (the pool is created
    // if it does not exist yet). Never throws.
    void Free(void* block, size_t size) noexcept;

    // For a table that several holders share (the pooled-map allocators): each holder adds
    // itself when it takes the table; the last one to leave destroys it.
    void AddHolder() noexcept { ++m_holders; }
    static void ReleaseHolder(CSmallBlockPools* table) noexcept;
    int32_t GetHolderCount() const noexcept { return m_holders; }

private:
    std::array<std::unique_ptr<CVLBlockAlloc<void>>, kClassCount> m_pools;
    int32_t m_holders = 0;
};

// The process-wide table. Acquire returns it (creating it when there was no user).
CSmallBlockPools& AcquireSmallBlockPools();
// Removes one user; the last user's release destroys the table and every block in it.
// A release without a user is ignored.
void ReleaseSmallBlockPools() noexcept;
// The table while it has users, else null; and the number of users.
CSmallBlockPools* GetSmallBlockPools() noexcept;
int32_t GetSmallBlockPoolsUserCount() noexcept;

// Holds one user of the process-wide table for its lifetime.
class CSmallBlockPoolsUser {
public:
    CSmallBlockPoolsUser() : m_table(&AcquireSmallBlockPools()) {}
    ~CSmallBlockPoolsUser() { ReleaseSmallBlockPools(); }
    CSmallBlockPoolsUser(const CSmallBlockPoolsUser&) = delete;
    CSmallBlockPoolsUser& operator=(const CSmallBlockPoolsUser&) = delete;
    CSmallBlockPools& Table() const noexcept { return *m_table; }

private:
    CSmallBlockPools* m_table;
};

// Blocks from the process-wide table, which must have a user (else CVLStringException is
// raised for SmallBlockAlloc; SmallBlockFree then ignores the block, whose memory went
// with the table). Same rules as CSmallBlockPools::Alloc and Free.
[[nodiscard]] void* SmallBlockAlloc(size_t size);
void SmallBlockFree(void* block, size_t size) noexcept;
