// CVLBlockAlloc: a pool of equal-sized blocks for the document engine's many small objects.
//
// Blocks are carved in order from chunks that only grow: the first chunk holds 128 blocks
// and each further chunk twice as many as the one before (128, 256, 512, ...). There is
// no ceiling on the number of chunks; a pool grows until the heap says no, and then raises
// the shared out-of-memory exception. Blocks handed back go onto a free ring, a
// power-of-two array of pointers that doubles when full, and are handed out again oldest
// first. Memory goes back to the heap only when the pool releases its chunks or dies.
//
// Layout: block k of a chunk starts k * blockSize bytes after the chunk's start, and chunks
// come from malloc (16-byte aligned), so consecutive NewBlock calls inside one chunk are
// adjacent (the element-name table relies on this for its text store) and blocks whose
// size is a multiple of 8 keep 8-byte fields aligned.
//
// Under AddressSanitizer the blocks not handed out (never used, or freed into the ring) are
// poisoned, so that a use after free or a write past a block is reported.
//
// No locks: a pool belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CVLBlockAllocCore {
public:
    // Blocks in the first chunk; chunk i holds kFirstChunkBlocks << i blocks.
    static constexpr size_t kFirstChunkBlocks = 128;
    // The free-ring hint the size-class table passes (a ring of 256 slots).
    static constexpr uint32_t kDefaultRingHint = 128;

    // Allocates the first chunk of 128 blocks. A block size of 0 is taken as 1. The ring
    // gets the smallest power of two above `ringHint` as its size (256 for 128), so it
    // holds up to that size minus one pointers before it doubles. Raises
    // CVLMemoryException when the heap has no room.
    explicit CVLBlockAllocCore(size_t blockSize, uint32_t ringHint = kDefaultRingHint);
    ~CVLBlockAllocCore();
    CVLBlockAllocCore(const CVLBlockAllocCore&) = delete;
    CVLBlockAllocCore& operator=(const CVLBlockAllocCore&) = delete;

    // The next never-used block of the current chunk; when that chunk is used up, the first
    // block of a new chunk twice as large. Does not look at the free ring. Raises
    // CVLMemoryException when the heap has no room for a new chunk.
    [[nodiscard]] void* NewBlock();

    // What every user does to take a block: the oldest block of the free ring when there is
    // one, else NewBlock().
    [[nodiscard]] void* Alloc();

    // Puts a block handed out by this pool into the free ring (null is ignored). The ring
    // doubles first when it is full; when even that finds no memory the block is simply not
    // reused (it stays in its chunk until the pool goes), so Free never throws.
    void Free(void* block) noexcept;

    // Doubles the ring (mask * 2 + 1), keeping the stored pointers in ring order. Raises
    // CVLMemoryException when the heap has no room.
    void GrowFreeRing();

    // Frees every chunk, the last first, and empties the free ring (its pointers pointed
    // into the chunks). The next NewBlock starts again with a first chunk of 128 blocks.
    void ReleaseChunks() noexcept;

    size_t GetBlockSize() const noexcept { return m_blockSize; }
    // Chunks allocated so far (0 after ReleaseChunks), and the index of the current one.
    size_t GetChunkCount() const noexcept { return m_chunks.size(); }
    int32_t GetCurrentChunk() const noexcept { return static_cast<int32_t>(m_chunks.size()) - 1; }
    // Blocks in the current chunk and how many of them were handed out by NewBlock.
    size_t GetCurrentChunkCapacity() const noexcept { return m_chunkCapacity; }
    size_t GetUsedInCurrentChunk() const noexcept { return m_used; }
    // Pointers in the free ring, and how many it can hold before it doubles (size - 1).
    size_t GetFreeCount() const noexcept { return (m_write - m_read) & m_mask; }
    size_t GetFreeRingCapacity() const noexcept { return m_mask; }

    // The ring mask for a hint: the smallest 2^k - 1 that is at least the hint.
    static size_t RingMaskForHint(uint32_t hint) noexcept;

private:
    void AddChunk();

    size_t m_blockSize;
    std::vector<unsigned char*> m_chunks;
    size_t m_chunkCapacity = 0;  // blocks in the current chunk
    size_t m_used = 0;  // blocks of the current chunk handed out by NewBlock
    void** m_ring = nullptr;
    size_t m_mask = 0;
    size_t m_write = 0;
    size_t m_read = 0;
};

// The pool for blocks of one kind. T only names the kind (the block size is given, so that
// T may be void or a type whose blocks hold several items); the code is the same for all.
template <typename T>
class CVLBlockAlloc : public CVLBlockAllocCore {
public:
    explicit CVLBlockAlloc(size_t blockSize, uint32_t ringHint = kDefaultRingHint)
        : CVLBlockAllocCore(blockSize, ringHint) {}
};
