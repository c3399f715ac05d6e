// CVLBlockAlloc: chunks, never-used blocks and the free ring; see BlockAlloc.h.
#include "VLLib/Source/Pools/BlockAlloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/Pools/HeapCalls.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VL_POISON(p, n) ((void)(p), (void)(n))
#define VL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

size_t CVLBlockAllocCore::RingMaskForHint(uint32_t hint) noexcept {
    size_t mask = 0;
    while (mask < hint) mask = mask * 2 + 1;
    return mask;
}

CVLBlockAllocCore::CVLBlockAllocCore(size_t blockSize, uint32_t ringHint) : m_blockSize(blockSize ? blockSize : 1) {
    m_chunks.reserve(16);
    const size_t mask = RingMaskForHint(ringHint);
    m_ring = static_cast<void**>(vl_heap::Alloc((mask + 1) * sizeof(void*)));
    if (!m_ring) VL_RAISE_MEMORY((mask + 1) * sizeof(void*));
    m_mask = mask;
    try {
        AddChunk();
    } catch (...) {
        std::free(m_ring);
        throw;
    }
}

CVLBlockAllocCore::~CVLBlockAllocCore() {
    ReleaseChunks();
    std::free(m_ring);
}

void CVLBlockAllocCore::AddChunk() {
    // Chunk i holds 128 << i blocks: the same doubling for ever, with the sizes checked so
    // that a pool that has outgrown the address space fails as out of memory, not by
    // wrapping around.
    const size_t index = m_chunks.size();
    const size_t limit = std::numeric_limits<size_t>::max();
    if (index >= 48) VL_RAISE_MEMORY(limit);
    const size_t blocks = kFirstChunkBlocks << index;
    if (blocks > limit / m_blockSize) VL_RAISE_MEMORY(limit);
    const size_t bytes = blocks * m_blockSize;
    if (m_chunks.size() == m_chunks.capacity()) m_chunks.reserve(m_chunks.size() * 2);  // may raise bad_alloc
    auto* chunk = static_cast<unsigned char*>(vl_heap::Alloc(bytes));
    if (!chunk) VL_RAISE_MEMORY(bytes);
    VL_POISON(chunk, bytes);
    m_chunks.push_back(chunk);  // room reserved above: cannot throw
    m_chunkCapacity = blocks;
    m_used = 0;
}

void* CVLBlockAllocCore::NewBlock() {
    if (m_chunks.empty() || m_used == m_chunkCapacity) AddChunk();
    unsigned char* block = m_chunks.back() + m_used * m_blockSize;
    ++m_used;
    VL_UNPOISON(block, m_blockSize);
    return block;
}

void* CVLBlockAllocCore::Alloc() {
    if (m_read != m_write) {
        void* block = m_ring[m_read];
        m_read = (m_read + 1) & m_mask;
        VL_UNPOISON(block, m_blockSize);
        return block;
    }
    return NewBlock();
}

void CVLBlockAllocCore::Free(void* block) noexcept {
    if (!block) return;
    if (((m_write + 1) & m_mask) == m_read) {
        try {
            GrowFreeRing();
        } catch (...) {
            // No room to remember it: the block stays unused in its chunk.
            VL_POISON(block, m_blockSize);
            return;
        }
    }
    m_ring[m_write] = block;
    m_write = (m_write + 1) & m_mask;
    VL_POISON(block, m_blockSize);
}

void CVLBlockAllocCore::GrowFreeRing() {
    const size_t newMask = m_mask * 2 + 1;
    if (newMask < m_mask || newMask + 1 > std::numeric_limits<size_t>::max() / sizeof(void*)) {
        VL_RAISE_MEMORY(std::numeric_limits<size_t>::max());
    }
    auto** ring = static_cast<void**>(vl_heap::Alloc((newMask + 1) * sizeof(void*)));
    if (!ring) VL_RAISE_MEMORY((newMask + 1) * sizeof(void*));
    // Oldest first at the start of the new array; the order of reuse is unchanged.
    const size_t count = GetFreeCount();
    for (size_t i = 0; i < count; ++i) ring[i] = m_ring[(m_read + i) & m_mask];
    std::free(m_ring);
    m_ring = ring;
    m_mask = newMask;
    m_read = 0;
    m_write = count;
}

void CVLBlockAllocCore::ReleaseChunks() noexcept {
    const size_t last = m_chunks.size();
    for (size_t i = last; i-- > 0;) {
        const size_t bytes = (kFirstChunkBlocks << i) * m_blockSize;
        VL_UNPOISON(m_chunks[i], bytes);
        std::free(m_chunks[i]);
    }
    m_chunks.clear();
    m_chunkCapacity = 0;
    m_used = 0;
    m_read = m_write = 0;
}
