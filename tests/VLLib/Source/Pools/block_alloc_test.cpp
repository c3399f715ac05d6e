// CVLBlockAlloc: chunk growth, oldest-first reuse through the free ring, ring doubling,
// growth past sixteen chunks, and (under AddressSanitizer) poisoning of blocks not in use.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "VLLib/Source/Pools/BlockAlloc.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(BlockAlloc, RingMaskIsSmallestPowerOfTwoMinusOneAtLeastHint) {
    struct Row {
        uint32_t hint;
        size_t mask;
    };
    const Row rows[] = {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 7}, {127, 127}, {128, 255}, {255, 255}, {256, 511}};
    for (const Row& r : rows) EXPECT_EQ(CVLBlockAllocCore::RingMaskForHint(r.hint), r.mask) << "hint " << r.hint;
}

TEST(BlockAlloc, NewBlocksAreAdjacentAndThe129thComesFromASecondChunkOf256) {
    CVLBlockAlloc<void> pool(24);
    EXPECT_EQ(pool.GetChunkCount(), 1u);
    EXPECT_EQ(pool.GetCurrentChunkCapacity(), 128u);
    EXPECT_EQ(pool.GetFreeRingCapacity(), 255u);

    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 128; ++i) blocks.push_back(static_cast<unsigned char*>(pool.NewBlock()));
    for (int i = 1; i < 128; ++i) ASSERT_EQ(blocks[i], blocks[i - 1] + 24) << i;
    EXPECT_EQ(pool.GetChunkCount(), 1u);
    EXPECT_EQ(pool.GetUsedInCurrentChunk(), 128u);

    auto* b129 = static_cast<unsigned char*>(pool.NewBlock());
    EXPECT_EQ(pool.GetChunkCount(), 2u);
    EXPECT_EQ(pool.GetCurrentChunk(), 1);
    EXPECT_EQ(pool.GetCurrentChunkCapacity(), 256u);
    EXPECT_EQ(pool.GetUsedInCurrentChunk(), 1u);
    // Outside the first chunk.
    EXPECT_TRUE(b129 < blocks.front() || b129 >= blocks.back() + 24);
    // The whole block is writable (ASan would object otherwise).
    for (int i = 0; i < 24; ++i) b129[i] = static_cast<unsigned char>(i);
}

TEST(BlockAlloc, FreedBlocksComeBackOldestFirstBeforeNewOnes) {
    CVLBlockAlloc<int> pool(16);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(pool.Alloc());
    // Free in a scrambled order; they must come back in that same order.
    const int order[] = {7, 2, 9, 0, 4};
    for (int i : order) pool.Free(blocks[i]);
    pool.Free(nullptr);  // ignored
    EXPECT_EQ(pool.GetFreeCount(), 5u);
    for (int i : order) EXPECT_EQ(pool.Alloc(), blocks[i]);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    // The ring is empty: the next block is a never-used one.
    void* fresh = pool.Alloc();
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).count(fresh), 0u);
}

TEST(BlockAlloc, FullRingDoublesOnceAndKeepsOrder) {
    CVLBlockAlloc<void> pool(8);  // ring of 256 slots, 255 usable
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i) blocks.push_back(pool.Alloc());
    for (void* b : blocks) pool.Free(b);
    EXPECT_EQ(pool.GetFreeRingCapacity(), 511u);
    EXPECT_EQ(pool.GetFreeCount(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(pool.Alloc(), blocks[i]) << i;
}

TEST(BlockAlloc, RingThatWrapsKeepsOrderWhenItDoubles) {
    // Move the read index into the middle first, so that the stored pointers wrap around
    // the end of the array when the ring fills.
    CVLBlockAlloc<void> pool(8, 7);  // 8 slots, 7 usable
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) blocks.push_back(pool.Alloc());
    for (int i = 0; i < 5; ++i) pool.Free(blocks[i]);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(pool.Alloc(), blocks[i]);
    // Read index is now 5; seven more fill the ring (wrapping), the eighth doubles it.
    std::vector<void*> order(blocks.begin() + 5, blocks.begin() + 17);
    for (void* b : order) pool.Free(b);
    EXPECT_EQ(pool.GetFreeRingCapacity(), 15u);
    EXPECT_EQ(pool.GetFreeCount(), order.size());
    for (void* b : order) ASSERT_EQ(pool.Alloc(), b);
}

TEST(BlockAlloc, GrowsPastSixteenChunksWithTheSameDoubling) {
    // One-byte blocks keep this cheap: seventeen chunks are 128 * (2^17 - 1) bytes.
    CVLBlockAlloc<char> pool(1);
    size_t handed = 0;
    for (size_t chunk = 0; chunk < 17; ++chunk) {
        const size_t blocks = CVLBlockAllocCore::kFirstChunkBlocks << chunk;
        for (size_t i = 0; i < blocks; ++i) {
            ASSERT_NE(pool.NewBlock(), nullptr);
            ++handed;
        }
        ASSERT_EQ(pool.GetChunkCount(), chunk + 1);
        ASSERT_EQ(pool.GetCurrentChunkCapacity(), blocks);
    }
    EXPECT_EQ(handed, 128u * ((1u << 17) - 1));
    // The 17th chunk is full; the pool carries on into an 18th twice as large.
    auto* next = static_cast<char*>(pool.NewBlock());
    ASSERT_NE(next, nullptr);
    *next = 'x';
    EXPECT_EQ(pool.GetChunkCount(), 18u);
    EXPECT_EQ(pool.GetCurrentChunkCapacity(), CVLBlockAllocCore::kFirstChunkBlocks << 17);
}

TEST(BlockAlloc, ReleaseChunksEmptiesRingAndStartsAgain) {
    CVLBlockAlloc<void> pool(32);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(pool.Alloc());
    for (int i = 0; i < 10; ++i) pool.Free(blocks[i]);
    pool.ReleaseChunks();
    EXPECT_EQ(pool.GetChunkCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);  // no pointer into freed chunks survives
    auto* b = static_cast<unsigned char*>(pool.Alloc());
    ASSERT_NE(b, nullptr);
    b[31] = 1;
    EXPECT_EQ(pool.GetChunkCount(), 1u);
    EXPECT_EQ(pool.GetCurrentChunkCapacity(), 128u);
}

TEST(BlockAlloc, ZeroBlockSizeStillHandsOutDistinctBlocks) {
    CVLBlockAlloc<void> pool(0);
    EXPECT_EQ(pool.GetBlockSize(), 1u);
    EXPECT_NE(pool.NewBlock(), pool.NewBlock());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BlockAlloc, BlocksNotInUseArePoisoned) {
    CVLBlockAlloc<void> pool(16);
    auto* a = static_cast<unsigned char*>(pool.Alloc());
    auto* b = static_cast<unsigned char*>(pool.Alloc());
    EXPECT_FALSE(__asan_address_is_poisoned(a));
    EXPECT_FALSE(__asan_address_is_poisoned(a + 15));
    EXPECT_TRUE(__asan_address_is_poisoned(b + 16));  // the never-used block after b
    pool.Free(a);
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 15));
    EXPECT_EQ(pool.Alloc(), a);
    EXPECT_FALSE(__asan_address_is_poisoned(a + 15));
}
#endif

}  // namespace
