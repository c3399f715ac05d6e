// CBufferFifo: a thread-safe first-in first-out store of bytes in a chain of equal blocks.
//
// A writer appends bytes; a reader copies them out (Read), drops them (Consume), or takes a
// view: a pointer to `size` contiguous bytes. A view of bytes that lie in one block points
// straight into that block and pins it; a view across a block boundary is a private copy
// (a "side buffer"). Either stays valid until ReleaseView, even after Consume has passed
// its bytes: a drained block that views still pin goes onto the retired list and is
// recycled only when its last view ends. The cloud connection keeps its socket and TLS
// bytes in such FIFOs and reads GetStoredBytes to see how much is waiting.
//
// The chain runs from the read block through the write block to the spare blocks behind it:
//
//     read block -> ... -> write block -> spare -> spare          retired: pinned, drained
//     ^ read offset        ^ write offset                         side buffers: copies
//
// A drained block is kept as a spare (so that a steady stream allocates nothing) while
// fewer than `spare` blocks wait behind the writer, and, once the reader has caught up with
// the writer, while the chain holds fewer than `spare` blocks; others are freed. An idle
// FIFO so holds `spare` or `spare` + 1 blocks.
//
// Locking: every public operation holds the object's re-entrant lock for its whole run.
// A caller may hold the lock around several operations (Lock/Unlock, or std::lock_guard /
// std::unique_lock on the object itself), e.g. to read GetStoredBytes and then Read exactly
// that many bytes with no writer in between. One writer thread and one reader thread may use
// a FIFO at once. A view's bytes may be read outside the lock until ReleaseView, because a
// pinned block is neither reused nor freed and its viewed bytes are never written again.
//
// Failures: Write answers false (storing nothing) when the maximum block count would be
// exceeded or the stored count would pass 4 GiB - 1; GetView answers null when fewer than
// size bytes are stored after offset; Read and Consume do less when less is stored. Out of
// memory raises CVLMemoryException (or std::bad_alloc from a container); a Write that runs
// out of memory stores nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One block of the chain.
struct SMemoryLink {
    uint32_t capacity = 0;  // bytes
    std::unique_ptr<uint8_t[]> data;  // capacity bytes
    int32_t pins = 0;  // open views into this block
    std::unique_ptr<SMemoryLink> next;  // the next block of the chain

    SMemoryLink() = default;
    // Frees the rest of the chain one link at a time (no recursion over a long chain).
    ~SMemoryLink();
    SMemoryLink(const SMemoryLink&) = delete;
    SMemoryLink& operator=(const SMemoryLink&) = delete;
};

class CBufferFifo {
public:
    static constexpr uint32_t kNoMaximum = 0xFFFFFFFFu;
    static constexpr uint32_t kDefaultBlockKB = 64;
    static constexpr uint32_t kMinBlockKB = 1, kMaxBlockKB = 256;
    static constexpr uint32_t kMinSpare = 3, kMaxSpare = 10;

    // Sets up the lock, then Init(blockKB, spareBlocks, maxBlocks).
    CBufferFifo(uint32_t blockKB = kDefaultBlockKB, uint32_t spareBlocks = kMinSpare, uint32_t maxBlocks = kNoMaximum);
    // Frees every block, side buffer and retired block; views end with it.
    ~CBufferFifo();
    CBufferFifo(const CBufferFifo&) = delete;
    CBufferFifo& operator=(const CBufferFifo&) = delete;

    // Reset, then new settings and a chain of `spareBlocks` empty blocks. Out-of-range values
    // are replaced: blockKB outside 1..256 by 64, spareBlocks outside 3..10 by 3, a maximum
    // below the spare count by the spare count. kNoMaximum means no limit. Every view of
    // the earlier content ends (its pointer must no longer be used).
    void Init(uint32_t blockKB, uint32_t spareBlocks, uint32_t maxBlocks);

    // Appends all `size` bytes, or none: false when that would need more than the maximum
    // block count, or store more than 0xFFFFFFFF bytes. Size 0 is true. After Reset (without
    // Init) there are no blocks and any non-empty write answers false.
    [[nodiscard]] bool Write(const void* data, uint32_t size);

    // Copies up to `size` bytes from the read position into `buffer`; with `consume`, also
    // drops what was copied. Returns the number copied.
    uint32_t Read(void* buffer, uint32_t size, bool consume);

    // A view of `size` bytes starting `offset` bytes after the read position, or null when
    // size is 0 or fewer than offset + size bytes are stored. The pointer stays valid until
    // ReleaseView (or Reset/Init/destruction), whatever is consumed or written meanwhile.
    // The bytes must not be written through it.
    [[nodiscard]] const uint8_t* GetView(uint32_t size, uint32_t offset = 0);

    // Ends a view. Null, and pointers that belong to no open view, are ignored.
    void ReleaseView(const void* view);

    // Drops up to `size` bytes from the front (everything when more is asked than stored).
    void Consume(uint32_t size);

    // Frees every block, side buffer and retired block and clears positions, counts and
    // settings; Init must follow before the FIFO stores anything again.
    void Reset();

    // Bytes written and not yet consumed.
    uint32_t GetStoredBytes() const;

    // Settings and diagnostics (each under the lock).
    uint32_t GetBlockSize() const;  // bytes per block; 0 after Reset
    uint32_t GetSpareBlocks() const;
    uint32_t GetMaxBlocks() const;
    uint32_t GetBlockCount() const;  // blocks in the chain plus retired blocks
    uint32_t GetRetiredCount() const;  // drained blocks kept for their views
    uint32_t GetSideBufferCount() const;  // open copied views

    // The object's re-entrant lock, for holding it across several operations.
    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }
    [[nodiscard]] bool TryLock() const { return m_lock.try_lock(); }
    // The same under the standard names, so that std::lock_guard<CBufferFifo> works.
    void lock() const { m_lock.lock(); }
    void unlock() const { m_lock.unlock(); }
    [[nodiscard]] bool try_lock() const { return m_lock.try_lock(); }

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    // Readable bytes of a block end at its capacity, except in the write block.
    uint32_t ReadableEnd(const SMemoryLink* link) const noexcept {
        return link == m_writeBlock ? m_writeOffset : link->capacity;
    }
    std::unique_ptr<SMemoryLink> NewBlock();
    // Appends a block at the end of the chain (block count + 1).
    void AppendBlock(std::unique_ptr<SMemoryLink> link);
    // Copies `size` bytes starting at (link, offset) as Read does; returns the number copied.
    uint32_t CopyOut(const SMemoryLink* link, uint32_t offset, uint8_t* out, uint32_t size) const noexcept;
    // Moves the read position past a read block that is drained and not the write block.
    void LeaveReadBlock();
    // Keeps a drained block (cut from the chain, no pins) as a spare, or frees it.
    void Recycle(std::unique_ptr<SMemoryLink> link);
    uint32_t SparesBehindWriter() const noexcept;

    mutable std::recursive_mutex m_lock;

    uint32_t m_blockKB = 0;
    uint32_t m_spare = 0;
    uint32_t m_maxBlocks = 0;
    uint32_t m_blockCount = 0;

    std::unique_ptr<SMemoryLink> m_head;  // the read block
    SMemoryLink* m_writeBlock = nullptr;
    uint32_t m_writeOffset = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_stored = 0;

    std::vector<std::unique_ptr<uint8_t[]>> m_sideBuffers;
    std::vector<std::unique_ptr<SMemoryLink>> m_retired;
};
