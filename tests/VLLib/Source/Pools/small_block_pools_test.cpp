// CSmallBlockPools and the process-wide table: size classes and the 1024-byte cut-off,
// 8-byte alignment, oldest-first reuse, and the table's life with its users.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/Pools/SmallBlockPools.h"

namespace {

TEST(SmallBlockPools, ClassBoundariesAndTheHeapCutOff) {
    struct Row {
        size_t size;
        size_t cls;  // 0: no class (null or heap)
    };
    const Row rows[] = {{0, 0},      {1, 1},      {8, 1},      {9, 2},      {16, 2},   {17, 3},
                        {1016, 127}, {1017, 128}, {1021, 128}, {1024, 128}, {1025, 0}, {4096, 0}};
    for (const Row& r : rows) EXPECT_EQ(CSmallBlockPools::ClassOf(r.size), r.cls) << "size " << r.size;

    CSmallBlockPools table;
    EXPECT_EQ(table.Alloc(0), nullptr);

    // 1017..1024 share the last class: a freed 1024-byte block serves a 1021-byte request.
    void* a = table.Alloc(1024);
    const CVLBlockAllocCore* last = table.FindPool(1024);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetBlockSize(), 1024u);
    EXPECT_EQ(table.FindPool(1021), last);
    std::memset(a, 0xAB, 1024);
    table.Free(a, 1024);
    EXPECT_EQ(table.Alloc(1021), a);
    table.Free(a, 1021);

    // 1025 comes from the heap: no pool takes it, and no freed pool block is reused for it.
    void* big = table.Alloc(1025);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(big, a);
    EXPECT_EQ(table.FindPool(1025), nullptr);
    EXPECT_EQ(last->GetFreeCount(), 1u);
    std::memset(big, 0xCD, 1025);  // the whole request is ours (ASan checks the bounds)
    table.Free(big, 1025);
    EXPECT_EQ(last->GetFreeCount(), 1u);  // went back to the heap, not into a ring

    table.Free(nullptr, 8);  // ignored
    table.Free(a, 0);  // ignored
    EXPECT_EQ(last->GetFreeCount(), 1u);
}

TEST(SmallBlockPools, EveryClassKeepsEightByteFieldsAligned) {
    CSmallBlockPools table;
    std::vector<std::pair<void*, size_t>> held;
    for (size_t size = 1; size <= CSmallBlockPools::kMaxPooledSize; ++size) {
        // Three blocks per size, so that neighbours inside a chunk are checked too.
        for (int k = 0; k < 3; ++k) {
            void* p = table.Alloc(size);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(uint64_t), 0u) << "size " << size;
            if (size >= sizeof(uint64_t)) {
                // An 8-byte field at the end of the request is aligned as well.
                const size_t last = (size / 8 - 1) * 8;
                *reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(p) + last) = size;
            }
            held.emplace_back(p, size);
        }
    }
    for (auto& [p, size] : held) table.Free(p, size);
}

TEST(SmallBlockPools, FreedBlocksAreReusedOldestFirstWithinTheirClass) {
    CSmallBlockPools table;
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(table.Alloc(40));
    void* other = table.Alloc(48);  // another class
    table.Free(blocks[3], 40);
    table.Free(other, 48);
    table.Free(blocks[1], 37);  // 37 rounds to the same class as 40
    table.Free(blocks[5], 33);
    EXPECT_EQ(table.Alloc(40), blocks[3]);
    EXPECT_EQ(table.Alloc(34), blocks[1]);
    EXPECT_EQ(table.Alloc(40), blocks[5]);
    EXPECT_EQ(table.Alloc(41), other);
}

TEST(SmallBlockPools, PoolIsCreatedOnFirstUseWithAFirstChunkOf128) {
    CSmallBlockPools table;
    EXPECT_EQ(table.FindPool(100), nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 129; ++i) blocks.push_back(table.Alloc(100));
    const CVLBlockAllocCore* pool = table.FindPool(100);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetBlockSize(), 104u);
    EXPECT_EQ(pool->GetChunkCount(), 2u);
    EXPECT_EQ(pool->GetCurrentChunkCapacity(), 256u);
    for (void* b : blocks) table.Free(b, 100);
}

TEST(SmallBlockPools, SharedTableLivesFromFirstAcquireToLastRelease) {
    ASSERT_EQ(GetSmallBlockPoolsUserCount(), 0);
    ASSERT_EQ(GetSmallBlockPools(), nullptr);
    EXPECT_THROW((void)SmallBlockAlloc(16), CVLStringException);  // no user: no table
    SmallBlockFree(nullptr, 16);  // harmless without a table

    CSmallBlockPools& first = AcquireSmallBlockPools();
    CSmallBlockPools& again = AcquireSmallBlockPools();
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(GetSmallBlockPoolsUserCount(), 2);

    void* p = SmallBlockAlloc(200);
    void* big = SmallBlockAlloc(5000);
    EXPECT_EQ(SmallBlockAlloc(0), nullptr);
    ASSERT_NE(first.FindPool(200), nullptr);
    SmallBlockFree(big, 5000);
    SmallBlockFree(p, 200);
    EXPECT_EQ(first.FindPool(200)->GetFreeCount(), 1u);

    ReleaseSmallBlockPools();
    EXPECT_EQ(GetSmallBlockPools(), &first);  // one user left
    ReleaseSmallBlockPools();  // the last: every pool goes (ASan: no leak)
    EXPECT_EQ(GetSmallBlockPools(), nullptr);
    EXPECT_EQ(GetSmallBlockPoolsUserCount(), 0);
    ReleaseSmallBlockPools();  // one too many: ignored
    EXPECT_EQ(GetSmallBlockPoolsUserCount(), 0);

    // The next user starts with an empty table.
    {
        CSmallBlockPoolsUser user;
        EXPECT_EQ(GetSmallBlockPoolsUserCount(), 1);
        EXPECT_EQ(user.Table().FindPool(200), nullptr);
        void* q = SmallBlockAlloc(200);
        ASSERT_NE(q, nullptr);
        SmallBlockFree(q, 200);
    }
    EXPECT_EQ(GetSmallBlockPools(), nullptr);
}

TEST(SmallBlockPools, TableSharedByHoldersGoesWithTheLast) {
    auto* table = new CSmallBlockPools();
    table->AddHolder();
    table->AddHolder();
    void* p = table->Alloc(64);
    table->Free(p, 64);
    CSmallBlockPools::ReleaseHolder(table);
    EXPECT_EQ(table->GetHolderCount(), 1);
    CSmallBlockPools::ReleaseHolder(table);  // deletes it (ASan reports a leak otherwise)
}

}  // namespace
