// TPoolArray: growth rule, fixed storage, storage from the shared pools, FreeStorage.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VLLib/Source/Containers/BinarySearch.h"
#include "VLLib/Source/Containers/PoolArray.h"
#include "VLLib/Source/Pools/SmallBlockPools.h"

namespace {

TEST(PoolArray, ReserveTakesTheLargestOfRequestTwiceCountAnd32) {
    CSmallBlockPoolsUser user;
    TPoolArray<uint32_t> a;
    EXPECT_TRUE(a.Reserve(0));  // nothing needed
    EXPECT_EQ(a.GetCapacity(), 0);
    EXPECT_TRUE(a.Reserve(1));
    EXPECT_EQ(a.GetCapacity(), 32);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_TRUE(a.Add(i));
    EXPECT_EQ(a.GetCapacity(), 32);
    ASSERT_TRUE(a.Add(32));  // 33 > 32: twice the count
    EXPECT_EQ(a.GetCapacity(), 64);
    EXPECT_TRUE(a.Reserve(1000));  // the request is larger still
    EXPECT_EQ(a.GetCapacity(), 1000);
    EXPECT_TRUE(a.Reserve(10));  // already enough
    EXPECT_EQ(a.GetCapacity(), 1000);
    ASSERT_EQ(a.GetCount(), 33);
    for (int32_t i = 0; i < a.GetCount(); ++i) EXPECT_EQ(a[i], static_cast<uint32_t>(i));
}

TEST(PoolArray, StorageComesFromThePoolsAndGoesBackToThem) {
    CSmallBlockPoolsUser user;
    {
        TPoolArray<uint32_t> a;
        ASSERT_TRUE(a.Add(7));  // 32 items of 4 bytes: the 128-byte class
        const CVLBlockAllocCore* pool = user.Table().FindPool(128);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->GetFreeCount(), 0u);
        void* storage = a.GetData();
        EXPECT_EQ(GetSmallBlockPoolsUserCount(), 2);  // the array holds the table too
        a.FreeStorage();
        EXPECT_EQ(GetSmallBlockPoolsUserCount(), 1);
        EXPECT_EQ(pool->GetFreeCount(), 1u);
        // Nothing left to reach the freed block; a second free is harmless.
        EXPECT_EQ(a.GetData(), nullptr);
        EXPECT_EQ(a.GetCount(), 0);
        EXPECT_EQ(a.GetCapacity(), 0);
        a.FreeStorage();
        EXPECT_EQ(pool->GetFreeCount(), 1u);
        // Growing again reuses the freed block.
        ASSERT_TRUE(a.Add(8));
        EXPECT_EQ(a.GetData(), storage);
    }  // the destructor frees it
    EXPECT_EQ(GetSmallBlockPoolsUserCount(), 1);
    EXPECT_EQ(user.Table().FindPool(128)->GetFreeCount(), 1u);
}

TEST(PoolArray, ArrayKeepsTheSharedTableAliveWithoutOtherUsers) {
    ASSERT_EQ(GetSmallBlockPools(), nullptr);
    {
        TPoolArray<uint64_t> a;  // 8-byte items (pointers on this build)
        for (uint64_t i = 0; i < 300; ++i) ASSERT_TRUE(a.Add(i * 3));  // past 1024 bytes: the heap
        EXPECT_EQ(GetSmallBlockPoolsUserCount(), 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetData()) % alignof(uint64_t), 0u);
        for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(a[i], static_cast<uint64_t>(i) * 3);
    }
    EXPECT_EQ(GetSmallBlockPools(), nullptr);
}

TEST(PoolArray, FixedStorageNeverGrowsAndIsNotFreed) {
    uint32_t buffer[4] = {};
    TPoolArray<uint32_t> a(buffer, 4);
    EXPECT_TRUE(a.IsFixed());
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(a.Add(i + 10));
    EXPECT_FALSE(a.Add(99));
    EXPECT_FALSE(a.Reserve(5));
    EXPECT_EQ(a.GetCount(), 4);
    a.FreeStorage();  // fixed: left as it is
    EXPECT_EQ(a.GetData(), buffer);
    EXPECT_EQ(a.GetCount(), 4);
    EXPECT_EQ(buffer[3], 13u);
    EXPECT_EQ(GetSmallBlockPools(), nullptr);  // never touched the pools
}

TEST(PoolArray, InsertRemoveAndSearch) {
    TPoolArray<uint32_t> a;
    for (uint32_t v : {50u, 40u, 30u, 20u}) ASSERT_TRUE(a.Add(v));
    int32_t at = -1;
    EXPECT_FALSE(BinarySearchUIntArray(a.Items(), 35, at, true));
    ASSERT_TRUE(a.InsertAt(at, 35));
    EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end()), (std::vector<uint32_t>{50, 40, 35, 30, 20}));
    EXPECT_FALSE(a.InsertAt(6, 1));
    EXPECT_FALSE(a.InsertAt(-1, 1));
    EXPECT_TRUE(a.RemoveAt(0, 2));
    EXPECT_FALSE(a.RemoveAt(2, 2));
    EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end()), (std::vector<uint32_t>{35, 30, 20}));
    TPoolArray<uint32_t> moved(std::move(a));
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(moved.GetCount(), 3);
}

}  // namespace
